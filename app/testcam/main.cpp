// korvane-testcam: a camera on 127.0.0.1 for the demo and the tests.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/testcam/testcam_options.h"
#include "app/testcam/testcam_server.h"

// The packaged httplib library is not built for ThreadSanitizer, which then misreads its
// thread-safe static initialisation as races; only sanitizer builds look at this.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libcpp-httplib.so\n";
}

int main(int argc, char** argv) {
  using korvane::testcam::TestcamOptions;
  using korvane::testcam::TestcamServer;

  // Signals are taken by one waiting thread, so stopping the server never runs inside a
  // signal handler. Blocked before any thread starts, so every thread inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> args(argv + 1, argv + argc);
  for (const auto& arg : args) {
    if (arg == "--help" || arg == "-h") {
      std::fputs(korvane::testcam::UsageText(), stdout);
      return 0;
    }
  }
  TestcamOptions options;
  std::string error;
  if (!korvane::testcam::ParseOptions(args, options, error)) {
    std::fprintf(stderr, "korvane-testcam: %s\n%s", error.c_str(), korvane::testcam::UsageText());
    return 2;
  }

  TestcamServer server(options);
  const int port = server.Bind();
  if (port <= 0) {
    std::fprintf(stderr, "korvane-testcam: cannot listen on 127.0.0.1:%d\n", options.port);
    return 1;
  }
  std::printf("%d\n", port);
  std::fflush(stdout);
  // A person at a terminal gets the address too; tests read the bare port.
  if (isatty(STDOUT_FILENO)) {
    std::fprintf(stderr, "korvane-testcam: serving http://127.0.0.1:%d/snap.jpg\n", port);
  }

  std::atomic<bool> served{false};
  std::thread stopper([&] {
    const auto start = std::chrono::steady_clock::now();
    const timespec tick{0, 100 * 1000 * 1000};
    bool want_stop = false;
    bool stop_sent = false;
    while (!served) {
      if (sigtimedwait(&stop_signals, nullptr, &tick) > 0) want_stop = true;
      if (options.exit_after_s > 0 &&
          std::chrono::steady_clock::now() - start >= std::chrono::seconds(options.exit_after_s)) {
        want_stop = true;
      }
      // A stop sent before the server runs would be lost, so it waits for that.
      if (want_stop && !stop_sent && server.IsRunning()) {
        server.Stop();
        stop_sent = true;
      }
    }
  });
  server.Run();
  served = true;
  stopper.join();
  return 0;
}
