/*
 * Runs a recording HTTP server as a Python child process and reads back what it stored. The
 * constructor writes the server script, the requests folder and the answers file, then starts the
 * script with that folder. For each request the script takes a number under a lock, writes the
 * request as JSON under a temporary name, renames it, and replies with the head line of the
 * answers file. SetAnswers rewrites that file while the server runs, Requests lists the stored
 * files, and Read passes one of them to a Python snippet.
 */
#include "tests/support/http_recorder.h"

#include <sys/stat.h>

#include <filesystem>

#include "tests/support/run_tool.h"

namespace korvane::testing {
namespace {

// Arguments: "--port 0 --exit-after <s>", then the folder.
constexpr const char* kServerScript = R"PY(#!/usr/bin/python3
import base64, json, os, sys, threading, time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

limit, folder = float(sys.argv[4]), sys.argv[5]
lock = threading.Lock()
count = [0]

def next_answer():
    path = os.path.join(folder, "answers")
    with open(path) as f:
        answers = [line.strip() for line in f if line.strip()]
    if len(answers) > 1:
        with open(path + ".tmp", "w") as f:
            f.write("\n".join(answers[1:]) + "\n")
        os.rename(path + ".tmp", path)
    return answers[0] if answers else "200"

class Handler(BaseHTTPRequestHandler):
    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        with lock:
            count[0] += 1
            n = count[0]
            answer = next_answer()
            record = {"method": self.command, "path": self.path,
                      "headers": {k.lower(): v for k, v in self.headers.items()},
                      "body": base64.b64encode(body).decode()}
            base = os.path.join(folder, "req_%d" % n)
            with open(base + ".part", "w") as f:
                json.dump(record, f)
            os.rename(base + ".part", base + ".json")
        if answer == "hang":
            time.sleep(limit)
            return
        parts = answer.split(" ", 1)
        self.send_response(int(parts[0]))
        if len(parts) > 1:
            self.send_header("Location", parts[1])
        text = ("answer %s to request %d" % (parts[0], n)).encode()
        self.send_header("Content-Length", str(len(text)))
        self.end_headers()
        self.wfile.write(text)
    do_POST = do_PUT = do_GET = handle_any
    def log_message(self, *args):
        pass

server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
threading.Timer(limit, lambda: os._exit(0)).start()
server.serve_forever()
)PY";

// Placed before each snippet in Read: it loads the JSON file named by the first argument and
// decodes the base64 body back into bytes. Snippets follow it at top level, with no indentation.
constexpr const char* kReader = R"PY(
import base64, json, sys
with open(sys.argv[1]) as f:
    req = json.load(f)
req["body"] = base64.b64decode(req["body"])
)PY";

}  // namespace

std::string PythonText(const std::string& text) {
  std::string literal = "'";
  for (const char c : text) {
    // Only the backslash and the single quote are escaped, so a'b\c becomes 'a\'b\\c'.
    if (c == '\\' || c == '\'') literal += '\\';
    literal += c;
  }
  return literal + "'";
}

HttpRecorder::HttpRecorder(const std::vector<std::string>& answers, int limit_s) {
  const std::string script = dir_.File("http_server.py");
  WriteFileBytes(script, kServerScript);
  chmod(script.c_str(), 0700);
  std::filesystem::create_directory(dir_.File("requests"));
  // Written before the server starts, so the first request already finds an answers file to read.
  SetAnswers(answers);
  process_ = std::make_unique<TestcamProcess>(
      script, std::vector<std::string>{dir_.File("requests")}, limit_s);
}

std::string HttpRecorder::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + path;
}

void HttpRecorder::SetAnswers(const std::vector<std::string>& answers) {
  std::string text;
  for (const std::string& answer : answers) text += answer + "\n";
  // Written under a temporary name and then renamed, so the server, which reads the whole file on
  // each request, never sees a half-written list. Each request drops the head line while more than
  // one line remains, so {"500", "200"} gives 500 once and then 200 for every later request; an
  // empty list gives 200.
  WriteFileBytes(dir_.File("requests/answers.tmp"), text);
  std::filesystem::rename(dir_.File("requests/answers.tmp"), dir_.File("requests/answers"));
}

std::vector<std::string> HttpRecorder::Requests() const {
  std::vector<std::string> requests;
  // The server renames each request file into place while it still holds its lock, so the files
  // appear without gaps and the scan can stop at the first missing number.
  for (int n = 1;; ++n) {
    const std::string path = dir_.File("requests/req_" + std::to_string(n) + ".json");
    if (!std::filesystem::exists(path)) return requests;
    requests.push_back(path);
  }
}

std::string HttpRecorder::Read(int n, const std::string& snippet) const {
  const std::string path = dir_.File("requests/req_" + std::to_string(n) + ".json");
  std::string output;
  // Error output is joined to standard output, so when the snippet raises, its traceback is in the
  // returned text.
  if (RunPython(std::string(kReader) + snippet + "\n", ShellQuote(path) + " 2>&1", output) != 0) {
    return "python failed: " + output;
  }
  return output;
}

}  // namespace korvane::testing
