#pragma once
// GET of a camera address: the whole body or a failure. Never caches.
// Thread-safety: Get may be called from several threads at once.

#include <cstddef>
#include <memory>
#include <string>

#include "platform/byte_buffer.h"

namespace korvane {

class HttpGetter {
 public:
  virtual ~HttpGetter() = default;
  // True with the body on HTTP status < 400; false on any network, HTTP or size failure (the
  // body is then empty). The body's memory is reused: pass the same buffer again to spare
  // allocations.
  virtual bool Get(const std::string& url, ByteBuffer& body) = 0;
  // Get, and on failure why, in a few words: "timeout", "refused", "HTTP 503", ...
  virtual bool GetExplained(const std::string& url, ByteBuffer& body, std::string& why) {
    const bool ok = Get(url, body);
    if (!ok) why = "no answer";
    return ok;
  }
};

// libcurl: no-cache headers, redirects followed, HTTP >= 400 is a
// failure, bodies over kMaxBodyBytes refused. A server that does not accept the connection
// within connect_timeout_s, or sends nothing for stall_timeout_s, is given up; so is a
// transfer still running after transfer_timeout_s.
// A finished fetch's handle is kept for the next fetch of the same address, with its
// connection when the camera keeps it open.
class CurlHttpGetter : public HttpGetter {
 public:
  static constexpr size_t kMaxBodyBytes = 64u << 20;
  CurlHttpGetter();
  ~CurlHttpGetter() override;
  CurlHttpGetter(const CurlHttpGetter&) = delete;
  CurlHttpGetter& operator=(const CurlHttpGetter&) = delete;
  bool Get(const std::string& url, ByteBuffer& body) override;
  bool GetExplained(const std::string& url, ByteBuffer& body, std::string& why) override;
  long connect_timeout_s = 30;
  long stall_timeout_s = 30;
  long transfer_timeout_s = 300;

 private:
  struct Handles;
  std::unique_ptr<Handles> handles_;
};

}  // namespace korvane
