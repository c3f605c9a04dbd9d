#pragma once
// JSON text in and out. Text from files people and programs can edit (korvane.json, an
// import) is parsed with a bound on nesting: the JSON library recurses once per level when it
// writes or compares a value, so a file nested a few hundred thousand levels deep would
// overflow the stack. Text from the 8-bit records (names, subjects, addresses) goes into JSON
// byte for byte: a string when it is UTF-8, else an object {"hex": "..."} with its bytes, so
// no byte is lost and no writer of JSON stops at it.
// Thread-safety: none needed; pure functions.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace korvane {

// Far deeper than any of Korvane's own files; far below what the stack takes.
inline constexpr int kMaxJsonDepth = 64;

// Parses text into value; false with why ("values nested deeper than 64 levels", or the
// parser's own words) when it is no JSON or nests too deep. Nothing is parsed then.
bool ParseJsonText(std::string_view text, nlohmann::json& value, std::string& why);

// A string when the bytes are UTF-8, else {"hex": ...}.
nlohmann::json TextJson(const std::string& bytes);
// The bytes back from a string or a {"hex"} object; false for anything else.
bool TextFromJson(const nlohmann::json& value, std::string& bytes);

// Two lower-case hexadecimal digits per byte, and back (false for odd or non-hex text).
std::string HexOf(std::string_view bytes);
bool ParseHex(std::string_view text, std::string& bytes);

}  // namespace korvane
