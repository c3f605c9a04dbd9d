#pragma once
// The channels that speak HTTP, through libcurl: a webhook (a POST of the notification's JSON,
// or multipart with the picture) and an ntfy topic (title and message in headers, the picture
// as a PUT attachment). A token goes as a bearer token. A redirect is followed only to the same
// server, so the token never reaches another host.
// Thread-safety: as NotifyChannel.

#include <atomic>
#include <string>
#include <utility>

#include "notify/notify_channel.h"

namespace korvane {

struct HttpRequest {
  std::string method = "POST";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
};

struct HttpAnswer {
  long status = 0;    // 0: no answer (network error in `error`)
  std::string error;  // curl's words
  std::string start;  // the first 200 bytes of the answer's body
};

// Sends request, following up to three redirects to the same scheme, host and port; a
// redirect elsewhere ends with status 0 and says where, without the path.
// abort, when given and set, ends the transfer within about a second.
HttpAnswer SendHttp(const HttpRequest& request, const std::atomic<bool>* abort = nullptr);
// 2xx delivered; no answer or 5xx (and 408, 429) retried; anything else refused.
Delivery DeliveryOf(const HttpAnswer& answer);

// A channel that delivers by one HTTP request to the address the user set, with the token (if
// any) as a bearer token.
class HttpChannel : public NotifyChannel {
 public:
  HttpChannel(std::string url, std::string token, bool picture)
      : url_(std::move(url)), token_(std::move(token)), picture_(picture) {}
  bool SendsPicture() const override { return picture_; }
  Delivery Deliver(const Notification& notification, const std::vector<uint8_t>& jpeg) override;
  void Abort() override { aborted_ = true; }
  // The request Deliver sends (tests read it back).
  virtual HttpRequest RequestFor(const Notification& notification,
                                 const std::vector<uint8_t>& jpeg) const = 0;

 protected:
  // A request to the address, with the token.
  HttpRequest Addressed() const;

  std::string url_, token_;
  bool picture_;
  std::atomic<bool> aborted_{false};
};

class WebhookChannel : public HttpChannel {
 public:
  using HttpChannel::HttpChannel;
  const char* Name() const override { return "webhook"; }
  HttpRequest RequestFor(const Notification& notification,
                         const std::vector<uint8_t>& jpeg) const override;
};

class NtfyChannel : public HttpChannel {
 public:
  using HttpChannel::HttpChannel;
  const char* Name() const override { return "ntfy"; }
  HttpRequest RequestFor(const Notification& notification,
                         const std::vector<uint8_t>& jpeg) const override;
};

}  // namespace korvane
