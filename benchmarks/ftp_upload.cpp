// Upload of a 100 MiB file to a real FTP server (pyftpdlib) on loopback: Korvane's client
// against Python's ftplib uploading the same file to the same server in the same run.
// Each iteration is one whole session (connect, logon, upload, quit); the figure is "MB/s"
// (10^6 bytes per second).

#include "ftp/ftp_upload.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ftp/ftp_link.h"
#include "platform/tcp_stream.h"
#include "tests/support/ftp_test_server.h"

namespace {

// 100 MiB is 104,857,600 bytes. Report divides by 10^6, so one upload counts as about 104.86 MB.
constexpr size_t kFileSize = 100u << 20;

// The server, its root and the file to upload, made once for both benchmarks.
struct Setup {
  // If mkdtemp or fopen fails, the constructor returns early with no server, so ok() is false and
  // both benchmarks skip.
  Setup() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "korvane-ftp-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return;
    folder = pattern;
    std::filesystem::create_directory(folder + "/root");
    file = folder + "/upload.bin";
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) return;
    std::vector<char> block(1 << 20);
    uint32_t x = 12345;
    // The file is written as one hundred 1 MiB blocks. The generator state carries over between
    // blocks, so no block repeats the one before it.
    for (size_t written = 0; written < kFileSize; written += block.size()) {
      for (char& c : block) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
      }
      std::fwrite(block.data(), 1, block.size(), out);
    }
    std::fclose(out);
    // The server is started only after the file is complete, and it serves the root subfolder.
    server = std::make_unique<korvane::testing::FtpTestServer>(folder + "/root");
  }
  // The server is stopped before the folder it serves is removed.
  ~Setup() {
    server.reset();
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }
  // A port of 0 counts as a server that did not start.
  bool ok() const { return server && server->port() != 0; }

  std::string folder;
  std::string file;
  std::unique_ptr<korvane::testing::FtpTestServer> server;
};

// This function-local static is built on the first call and shared by both benchmarks, so the file
// is written only once.
Setup& TheSetup() {
  static Setup setup;
  return setup;
}

void Report(benchmark::State& state) {
  // Under UseManualTime, kIsRate divides by the sum of the SetIterationTime values, not by the
  // loop's wall time.
  state.counters["MB/s"] = benchmark::Counter(
      static_cast<double>(kFileSize) * static_cast<double>(state.iterations()) / 1e6,
      benchmark::Counter::kIsRate);
}

void BM_KorvaneFtpUpload(benchmark::State& state) {
  Setup& setup = TheSetup();
  if (!setup.ok()) {
    state.SkipWithError("FTP server did not start");
    return;
  }
  const bool passive = state.range(0) != 0;
  korvane::PosixTcpStreamFactory tcp(60000);
  for (auto _ : state) {
    // The timed span includes making the link, the logon, the transfer and the logoff.
    const auto start = std::chrono::steady_clock::now();
    korvane::CFtpLink link(tcp);
    bool ok =
        korvane::FtpLogon(link, "127.0.0.1", setup.server->port(), "lucky_user", "plomkis").ok() &&
        link.Transfer("korvane.bin", setup.file, passive, false).ok();
    (void)link.Logoff();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!ok) {
      state.SkipWithError(link.reply_text().c_str());
      return;
    }
    // A failed iteration returns before this line, so its time is never recorded.
    state.SetIterationTime(took.count());
  }
  Report(state);
}
BENCHMARK(BM_KorvaneFtpUpload)
    ->ArgName("passive")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// ftplib times its own session, so the start of the Python interpreter is not counted.
constexpr const char* kFtplibScript = R"PY(
import ftplib, sys, time
host, port, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
start = time.perf_counter()
ftp = ftplib.FTP()
ftp.connect(host, port)
ftp.login("lucky_user", "plomkis")
with open(path, "rb") as f:
    ftp.storbinary("STOR python.bin", f)
ftp.quit()
print(time.perf_counter() - start)
)PY";

void BM_PythonFtplibUpload(benchmark::State& state) {
  Setup& setup = TheSetup();
  if (!setup.ok()) {
    state.SkipWithError("FTP server did not start");
    return;
  }
  const std::string script_path = setup.folder + "/ftplib_upload.py";
  if (std::FILE* out = std::fopen(script_path.c_str(), "wb")) {
    std::fputs(kFtplibScript, out);
    std::fclose(out);
  }
  // Both paths are wrapped in single quotes so the shell passes each as one argument.
  const std::string command = "/usr/bin/python3 '" + script_path + "' 127.0.0.1 " +
                              std::to_string(setup.server->port()) + " '" + setup.file + "'";
  for (auto _ : state) {
    std::FILE* pipe = popen(command.c_str(), "r");
    double seconds = 0;
    bool ok = pipe && std::fscanf(pipe, "%lf", &seconds) == 1;
    // A nonzero exit status counts as a failure even if a number was read.
    if (pipe) ok = pclose(pipe) == 0 && ok;
    if (!ok || seconds <= 0) {
      state.SkipWithError("ftplib upload failed");
      return;
    }
    // The script's own figure is used, so the interpreter's start-up is not counted.
    state.SetIterationTime(seconds);
  }
  Report(state);
}
BENCHMARK(BM_PythonFtplibUpload)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
