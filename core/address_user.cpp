#include "core/address_user.h"

namespace korvane {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool PercentDecode(std::string_view text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return false;
    const int high = HexValue(text[i + 1]), low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return false;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

size_t UserPartEnd(std::string_view authority, std::string_view ends) {
  return authority.substr(0, authority.find_first_of(ends)).rfind('@');
}

bool SplitUserPart(std::string_view user_part, std::string& user, std::string& password) {
  const size_t colon = user_part.find(':');
  password.clear();
  return PercentDecode(user_part.substr(0, colon), user) &&
         (colon == std::string_view::npos || PercentDecode(user_part.substr(colon + 1), password));
}

}  // namespace korvane
