#pragma once
// A small HTTP server for tests: Python's http.server on 127.0.0.1 on a free port. It stores
// every request whole as req_<n>.json in its folder (method, path, headers, body in base64;
// n from 1, renamed into place once complete) and answers from a script: one answer per request
// in order ("200", "500", "307 http://..." for a redirect, "hang" for none ever), the last
// repeated. Ends when this
// object goes and by itself after limit_s seconds.
// Thread-safety: one object per thread.

#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/support/testcam_process.h"

namespace korvane::testing {

// text as a Python string literal (for paths in snippets).
std::string PythonText(const std::string& text);

class HttpRecorder {
 public:
  explicit HttpRecorder(const std::vector<std::string>& answers = {"200"}, int limit_s = 300);
  bool running() const { return process_ && process_->running(); }
  int port() const { return process_ ? process_->port() : 0; }
  std::string Url(const std::string& path) const;
  // Replaces the answers still to come.
  void SetAnswers(const std::vector<std::string>& answers);
  // Paths of the stored requests in arrival order.
  std::vector<std::string> Requests() const;
  // Runs a Python snippet with `req` bound to the parsed request n (from 1) as a dict with
  // "method", "path", "headers" (lower-case names) and "body" (bytes); returns what it printed,
  // or "python failed: ..." when it raised.
  std::string Read(int n, const std::string& snippet) const;

 private:
  TempDir dir_;
  std::unique_ptr<TestcamProcess> process_;
};

}  // namespace korvane::testing
