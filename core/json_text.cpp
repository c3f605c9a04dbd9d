/*
 * Parses JSON only after a cheap scan has bounded its nesting depth, and carries arbitrary byte
 * strings through JSON either as plain strings or as {"hex"} objects. TextJson and TextFromJson
 * undo each other, using HexOf and ParseHex for the hex form.
 */
#include "core/json_text.h"

#include <charconv>
#include <nlohmann/json.hpp>

namespace korvane {

namespace {

// The deepest nesting of arrays and objects in text, strings skipped; stops counting past
// limit.
int NestingDepth(std::string_view text, int limit) {
  int depth = 0, deepest = 0;
  bool in_string = false;
  // The scan stops as soon as deepest passes limit, so a very deep file costs only a short scan.
  // The caller only needs to know that the bound was exceeded.
  for (size_t i = 0; i < text.size() && deepest <= limit; ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so a \" inside a string does not end the string.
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

nlohmann::json TextJson(const std::string& bytes) {
  try {
    (void)nlohmann::json(bytes).dump();  // throws on text that is not UTF-8
    // Reached only when dump accepted the bytes, so the plain string keeps them verbatim.
    return bytes;
  } catch (const nlohmann::json::exception&) {
  }
  // Example: the single byte 0xFF gives {"hex": "ff"}.
  return nlohmann::json{{"hex", HexOf(bytes)}};
}

bool TextFromJson(const nlohmann::json& value, std::string& bytes) {
  if (value.is_string()) {
    bytes = value.get<std::string>();
    return true;
  }
  // Exactly one key, so an object with other keys beside "hex" is not read as hex text.
  if (value.is_object() && value.size() == 1 && value.contains("hex") && value["hex"].is_string()) {
    return ParseHex(value["hex"].get<std::string>(), bytes);
  }
  return false;
}

std::string HexOf(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 15]);
  }
  return text;
}

bool ParseHex(std::string_view text, std::string& bytes) {
  // Example: "4a6b" gives two bytes, while "4a6" fails here.
  if (text.size() % 2 != 0) return false;
  std::string parsed;
  for (size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
    // The end check also rejects a pair whose second character is not a hex digit.
    if (error != std::errc() || end != text.data() + i + 2) return false;
    parsed.push_back(static_cast<char>(value));
  }
  // Built in a local first, so bytes is left unchanged on any failure.
  bytes = std::move(parsed);
  return true;
}

}  // namespace korvane
