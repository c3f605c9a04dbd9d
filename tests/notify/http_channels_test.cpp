// The webhook and ntfy channels against a real HTTP server on 127.0.0.1; Python's json and
// email parsers read what arrived.

#include "notify/http_channels.h"

#include <gtest/gtest.h>

#include "media/jpeg_writer.h"
#include "notify/notification_text.h"
#include "tests/support/http_recorder.h"
#include "tests/support/run_tool.h"

namespace korvane {
namespace {

using testing::HttpRecorder;

// Each field set here reappears in the expected strings below: camera 3, the name with its space,
// difference 12.5 and event_id 42. Only the picture path's last part, det_0003.jpg, is expected as
// the multipart filename and the ntfy Filename header.
Notification Detection() {
  Notification n;
  n.event = "motion";
  n.camera = 3;
  n.camera_id = 7;
  n.camera_name = "Garage door";
  n.topic = "garage_door";
  n.time_ms = 1765631109000;  // 2025-12-13 13:05:09 UTC
  n.difference = 12.5;
  n.picture = "/srv/cams/det_0003.jpg";
  n.event_id = 42;
  return n;
}

// Byte 2 of each pixel is red in the blue, green, red order. EXPECT_TRUE stands in for ASSERT_TRUE
// because gtest's ASSERT macros only work in functions returning void.
std::vector<uint8_t> SmallJpeg() {
  Picture picture;
  picture.width = 32;
  picture.height = 24;
  picture.pixels.assign(32 * 24 * 3, 0);
  for (size_t i = 0; i < picture.pixels.size(); i += 3) picture.pixels[i + 2] = 200;  // red
  std::vector<uint8_t> jpeg;
  EXPECT_TRUE(EncodeJpeg(picture, 90, false, jpeg));
  return jpeg;
}

// The token must arrive as a Bearer authorization header, and the query string must survive in the
// path. The time is only checked for its ISO 8601 shape with an offset, since the offset depends
// on the machine's zone.
TEST(WebhookChannel, PostsTheEventAsJsonWithTheToken) {
  HttpRecorder server;
  ASSERT_TRUE(server.running());
  WebhookChannel webhook(server.Url("/hook?x=1"), "s3cret", false);
  const Delivery delivery = webhook.Deliver(Detection(), SmallJpeg());
  EXPECT_EQ(delivery.outcome, Delivery::Outcome::kDelivered) << delivery.detail;
  ASSERT_EQ(server.Requests().size(), 1u);
  // The script gets the first recorded request as req, with json already usable, and its printed
  // lines are compared whole.
  const std::string seen = server.Read(1, R"PY(
import re
body = json.loads(req["body"])
print(req["method"], req["path"], req["headers"]["authorization"], req["headers"]["content-type"])
print(body["event"], body["camera"], body["camera_name"], body["difference"], body["picture"],
      body["event_id"])
print(bool(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d", body["time"])))
)PY");
  EXPECT_EQ(seen,
            "POST /hook?x=1 Bearer s3cret application/json\n"
            "motion 3 Garage door 12.5 /srv/cams/det_0003.jpg 42\nTrue\n");
}

TEST(WebhookChannel, SendsThePictureAsMultipartBesideTheJson) {
  HttpRecorder server;
  // An empty token must mean no authorization header at all. The third argument set to true sends
  // the picture as a second multipart part.
  WebhookChannel webhook(server.Url("/hook"), "", true);
  const std::vector<uint8_t> jpeg = SmallJpeg();
  Notification n = Detection();
  n.more = 4;
  // A count of 4 further events in the minute before is expected back in the JSON part as "more".
  n.more_since_ms = n.time_ms - 60000;
  ASSERT_EQ(webhook.Deliver(n, jpeg).outcome, Delivery::Outcome::kDelivered);
  testing::TempDir dir;
  // The sent bytes go to a file so the Python side can compare the received part byte for byte.
  testing::WriteFileBytes(dir.File("sent.jpg"), std::string(jpeg.begin(), jpeg.end()));
  const std::string seen =
      server.Read(1, "sent = " + testing::PythonText(dir.File("sent.jpg")) + R"PY(
import email, email.policy
message = email.message_from_bytes(
    b"Content-Type: " + req["headers"]["content-type"].encode() + b"\r\n\r\n" + req["body"],
    policy=email.policy.HTTP)
parts = list(message.iter_parts())
event = json.loads(parts[0].get_content())
picture = parts[1].get_content()
print(message.get_content_type(), len(parts), "authorization" in req["headers"])
print(event["event"], event["more"], parts[1].get_content_type(), parts[1].get_filename())
print(picture == open(sent, "rb").read())
)PY");
  EXPECT_EQ(seen, "multipart/form-data 2 False\nmotion 4 image/jpeg det_0003.jpg\nTrue\n");
}

TEST(NtfyChannel, PutsThePictureWithItsNameAndSaysTheRestInHeaders) {
  HttpRecorder server;
  const std::vector<uint8_t> jpeg = SmallJpeg();
  // With a picture, the body must be exactly the JPEG, so its length is checked against
  // jpeg.size(). The text then travels in the Message header.
  NtfyChannel with_picture(server.Url("/cams"), "tk_abc", true);
  ASSERT_EQ(with_picture.Deliver(Detection(), jpeg).outcome, Delivery::Outcome::kDelivered);
  NtfyChannel plain(server.Url("/cams"), "", false);
  ASSERT_EQ(plain.Deliver(Detection(), jpeg).outcome, Delivery::Outcome::kDelivered);

  const std::string put = server.Read(1, R"PY(
h = req["headers"]
print(req["method"], h["authorization"], h["filename"], h["title"], len(req["body"]))
print(h["message"].startswith("Motion at "), h["message"].endswith("difference 12.5 %"))
)PY");
  EXPECT_EQ(put, "PUT Bearer tk_abc det_0003.jpg Motion: Garage door " +
                     std::to_string(jpeg.size()) + "\nTrue True\n");
  // The second request is the one from the plain channel: a POST with the text as its body and
  // neither token nor filename.
  const std::string post = server.Read(2, R"PY(
h = req["headers"]
print(req["method"], "authorization" in h, "filename" in h, h["title"])
print(req["body"].decode().startswith("Motion at "))
)PY");
  EXPECT_EQ(post, "POST False False Motion: Garage door\nTrue\n");
}

// Camera health goes out with titles of its own; none may pass for a detection.
TEST(NotificationText, HealthEventsSayWhatHappened) {
  const struct {
    const char* event;
    const char* title;
  } cases[] = {{"lost", "Camera lost: Garage door"},
               {"still-lost", "Camera still lost: Garage door"},
               {"back", "Camera back: Garage door"},
               {"frozen", "Picture frozen: Garage door"},
               {"unfrozen", "Picture moving again: Garage door"}};
  for (const auto& c : cases) {
    Notification n = Detection();
    n.event = c.event;
    EXPECT_EQ(NotificationTitle(n), c.title);
    EXPECT_EQ(NotificationMessage(n).rfind(std::string(c.title) + " at ", 0), 0u)
        << NotificationMessage(n);
    // No health event may carry a difference in its JSON, so none reads like a motion detection.
    EXPECT_EQ(NotificationJson(n).find("difference"), std::string::npos) << c.event;
  }
}

TEST(HttpChannels, RedirectsAreFollowedOnlyToTheSameServer) {
  HttpRecorder other;
  HttpRecorder server;
  // The answers are used in order. The first delivery meets a redirect to the same server, then
  // 200. The second meets a redirect to another server, so the last "200" is never reached.
  server.SetAnswers({"307 " + server.Url("/moved"), "200", "307 " + other.Url("/stolen"), "200"});
  WebhookChannel webhook(server.Url("/hook"), "s3cret", false);

  const Delivery same = webhook.Deliver(Detection(), {});
  EXPECT_EQ(same.outcome, Delivery::Outcome::kDelivered) << same.detail;
  ASSERT_EQ(server.Requests().size(), 2u);
  // The token is still sent after a redirect that stays on the same server.
  EXPECT_EQ(server.Read(2, "print(req['path'], req['headers']['authorization'])"),
            "/moved Bearer s3cret\n");

  const Delivery elsewhere = webhook.Deliver(Detection(), {});
  EXPECT_EQ(elsewhere.outcome, Delivery::Outcome::kRefused);
  EXPECT_NE(elsewhere.detail.find("not followed"), std::string::npos) << elsewhere.detail;
  // The refusal's detail must not leak the token, and the other server must see no request.
  EXPECT_EQ(elsewhere.detail.find("s3cret"), std::string::npos);
  EXPECT_TRUE(other.Requests().empty());
}

TEST(HttpChannels, StatusDecidesDeliveredRetriedOrRefused) {
  struct Case {
    std::string answer;
    Delivery::Outcome outcome;
  };
  // 5xx statuses and 429 are worth retrying, while other 4xx statuses are refused outright.
  const Case cases[] = {
      {"200", Delivery::Outcome::kDelivered}, {"204", Delivery::Outcome::kDelivered},
      {"500", Delivery::Outcome::kRetry},     {"503", Delivery::Outcome::kRetry},
      {"429", Delivery::Outcome::kRetry},     {"404", Delivery::Outcome::kRefused},
      {"401", Delivery::Outcome::kRefused}};
  // A unique_ptr lets the server be destroyed partway through, leaving its address with no
  // listener.
  auto server = std::make_unique<HttpRecorder>();
  for (const Case& c : cases) {
    server->SetAnswers({c.answer});
    const Delivery delivery = WebhookChannel(server->Url("/"), "", false).Deliver(Detection(), {});
    EXPECT_EQ(delivery.outcome, c.outcome) << c.answer << ": " << delivery.detail;
    if (c.outcome != Delivery::Outcome::kDelivered) {
      // The status and the start of the server's words, for the event log.
      EXPECT_NE(delivery.detail.find("HTTP " + c.answer + ": answer " + c.answer),
                std::string::npos)
          << delivery.detail;
    }
  }
  // Nobody listening: worth another try.
  const std::string gone = server->Url("/");
  // After reset, a failed connection must count as a retry, not a refusal.
  server.reset();
  const Delivery refused = WebhookChannel(gone, "", false).Deliver(Detection(), {});
  EXPECT_EQ(refused.outcome, Delivery::Outcome::kRetry) << refused.detail;
}

}  // namespace
}  // namespace korvane
