#include <curl/curl.h>

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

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

// Idle handles kept in all; more (cameras gone or readdressed) are closed.
constexpr size_t kMaxIdleHandles = 64;

}  // namespace

struct CurlHttpGetter::Handles {
  std::mutex mutex;
  std::unordered_map<std::string, std::vector<CURL*>> idle;  // GUARDED_BY(mutex), by address
  size_t idle_count = 0;                                     // GUARDED_BY(mutex)
  // Proxies and the camera itself must not answer from a cache. Only read once built.
  curl_slist* headers = nullptr;

  ~Handles() {
    for (auto& [url, handles] : idle) {
      for (CURL* handle : handles) curl_easy_cleanup(handle);
    }
    curl_slist_free_all(headers);
  }
  // An idle handle of this address, reset to no options but keeping its connection, or a new one.
  CURL* Take(const std::string& url) {
    {
      std::lock_guard<std::mutex> guard(mutex);
      auto found = idle.find(url);
      if (found != idle.end() && !found->second.empty()) {
        CURL* handle = found->second.back();
        found->second.pop_back();
        if (found->second.empty()) idle.erase(found);
        --idle_count;
        curl_easy_reset(handle);
        return handle;
      }
    }
    return curl_easy_init();
  }
  void Give(const std::string& url, CURL* handle) {
    {
      std::lock_guard<std::mutex> guard(mutex);
      if (idle_count < kMaxIdleHandles) {
        idle[url].push_back(handle);
        ++idle_count;
        return;
      }
    }
    curl_easy_cleanup(handle);
  }
};

CurlHttpGetter::CurlHttpGetter() : handles_(std::make_unique<Handles>()) {
  std::call_once(curl_init_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  handles_->headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
  if (handles_->headers) {
    curl_slist* more = curl_slist_append(handles_->headers, "Pragma: no-cache");
    if (more) handles_->headers = more;
  }
}

CurlHttpGetter::~CurlHttpGetter() = default;

bool CurlHttpGetter::Get(const std::string& url, ByteBuffer& body) {
  std::string why;
  return GetExplained(url, body, why);
}

namespace {

std::string FailureText(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return "timeout";
    case CURLE_COULDNT_CONNECT:
      return "refused";
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "unknown host";
    case CURLE_FILESIZE_EXCEEDED:
      return "too large";
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
      return "connection broken";
    default:
      return curl_easy_strerror(code);
  }
}

}  // namespace

bool CurlHttpGetter::GetExplained(const std::string& url, ByteBuffer& body, std::string& why) {
  body.clear();
  why.clear();
  CURL* h = handles_->Take(url);
  if (!h) {
    why = "no handle";
    return false;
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
  set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, handles_->headers));
  set(curl_easy_setopt(h, CURLOPT_USERAGENT, "Korvane"));
  // Cameras with user:password in the address may ask for basic or digest.
  set(curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_BASIC | CURLAUTH_DIGEST));
  set(curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxBodyBytes)));
  set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &AppendBody));
  set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink));
  const CURLcode performed = set_ok ? curl_easy_perform(h) : CURLE_FAILED_INIT;
  bool ok = performed == CURLE_OK;
  if (!ok) why = FailureText(performed);
  long status = 0;
  if (ok) ok = curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK;
  if (ok && !(status > 0 && status < 400)) {
    ok = false;
    why = "HTTP " + std::to_string(status);
  }
  if (!ok && why.empty()) why = "no answer";
  if (ok) {
    handles_->Give(url, h);
  } else {
    // Whatever went wrong stays with this handle.
    curl_easy_cleanup(h);
    body.clear();
  }
  return ok;
}

}  // namespace korvane
