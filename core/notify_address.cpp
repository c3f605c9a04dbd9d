/*
 * Checks and takes apart the addresses typed for the notification channels, and derives MQTT topic
 * levels from camera names. Every check, ParseMqttAddress and WebOrigin go through Split, which
 * refuses the text or fills Parts with a lower-cased scheme and host, the raw user part and a
 * port. The callers then test the scheme and, for MQTT, the path. ParseMqttAddress runs
 * CheckMqttAddress first, so its own Split cannot fail. TopicName and UniqueTopicNames turn names
 * into topic levels that differ from one another.
 */
#include "core/notify_address.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>

#include "core/address_user.h"

namespace korvane {

namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

bool HasControlOrSpace(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return true;
  }
  return false;
}

// The parts of scheme://[userinfo@]host[:port][/rest].
struct Parts {
  std::string scheme, userinfo, host;
  int port = 0;  // 0: none given
  bool has_userinfo = false;
};

// Returns the reason the text is refused, or empty with parts filled. The authority ends at the
// first '/', '?' or '#'. When UserPartEnd finds one, `at` is the index of the character that ends
// the user part, and that character is dropped. A bracketed host keeps its brackets: "[::1]:8080"
// gives host "[::1]" and port "8080". Any other host splits at its last ':', so "cam.local:99"
// gives port "99".
std::string Split(std::string_view text, Parts& parts) {
  if (HasControlOrSpace(text)) return "the address holds a space or control character";
  const size_t colon = text.find("://");
  if (colon == std::string_view::npos) return "the address has no scheme (such as http://)";
  parts.scheme = Lower(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  const size_t at = UserPartEnd(authority, {});
  if (at != std::string_view::npos) {
    parts.userinfo = std::string(authority.substr(0, at));
    parts.has_userinfo = true;
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  bool port_given = false;
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return "the address has an unclosed '['";
    port = host.substr(close + 1);
    host = host.substr(0, close + 1);
    if (!port.empty() && port.front() != ':') return "the address has text after ']'";
    port_given = !port.empty();
    if (port_given) port.remove_prefix(1);
  } else {
    const size_t port_colon = host.rfind(':');
    if (port_colon != std::string_view::npos) {
      port = host.substr(port_colon + 1);
      host = host.substr(0, port_colon);
      port_given = true;
    }
  }
  if (host.empty()) return "the address has no host";
  parts.host = Lower(host);
  // The port must be the whole remaining text. "80x" leaves ptr short of the end, "0" and "65536"
  // fall outside the range, and "host:" gives an empty port. All of these are refused.
  if (port_given) {
    int value = 0;
    const auto [ptr, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || error != std::errc() || ptr != port.data() + port.size() || value < 1 ||
        value > 65535) {
      return "the port must be a number from 1 to 65535";
    }
    parts.port = value;
  }
  return {};
}

}  // namespace

std::string CheckWebAddress(std::string_view text) {
  if (text.empty()) return {};
  Parts parts;
  std::string why = Split(text, parts);
  if (!why.empty()) return why;
  if (parts.scheme != "http" && parts.scheme != "https") {
    return "the address must start with http:// or https://";
  }
  return {};
}

std::string CheckMqttAddress(std::string_view text) {
  if (text.empty()) return {};
  MqttAddress address;
  Parts parts;
  std::string why = Split(text, parts);
  if (!why.empty()) return why;
  if (parts.scheme != "mqtt" && parts.scheme != "mqtts") {
    return "the address must start with mqtt:// or mqtts://";
  }
  const size_t path = text.find_first_of("/?#", text.find("://") + 3);
  if (path != std::string_view::npos && text.substr(path) != "/") {
    return "the address takes no path; the topics start with mqtt_prefix";
  }
  std::string user, password;
  if (!SplitUserPart(parts.userinfo, user, password)) {
    return "the user or password has a broken %-escape";
  }
  return {};
}

std::string CheckTopicPrefix(std::string_view text) {
  if (text.empty()) return "the topic prefix must not be empty";
  if (text.front() == '/' || text.back() == '/') return "the topic prefix starts or ends with '/'";
  for (const char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '/') {
      return "the topic prefix takes letters, digits, '-', '_' and '/' only";
    }
  }
  return {};
}

bool ParseMqttAddress(std::string_view text, MqttAddress& address) {
  if (text.empty() || !CheckMqttAddress(text).empty()) return false;
  Parts parts;
  Split(text, parts);
  MqttAddress result;
  result.tls = parts.scheme == "mqtts";
  result.host = parts.host;
  // The brackets that Split kept are stripped for the connection, so "[::1]" becomes "::1".
  if (result.host.size() > 2 && result.host.front() == '[') {
    result.host = result.host.substr(1, result.host.size() - 2);
  }
  result.port = parts.port != 0 ? parts.port : (result.tls ? 8883 : 1883);
  if (parts.has_userinfo) SplitUserPart(parts.userinfo, result.user, result.password);
  address = result;
  return true;
}

std::string WebOrigin(std::string_view url) {
  Parts parts;
  if (!Split(url, parts).empty()) return {};
  int port = parts.port;
  if (port == 0) port = parts.scheme == "https" ? 443 : (parts.scheme == "http" ? 80 : 0);
  return parts.scheme + "://" + parts.host + ":" + std::to_string(port);
}

// Each run of other characters collapses to one '_'. Leading runs are dropped because the topic is
// still empty, and a trailing one is trimmed. "Front Door #2" becomes "front_door_2", and "!!!"
// for camera 3 becomes "camera3".
std::string TopicName(std::string_view name, int number) {
  std::string topic;
  bool any = false;
  for (const char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      topic += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      any = true;
    } else if (!topic.empty() && topic.back() != '_') {
      topic += '_';
    }
  }
  while (!topic.empty() && topic.back() == '_') topic.pop_back();
  if (!any) return "camera" + std::to_string(number);
  return topic;
}

std::vector<std::string> UniqueTopicNames(const std::vector<TopicClaim>& cameras) {
  std::vector<size_t> order(cameras.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The oldest camera keeps the plain name; ids of 0 (none given yet) come last, by number.
  std::stable_sort(order.begin(), order.end(), [&cameras](size_t a, size_t b) {
    const uint32_t ia = cameras[a].own_id, ib = cameras[b].own_id;
    if ((ia == 0) != (ib == 0)) return ib == 0;
    return ia < ib;
  });
  std::vector<std::string> topics(cameras.size());
  std::set<std::string> taken = {"all"};
  for (const size_t i : order) {
    const TopicClaim& camera = cameras[i];
    std::string topic = TopicName(camera.name, camera.number);
    std::string suffix = "_";
    suffix +=
        std::to_string(camera.own_id != 0 ? camera.own_id : static_cast<uint32_t>(camera.number));
    while (taken.count(topic)) topic += suffix;
    taken.insert(topic);
    topics[i] = std::move(topic);
  }
  return topics;
}

}  // namespace korvane
