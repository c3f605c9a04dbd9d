#include "mail/mail_encoding.h"

#include <cstdint>

namespace korvane {
namespace {

// The folded lines aim at this length, as mail readers expect.
constexpr size_t kFoldedLine = 78;
constexpr size_t kMaxEncodedWord = 75;
const char kHex[] = "0123456789ABCDEF";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

bool IsValidUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<uint8_t>(text[i]);
    size_t more = 0;
    uint32_t value = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
      value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
      value = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
      value = c & 0x07;
    } else {
      return false;
    }
    if (i + more >= text.size()) return false;
    for (size_t k = 1; k <= more; ++k) {
      const auto next = static_cast<uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      value = (value << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF.
    if ((more == 2 && value < 0x800) || (more == 3 && value < 0x10000) || value > 0x10FFFF ||
        (value >= 0xD800 && value <= 0xDFFF)) {
      return false;
    }
    i += more + 1;
  }
  return true;
}

// Letters of a display name or subject that stand for themselves in an encoded word.
bool IsPlainInWord(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '!' ||
         c == '*' || c == '+' || c == '-' || c == '/';
}

void AppendHex(std::string& out, uint8_t byte) {
  out += '=';
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

}  // namespace

bool IsAscii(const std::string& text) {
  for (const char c : text) {
    if (static_cast<uint8_t>(c) >= 0x80) return false;
  }
  return true;
}

std::string CharsetOf(const std::string& text) {
  return IsValidUtf8(text) ? "utf-8" : "windows-1252";
}

std::string EncodedWords(const std::string& text) {
  const bool utf8 = IsValidUtf8(text);
  const std::string open = std::string("=?") + (utf8 ? "utf-8" : "windows-1252") + "?q?";
  const size_t room = kMaxEncodedWord - open.size() - 2;
  std::string out;
  std::string word;
  size_t i = 0;
  while (i < text.size()) {
    // One whole character: a word must never end inside a UTF-8 sequence.
    size_t length = 1;
    if (utf8) {
      while (i + length < text.size() && (static_cast<uint8_t>(text[i + length]) & 0xC0) == 0x80) {
        ++length;
      }
    }
    std::string encoded;
    for (size_t k = i; k < i + length; ++k) {
      const char c = text[k];
      if (c == ' ') {
        encoded += '_';
      } else if (IsPlainInWord(c)) {
        encoded += c;
      } else {
        AppendHex(encoded, static_cast<uint8_t>(c));
      }
    }
    if (!word.empty() && word.size() + encoded.size() > room) {
      if (!out.empty()) out += ' ';
      out += open + word + "?=";
      word.clear();
    }
    word += encoded;
    i += length;
  }
  if (!word.empty() || out.empty()) {
    if (!out.empty()) out += ' ';
    out += open + word + "?=";
  }
  return out;
}

std::string RecipientText(const std::string& name, const std::string& address) {
  const std::string angle = "<" + address + ">";
  if (name.empty()) return angle;
  if (!IsAscii(name)) return EncodedWords(Trim(name)) + " " + angle;
  if (name.find_first_of("()<>[]:;@\\,\"") == std::string::npos) return name + angle;
  std::string quoted = "\"";
  for (const char c : Trim(name)) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\" " + angle;
}

std::string SubjectText(const std::string& subject) {
  if (!IsAscii(subject)) return EncodedWords(subject);
  // A word too long for any line can only be carried in encoded words.
  size_t word = 0;
  for (const char c : subject) {
    word = IsBlank(c) ? 0 : word + 1;
    if (word > kMaxHeaderLine - 16) return EncodedWords(subject);
  }
  return subject;
}

std::string FoldHeaderLine(const std::string& line, bool always) {
  if (!always && line.size() <= kMaxHeaderLine) return line;
  std::string out;
  size_t column = 0;
  size_t start = 0;
  // The first line keeps the field name and the first piece of its value together.
  size_t pieces_needed = 2;
  size_t pieces = 0;
  while (start < line.size()) {
    // A piece runs from a blank (or the start) up to the next blank after some text.
    size_t end = start;
    while (end < line.size() && IsBlank(line[end])) ++end;
    while (end < line.size() && !IsBlank(line[end])) ++end;
    const size_t length = end - start;
    if (pieces >= pieces_needed && IsBlank(line[start]) && column + length > kFoldedLine) {
      out += "\r\n";
      column = 0;
      pieces = 0;
      pieces_needed = 1;
    }
    out.append(line, start, length);
    column += length;
    ++pieces;
    start = end;
  }
  return out;
}

std::string QuotedPrintable(const std::string& text) {
  std::string out;
  size_t line_start = 0;
  for (;;) {
    size_t line_end = text.find("\r\n", line_start);
    const bool last = line_end == std::string::npos;
    if (last) line_end = text.size();
    size_t column = 0;
    for (size_t i = line_start; i < line_end; ++i) {
      const auto c = static_cast<uint8_t>(text[i]);
      std::string piece;
      const bool blank = c == ' ' || c == '\t';
      // A blank at the end of a line would be lost on the way; it is encoded there.
      if ((c >= 33 && c <= 126 && c != '=') || (blank && i + 1 < line_end)) {
        piece = static_cast<char>(c);
      } else {
        AppendHex(piece, c);
      }
      if (column + piece.size() > 75) {
        out += "=\r\n";
        column = 0;
      }
      out += piece;
      column += piece.size();
    }
    if (last) break;
    out += "\r\n";
    line_start = line_end + 2;
  }
  return out;
}

}  // namespace korvane
