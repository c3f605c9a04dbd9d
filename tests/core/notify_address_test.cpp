// What a typed notification address must look like, and the parts read from it.

#include "core/notify_address.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(NotifyAddress, MalformedAddressesAreRefusedWithTheReason) {
  struct Case {
    std::string (*check)(std::string_view);
    const char* text;
    const char* reason;  // a part of it; empty: accepted
  };
  const Case cases[] = {
      {CheckWebAddress, "", ""},
      {CheckWebAddress, "https://hooks.example.org/a?b=c", ""},
      {CheckWebAddress, "http://[::1]:8080/x", ""},
      {CheckWebAddress, "ftp://example.org/", "http:// or https://"},
      {CheckWebAddress, "example.org/hook", "no scheme"},
      {CheckWebAddress, "http:///path", "no host"},
      {CheckWebAddress, "http://host:99999/", "port"},
      {CheckWebAddress, "http://host:/", "port"},
      {CheckWebAddress, "http://ho st/", "space"},
      {CheckWebAddress, "http://host/\r\nX-Evil: 1", "control"},
      {CheckMqttAddress, "mqtt://user:p%40ss@broker:1884", ""},
      {CheckMqttAddress, "mqtts://broker", ""},
      {CheckMqttAddress, "mqtt://broker/topic", "no path"},
      {CheckMqttAddress, "http://broker", "mqtt://"},
      {CheckMqttAddress, "mqtt://u:%4@broker", "%-escape"},
      {CheckTopicPrefix, "home/korvane", ""},
      {CheckTopicPrefix, "", "empty"},
      {CheckTopicPrefix, "a/#", "letters"},
      {CheckTopicPrefix, "a/+/b", "letters"},
      {CheckTopicPrefix, "/korvane", "starts or ends"},
  };
  for (const Case& c : cases) {
    const std::string why = c.check(c.text);
    if (*c.reason == 0) {
      EXPECT_EQ(why, "") << c.text;
    } else {
      EXPECT_NE(why.find(c.reason), std::string::npos) << c.text << " -> " << why;
    }
  }
}

TEST(NotifyAddress, MqttPartsAndOrigins) {
  MqttAddress address;
  ASSERT_TRUE(ParseMqttAddress("mqtt://me%40home:p%3Ass@Broker.Local", address));
  EXPECT_EQ(address.host, "broker.local");
  EXPECT_EQ(address.port, 1883);
  EXPECT_EQ(address.user, "me@home");
  EXPECT_EQ(address.password, "p:ss");
  ASSERT_TRUE(ParseMqttAddress("mqtts://[::1]", address));
  EXPECT_TRUE(address.tls);
  EXPECT_EQ(address.host, "::1");
  EXPECT_EQ(address.port, 8883);
  EXPECT_FALSE(ParseMqttAddress("", address));

  EXPECT_EQ(WebOrigin("https://User:pw@Host.example/x"), "https://host.example:443");
  EXPECT_EQ(WebOrigin("http://host.example:80/y"), WebOrigin("http://HOST.example/z"));
  EXPECT_NE(WebOrigin("http://host:8080/"), WebOrigin("http://host:8081/"));

  EXPECT_EQ(TopicName("Garage Door #2", 4), "garage_door_2");
  EXPECT_EQ(TopicName("+/#", 4), "camera4");
  EXPECT_EQ(TopicName("", 12), "camera12");
}

}  // namespace
}  // namespace korvane
