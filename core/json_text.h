#pragma once
// JSON text from files people and programs can edit (korvane.json, an import), parsed with a
// bound on nesting: the JSON library recurses once per level when it writes or compares a
// value, so a file nested a few hundred thousand levels deep would overflow the stack.
// Thread-safety: none needed; pure functions.

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace korvane {

// Far deeper than any of Korvane's own files; far below what the stack takes.
inline constexpr int kMaxJsonDepth = 64;

// Parses text into value; false with why ("values nested deeper than 64 levels", or the
// parser's own words) when it is no JSON or nests too deep. Nothing is parsed then.
bool ParseJsonText(std::string_view text, nlohmann::json& value, std::string& why);

}  // namespace korvane
