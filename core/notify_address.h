#pragma once
// The addresses of the notification channels: what a typed address must look like, and its
// parts. An empty address is fine everywhere: it switches the channel off.
// Thread-safety: pure functions.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// One camera's claim to a topic level: its shown name, number in the list and own id.
struct TopicClaim {
  std::string name;
  int number = 0;
  uint32_t own_id = 0;
};
// Topic levels for all cameras, in the order given, each different: the TopicName of each, and
// where an older camera (lower own id) has it already, or it is "all" (every camera's control
// topic), that name with "_<own id>" (or "_<number>" without an id) added. A camera keeps its
// topic when another is added or the list is re-ordered.
std::vector<std::string> UniqueTopicNames(const std::vector<TopicClaim>& cameras);

}  // namespace korvane
