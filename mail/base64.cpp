#include "mail/base64.h"

#include <array>

namespace korvane {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output letters for every 12-bit value: one table look-up per half of a 3-byte group.
struct PairTable {
  std::array<char, 4096 * 2> letters{};
  constexpr PairTable() {
    for (int v = 0; v < 4096; ++v) {
      letters[static_cast<size_t>(v) * 2] = kAlphabet[v >> 6];
      letters[static_cast<size_t>(v) * 2 + 1] = kAlphabet[v & 63];
    }
  }
};
constexpr PairTable kPairs;

constexpr int kInvalid = -1;
constexpr int kSkip = -2;

struct DecodeTable {
  std::array<int, 128> value{};
  constexpr DecodeTable() {
    for (int& v : value) v = kInvalid;
    for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = i;
    value['='] = kSkip;
  }
};
constexpr DecodeTable kDecode;

}  // namespace

void CBase64::EncodeAppend(const uint8_t* bytes, size_t count, std::string& out) {
  if (bytes == nullptr || count == 0) return;
  const size_t start = out.size();
  out.resize(start + (count + 2) / 3 * 4);
  char* dst = out.data() + start;
  const char* pairs = kPairs.letters.data();
  size_t i = 0;
  for (; i + 3 <= count; i += 3) {
    const uint32_t group =
        (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    const char* high = pairs + (group >> 12) * 2;
    const char* low = pairs + (group & 0xFFF) * 2;
    dst[0] = high[0];
    dst[1] = high[1];
    dst[2] = low[0];
    dst[3] = low[1];
    dst += 4;
  }
  const size_t rest = count - i;
  if (rest > 0) {
    // The last group is filled with zero bits on the right, then padded with "=".
    const uint32_t group =
        (uint32_t{bytes[i]} << 16) | (rest == 2 ? uint32_t{bytes[i + 1]} << 8 : 0);
    dst[0] = kAlphabet[group >> 18];
    dst[1] = kAlphabet[(group >> 12) & 63];
    dst[2] = rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
    dst[3] = '=';
  }
}

std::string CBase64::Encode(const uint8_t* bytes, size_t count) {
  std::string out;
  EncodeAppend(bytes, count, out);
  return out;
}

int CBase64::Decode(const std::string& text, std::vector<uint8_t>& out) {
  out.clear();
  if (text.empty()) return 0;
  out.reserve(text.size() / 4 * 3 + 3);
  uint32_t bits = 0;
  int pending = 0;
  for (const char c : text) {
    const int v = kDecode.value[static_cast<unsigned char>(c) & 0x7F];
    if (v == kSkip) continue;
    if (v == kInvalid) {
      out.clear();
      return 0;
    }
    bits = (bits << 6) | static_cast<uint32_t>(v);
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      out.push_back(static_cast<uint8_t>(bits >> pending));
      bits &= (1u << pending) - 1;
    }
  }
  return static_cast<int>(out.size());
}

}  // namespace korvane
