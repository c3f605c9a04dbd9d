#pragma once
// The addresses of the notification channels: what a typed address must look like, and its
// parts. An empty address is fine everywhere: it switches the channel off.
// Thread-safety: pure functions.

#include <string>
#include <string_view>

namespace korvane {

// http:// or https:// with a host; the reason it is refused, empty when it fits.
std::string CheckWebAddress(std::string_view text);
// mqtt:// or mqtts:// with a host, an optional user:password@ and port.
std::string CheckMqttAddress(std::string_view text);
// Topic levels of letters, digits, '-', '_' and '/', no wildcards; not empty.
std::string CheckTopicPrefix(std::string_view text);

struct MqttAddress {
  bool tls = false;
  std::string host;
  int port = 1883;
  std::string user, password;  // percent-escapes resolved
};
// False (address untouched) when CheckMqttAddress refuses the text.
bool ParseMqttAddress(std::string_view text, MqttAddress& address);

// "scheme://host:port" in lower case with the default port filled in; empty for an address
// without a host. Two addresses with the same origin reach the same server.
std::string WebOrigin(std::string_view url);

// A camera's name as one topic level: letters and digits kept, the rest '_', lower case;
// "camera<N>" when nothing is left.
std::string TopicName(std::string_view name, int number);

}  // namespace korvane
