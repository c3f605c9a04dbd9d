// The e-mail action sending one mail with a large attachment to a real SMTP server on
// loopback: 100 MiB to aiosmtpd, and 1 GiB to a server that only reads and discards, so the
// server's own memory stays out of the way. Each iteration is one whole sending (compose,
// connect, send, quit). Reported: "MB/s" (10^6 bytes of attachment per second),
// "peak_rss_MB" (the process's peak resident size during the sending) and
// "above_idle_MB" (that peak minus the resident size just before it).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/camera.h"
#include "mail/email_action.h"
#include "mail/list_file.h"
#include "platform/tcp_stream.h"
#include "tests/support/fakes.h"
#include "tests/support/smtp_test_server.h"
#include "tests/support/test_support.h"
#include "tests/support/testcam_process.h"

namespace korvane {
namespace {

// Reads the whole mail and answers each command; DATA text goes nowhere. Arguments as the
// child process helper passes them: "--port 0 --exit-after <s>".
constexpr const char* kDiscardServer = R"PY(#!/usr/bin/python3
import os, socket, sys, threading
limit = float(sys.argv[4])
threading.Timer(limit, lambda: os._exit(0)).start()
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(5)
print(listener.getsockname()[1], flush=True)
while True:
    conn, _ = listener.accept()
    f = conn.makefile("rb")
    conn.sendall(b"220 discard\r\n")
    for line in f:
        verb = line[:4].upper()
        if verb == b"DATA":
            conn.sendall(b"354 go\r\n")
            tail = b""
            while True:
                block = f.read1(1 << 20)
                if not block:
                    break
                tail = (tail + block)[-5:]
                if tail == b"\r\n.\r\n":
                    break
            conn.sendall(b"250 discarded\r\n")
        elif verb == b"QUIT":
            conn.sendall(b"221 bye\r\n")
            break
        else:
            conn.sendall(b"250 ok\r\n")
    conn.close()
)PY";

long StatusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return -1;
}

// Starts a new peak for VmHWM (Linux resets it on "5").
void ResetPeakRss() {
  const int fd = open("/proc/self/clear_refs", O_WRONLY);
  if (fd < 0) return;
  if (write(fd, "5", 1) != 1) {
  }
  close(fd);
}

// A sparse file reads as zeros without taking the disk; the encoder does the same work.
std::string MakeAttachment(const std::string& folder, size_t bytes) {
  const std::string path = folder + "/big.bin";
  std::ofstream(path, std::ios::binary).close();
  std::filesystem::resize_file(path, bytes);
  return path;
}

void SendLargeMail(benchmark::State& state, bool discard) {
  const size_t bytes = static_cast<size_t>(state.range(0)) << 20;
  testing::TempDir folder;
  std::unique_ptr<testing::SmtpTestServer> aiosmtpd;
  std::unique_ptr<testing::TestcamProcess> discarding;
  std::string host;
  if (discard) {
    const std::string script = folder.File("discard.py");
    testing::WriteFileBytes(script, kDiscardServer);
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    discarding = std::make_unique<testing::TestcamProcess>(script);
    if (!discarding->running()) {
      state.SkipWithError("discarding server did not start");
      return;
    }
    host = "127.0.0.1:" + std::to_string(discarding->port());
  } else {
    aiosmtpd = std::make_unique<testing::SmtpTestServer>();
    if (!aiosmtpd->running()) {
      state.SkipWithError("aiosmtpd did not start");
      return;
    }
    host = aiosmtpd->HostAndPort();
  }
  PosixTcpStreamFactory tcp(60000);
  testing::TestProgram test;
  test.program.services.tcp = &tcp;
  test.program.program_folder = folder.path() + "/";
  std::shared_ptr<QZ_IPcamera> camera = test.AddCamera();
  camera->EditSettings([&](CameraSettings& s) {
    s.smtp_host = host;
    s.email_sender = "camera@korvane.test";
    s.email_address_file = "address.dat";
    s.email_attach_list_file = "attach.dat";
    s.email_attach_files = true;
  });
  (void)SaveListBox({"one@korvane.test"}, folder.File("address.dat"));
  (void)SaveListBox({MakeAttachment(folder.path(), bytes)}, folder.File("attach.dat"));

  double peak_mb = 0;
  double above_idle_mb = 0;
  for (auto _ : state) {
    const EmailJob job = MakeEmailJob(*camera);
    const long idle_kb = StatusKb("VmRSS");
    ResetPeakRss();
    const auto start = std::chrono::steady_clock::now();
    const bool sent = SendEmail(*camera, job, [](uint32_t) {});
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    const long peak_kb = StatusKb("VmHWM");
    if (!sent) {
      state.SkipWithError("sending failed");
      return;
    }
    state.SetIterationTime(took.count());
    peak_mb = std::max(peak_mb, static_cast<double>(peak_kb) / 1024.0);
    above_idle_mb = std::max(above_idle_mb, static_cast<double>(peak_kb - idle_kb) / 1024.0);
  }
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(bytes) * static_cast<double>(state.iterations()) / 1e6,
                         benchmark::Counter::kIsRate);
  state.counters["peak_rss_MB"] = peak_mb;
  state.counters["above_idle_MB"] = above_idle_mb;
}

void BM_SendMailToAiosmtpd(benchmark::State& state) { SendLargeMail(state, false); }
BENCHMARK(BM_SendMailToAiosmtpd)
    ->ArgName("MiB")
    ->Arg(100)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

void BM_SendMailToDiscardingServer(benchmark::State& state) { SendLargeMail(state, true); }
BENCHMARK(BM_SendMailToDiscardingServer)
    ->ArgName("MiB")
    ->Arg(1024)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvane

BENCHMARK_MAIN();
