#include "core/json_text.h"

#include <nlohmann/json.hpp>

namespace korvane {

namespace {

// The deepest nesting of arrays and objects in text, strings skipped; stops counting past
// limit.
int NestingDepth(std::string_view text, int limit) {
  int depth = 0, deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size() && deepest <= limit; ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

bool ParseJsonText(std::string_view text, nlohmann::json& value, std::string& why) {
  if (NestingDepth(text, kMaxJsonDepth) > kMaxJsonDepth) {
    why = "values nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    return false;
  }
  try {
    value = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    why = e.what();
    return false;
  }
  return true;
}

}  // namespace korvane
