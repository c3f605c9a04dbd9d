/*
 * Turns the test camera's command-line arguments into TestcamOptions, checking each number against
 * a fixed range and the picture size against a pixel cap. ParseOptions walks the arguments once. A
 * flag that takes a value consumes the next argument through a local helper, so that value is
 * never read again as a flag. The first bad argument stops parsing with a message in error, and
 * options may then be left partly filled.
 */
#include "app/testcam/testcam_options.h"

#include <charconv>
#include <cstdint>

namespace korvane::testcam {

namespace {

constexpr int kMaxSide = 16384;
// Pixel cap for --size: 10000x8000 (exactly 80 MP) passes, while 16384x16384 (about 268 MP) fails
// even though each side is in range.
constexpr int64_t kMaxPixels = 80LL * 1000 * 1000;  // room to test the decoder's 64 MP refusal

bool ParseInt(const std::string& text, int low, int high, int& value) {
  int parsed = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, parsed);
  // from_chars accepts no leading space or '+'. Requiring ptr == end rejects trailing text, so
  // "80x" or "8 " fails instead of reading as 80 or 8.
  if (ec != std::errc() || ptr != end || parsed < low || parsed > high) return false;
  value = parsed;
  return true;
}

bool ParseFault(const std::string& name, Fault& fault) {
  static const struct {
    const char* name;
    Fault fault;
  } kFaults[] = {
      {"none", Fault::kNone},         {"hang", Fault::kHang},
      {"close", Fault::kClose},       {"404", Fault::kNotFound},
      {"empty", Fault::kEmpty},       {"truncated", Fault::kTruncated},
      {"halfjpeg", Fault::kHalfJpeg}, {"garbage", Fault::kGarbage},
      {"slow", Fault::kSlow},
  };
  // Names must match exactly and case-sensitively, so "Hang" is unknown.
  for (const auto& f : kFaults) {
    if (name == f.name) {
      fault = f.fault;
      return true;
    }
  }
  return false;
}

}  // namespace

const char* UsageText() {
  return "usage: korvane-testcam [--port N] [--size WxH] [--still] [--file PATH]\n"
         "                       [--fault hang|close|404|empty|truncated|halfjpeg|garbage|slow]\n"
         "                       [--quality 1-100] [--exit-after SECONDS]\n"
         "Serves a JPEG picture on every path of http://127.0.0.1:PORT/ (a path under /moved/\n"
         "answers 302 to the same path without /moved). Prints the port on the first line of\n"
         "standard output; --port 0 (the default) picks a free one. Ends on SIGTERM or SIGINT.\n";
}

bool ParseOptions(const std::vector<std::string>& args, TestcamOptions& options,
                  std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Advances i past the value it returns, so the loop's ++i moves on to the argument after it.
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        error = arg + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    std::string v;
    // A repeated flag overwrites the earlier value, so the last one wins.
    if (arg == "--still") {
      options.still = true;
    } else if (arg == "--port") {
      if (!value(v)) return false;
      if (!ParseInt(v, 0, 65535, options.port)) {
        error = "bad port: " + v;
        return false;
      }
    } else if (arg == "--size") {
      if (!value(v)) return false;
      // Splits at the first 'x'. In "640x480x2" the right part "480x2" fails ParseInt on its
      // trailing text.
      const size_t x = v.find('x');
      int w = 0, h = 0;
      if (x == std::string::npos || !ParseInt(v.substr(0, x), 16, kMaxSide, w) ||
          !ParseInt(v.substr(x + 1), 16, kMaxSide, h) || static_cast<int64_t>(w) * h > kMaxPixels) {
        error = "bad size (WxH, each side 16 to 16384, at most 80 megapixels): " + v;
        return false;
      }
      options.width = w;
      options.height = h;
    } else if (arg == "--file") {
      if (!value(options.file)) return false;
    } else if (arg == "--fault") {
      if (!value(v)) return false;
      if (!ParseFault(v, options.fault)) {
        error = "unknown fault: " + v;
        return false;
      }
    } else if (arg == "--quality") {
      if (!value(v)) return false;
      if (!ParseInt(v, 1, 100, options.quality)) {
        error = "bad quality: " + v;
        return false;
      }
    } else if (arg == "--exit-after") {
      if (!value(v)) return false;
      // 0 is allowed here and means no timed exit.
      if (!ParseInt(v, 0, 1000000, options.exit_after_s)) {
        error = "bad --exit-after: " + v;
        return false;
      }
    } else {
      error = "unknown argument: " + arg;
      return false;
    }
  }
  return true;
}

}  // namespace korvane::testcam
