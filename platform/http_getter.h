#pragma once
// GET of a camera address: the whole body or a failure. Never caches.
// Thread-safety: Get may be called from several threads at once.

#include <cstdint>
#include <string>
#include <vector>

namespace korvane {

class HttpGetter {
 public:
  virtual ~HttpGetter() = default;
  // True with the body on HTTP status < 400; false on any network, HTTP or size failure.
  virtual bool Get(const std::string& url, std::vector<uint8_t>& body) = 0;
};

// libcurl: one easy handle per fetch, no-cache headers, redirects followed, HTTP >= 400 is a
// failure, 300 s transfer limit, bodies over kMaxBodyBytes refused.
class CurlHttpGetter : public HttpGetter {
 public:
  static constexpr size_t kMaxBodyBytes = 64u << 20;
  CurlHttpGetter();
  bool Get(const std::string& url, std::vector<uint8_t>& body) override;
  long transfer_timeout_s = 300;
};

}  // namespace korvane
