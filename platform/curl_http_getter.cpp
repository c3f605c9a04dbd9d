#include <curl/curl.h>

#include <mutex>

#include "platform/http_getter.h"

namespace korvane {

namespace {

std::once_flag curl_init_once;

struct BodySink {
  CURL* handle = nullptr;
  ByteBuffer* body = nullptr;
  bool reserved = false;
};

size_t AppendBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t bytes = size * count;
  if (!sink->reserved) {
    // One allocation for the common case of a picture with a Content-Length.
    sink->reserved = true;
    curl_off_t length = -1;
    if (curl_easy_getinfo(sink->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length > 0 && static_cast<uint64_t>(length) <= CurlHttpGetter::kMaxBodyBytes) {
      sink->body->Reserve(static_cast<size_t>(length));
    }
  }
  // The cap is checked before the buffer grows, and growth stops at the cap. Any return other
  // than bytes aborts the transfer.
  return sink->body->Append(data, bytes, CurlHttpGetter::kMaxBodyBytes) ? bytes : 0;
}

// Frees the handle and header list on every path out of Get.
struct EasyHandle {
  CURL* handle = curl_easy_init();
  curl_slist* headers = nullptr;
  ~EasyHandle() {
    if (handle) curl_easy_cleanup(handle);
    curl_slist_free_all(headers);
  }
};

}  // namespace

CurlHttpGetter::CurlHttpGetter() {
  std::call_once(curl_init_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool CurlHttpGetter::Get(const std::string& url, ByteBuffer& body) {
  body.clear();
  EasyHandle easy;
  if (!easy.handle) return false;
  CURL* h = easy.handle;
  // Proxies and the camera itself must not answer from a cache.
  easy.headers = curl_slist_append(easy.headers, "Cache-Control: no-cache");
  if (easy.headers) {
    curl_slist* more = curl_slist_append(easy.headers, "Pragma: no-cache");
    if (more) easy.headers = more;
  }
  BodySink sink;
  sink.handle = h;
  sink.body = &body;

  bool set_ok = true;
  auto set = [&set_ok](CURLcode code) { set_ok = set_ok && code == CURLE_OK; };
  set(curl_easy_setopt(h, CURLOPT_URL, url.c_str()));
  // Camera addresses are web addresses; never let one read local files or other protocols,
  // neither directly nor through a redirect.
  set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L));
  set(curl_easy_setopt(h, CURLOPT_MAXREDIRS, 20L));
  // Fetches run on worker threads; signals would reach the wrong thread.
  set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, connect_timeout_s));
  // A server that accepted the request and then sends nothing (or next to nothing) is given
  // up long before the transfer limit; below one byte a second counts as no progress.
  set(curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L));
  set(curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, stall_timeout_s));
  set(curl_easy_setopt(h, CURLOPT_TIMEOUT, transfer_timeout_s));
  set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers));
  set(curl_easy_setopt(h, CURLOPT_USERAGENT, "Korvane"));
  // Cameras with user:password in the address may ask for basic or digest.
  set(curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_BASIC | CURLAUTH_DIGEST));
  set(curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxBodyBytes)));
  set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &AppendBody));
  set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink));
  if (!set_ok) return false;

  bool ok = curl_easy_perform(h) == CURLE_OK;
  long status = 0;
  if (ok) ok = curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK;
  if (ok) ok = status > 0 && status < 400;
  if (!ok) body.clear();
  return ok;
}

}  // namespace korvane
