/*
 * Builds the webhook and ntfy requests, sends them with libcurl and maps each answer to a
 * delivery. A channel's RequestFor assembles the method, headers and body from the notification
 * and the optional JPEG. Deliver passes that request to SendHttp along with the channel's abort
 * flag, then classifies the answer with DeliveryOf. SendHttp makes a fresh curl handle for each
 * hop and keeps only the start of each answer body. It follows a redirect itself, and only to the
 * origin of the first URL. The abort flag both stops a running transfer through the progress
 * callback and makes later Deliver calls return retry without sending.
 */
#include "notify/http_channels.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <utility>

#include "core/camera.h"
#include "core/notify_address.h"
#include "mail/base64.h"
#include "notify/notification_text.h"

namespace korvane {

namespace {

constexpr size_t kAnswerStart = 200;
// Hops 0 to 3 make at most four requests, so three redirects are followed. A fourth redirect ends
// with the "more than" error.
constexpr int kMaxRedirects = 3;

struct AnswerSink {
  std::string start;
};

// curl aborts a transfer whose write callback returns less than it was given, so the full count is
// always returned. For example, chunks of 150 and 150 bytes keep 150 bytes, then 50.
size_t KeepStart(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<AnswerSink*>(user);
  const size_t bytes = size * count;
  if (sink->start.size() < kAnswerStart) {
    sink->start.append(data, std::min(bytes, kAnswerStart - sink->start.size()));
  }
  return bytes;  // the rest is read and dropped
}

// A header value as ASCII; other text as an encoded word, which ntfy and most servers decode.
std::string HeaderText(const std::string& text) {
  bool ascii = true;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Control bytes and every byte of a UTF-8 multibyte sequence make the text non-ASCII. The
    // whole value is then base64 inside an RFC 2047 encoded word.
    if (byte < 0x20 || byte >= 0x7F) ascii = false;
  }
  if (ascii) return text;
  std::string encoded = "=?UTF-8?B?";
  CBase64::EncodeAppend(reinterpret_cast<const uint8_t*>(text.data()), text.size(), encoded);
  return encoded + "?=";
}

// The seed and the atomic counter make each candidate distinct, even across threads. A candidate
// that occurs inside the JPEG bytes would end the picture part early, so the loop draws the next
// counter value until one is absent.
std::string Boundary(const std::vector<uint8_t>& jpeg) {
  static std::atomic<uint64_t> counter{0};
  const uint64_t seed =
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  for (;;) {
    char text[64];
    std::snprintf(text, sizeof text, "korvane-%016llx-%llu", static_cast<unsigned long long>(seed),
                  static_cast<unsigned long long>(counter++));
    const std::string boundary = text;
    const std::string_view bytes(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
    if (bytes.find(boundary) == std::string_view::npos) return boundary;
  }
}

std::string PictureName(const Notification& n) {
  if (!n.picture.empty()) {
    // Either separator is accepted: "shots\\cam1/a.jpg" gives "a.jpg". Without a picture path the
    // name is, for example, "front-42.jpg" for topic "front" and event 42.
    const size_t slash = n.picture.find_last_of("/\\");
    return slash == std::string::npos ? n.picture : n.picture.substr(slash + 1);
  }
  return n.topic + "-" + std::to_string(n.event_id) + ".jpg";
}

// A nonzero return from this progress callback makes curl abort the transfer with an error.
int StopWhenAborted(void* abort, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(abort)->load() ? 1 : 0;
}

}  // namespace

HttpAnswer SendHttp(const HttpRequest& request, const std::atomic<bool>* abort) {
  HttpAnswer answer;
  std::string url = request.url;
  // The origin of the first URL is fixed for every hop, so a chain of same-origin redirects cannot
  // drift to another host.
  const std::string origin = WebOrigin(request.url);
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    CURL* curl = curl_easy_init();
    if (!curl) {
      answer.error = "could not start a transfer";
      return answer;
    }
    AnswerSink sink;
    curl_slist* headers = nullptr;
    for (const std::string& header : request.headers) {
      headers = curl_slist_append(headers, header.c_str());
    }
    // An empty "Expect:" keeps curl from waiting for a 100-continue before sending a large body.
    headers = curl_slist_append(headers, "Expect:");
    char error[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // The custom method with POSTFIELDS sends the body for PUT as well as POST.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // curl does not follow redirects here; the loop below does, so it can check the origin before
    // the token is sent again.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Timeouts without signals, as curl needs in a program with several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, KeepStart);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Korvane");
    if (abort) {
      curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, StopWhenAborted);
      curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(abort));
      // The transfer-info callback runs only when progress reporting is on.
      curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    char* location = nullptr;
    std::string next;
    if (code == CURLE_OK) {
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
      // The location string belongs to the handle, so it is copied before cleanup.
      if (location) next = location;
    } else {
      answer.error = error[0] ? error : curl_easy_strerror(code);
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (code != CURLE_OK) return answer;
    answer.status = status;
    answer.start = std::move(sink.start);
    // A 3xx without a location is returned as final. For example, a 302 to the same origin repeats
    // the request, with the same method, body and headers, at the new URL.
    if (status < 300 || status >= 400 || next.empty()) return answer;
    const std::string where = WebOrigin(next);
    if (where != origin) {
      answer.status = 0;
      answer.error = "redirected to " + (where.empty() ? std::string("an unknown place") : where) +
                     "; not followed, so the token stays with " + origin;
      return answer;
    }
    url = next;
  }
  answer.status = 0;
  answer.error = "more than " + std::to_string(kMaxRedirects) + " redirects";
  return answer;
}

Delivery DeliveryOf(const HttpAnswer& answer) {
  Delivery delivery;
  if (answer.status == 0) {
    // A redirect elsewhere is a decision of the server's, not a passing fault.
    const bool redirect = answer.error.rfind("redirected", 0) == 0;
    delivery.outcome = redirect ? Delivery::Outcome::kRefused : Delivery::Outcome::kRetry;
    delivery.detail = HideCredentials(answer.error);
    return delivery;
  }
  std::string detail = "HTTP " + std::to_string(answer.status);
  // Any 2xx gives "delivered, HTTP 2xx", with no body start in the detail.
  if (answer.status >= 200 && answer.status < 300) {
    delivery.detail = "delivered, " + detail;
    return delivery;
  }
  if (!answer.start.empty()) detail += ": " + answer.start;
  delivery.detail = detail;
  // For example, 503 or 429 is retried, while 404, or a 302 that was not followed, is refused. The
  // detail shows up to 200 bytes of the answer.
  const bool passing = answer.status >= 500 || answer.status == 408 || answer.status == 429;
  delivery.outcome = passing ? Delivery::Outcome::kRetry : Delivery::Outcome::kRefused;
  return delivery;
}

HttpRequest HttpChannel::Addressed() const {
  HttpRequest request;
  request.url = url_;
  if (!token_.empty()) request.headers.push_back("Authorization: Bearer " + token_);
  return request;
}

Delivery HttpChannel::Deliver(const Notification& n, const std::vector<uint8_t>& jpeg) {
  // This is checked before the request is built, so nothing is sent once the flag is set. Retry
  // keeps the notification for a later run.
  if (aborted_) return {Delivery::Outcome::kRetry, "not sent: the program is ending"};
  return DeliveryOf(SendHttp(RequestFor(n, jpeg), &aborted_));
}

HttpRequest WebhookChannel::RequestFor(const Notification& n,
                                       const std::vector<uint8_t>& jpeg) const {
  HttpRequest request = Addressed();
  request.method = "POST";
  const std::string json = NotificationJson(n);
  // Plain JSON is sent when pictures are off or no JPEG was made.
  if (!picture_ || jpeg.empty()) {
    request.headers.push_back("Content-Type: application/json");
    request.body = json;
    return request;
  }
  const std::string boundary = Boundary(jpeg);
  request.headers.push_back("Content-Type: multipart/form-data; boundary=" + boundary);
  std::string& body = request.body;
  // The body has two parts: "event" with the JSON, then "picture" with the JPEG and its file name.
  // The closing boundary with "--" follows the bytes.
  body = "--" + boundary +
         "\r\nContent-Disposition: form-data; name=\"event\"\r\n"
         "Content-Type: application/json\r\n\r\n" +
         json + "\r\n--" + boundary +
         "\r\nContent-Disposition: form-data; name=\"picture\"; filename=\"" + PictureName(n) +
         "\"\r\nContent-Type: image/jpeg\r\n\r\n";
  body.append(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
  body += "\r\n--" + boundary + "--\r\n";
  return request;
}

HttpRequest NtfyChannel::RequestFor(const Notification& n, const std::vector<uint8_t>& jpeg) const {
  HttpRequest request = Addressed();
  request.headers.push_back("Title: " + HeaderText(NotificationTitle(n)));
  request.headers.push_back("Tags: " +
                            std::string(n.event == "motion" ? "rotating_light" : "camera"));
  if (picture_ && !jpeg.empty()) {
    // The picture is the body; the message goes in a header.
    request.method = "PUT";
    // The file name and the message may hold non-ASCII text, so both go through HeaderText.
    request.headers.push_back("Filename: " + HeaderText(PictureName(n)));
    request.headers.push_back("Message: " + HeaderText(NotificationMessage(n)));
    request.body.assign(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
  } else {
    request.method = "POST";
    // Without a picture, the message is the body itself, declared as UTF-8 text.
    request.headers.push_back("Content-Type: text/plain; charset=utf-8");
    request.body = NotificationMessage(n);
  }
  return request;
}

}  // namespace korvane
