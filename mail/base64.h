#pragma once
// Encoders for MIME parts: the abstract CMIMECode and CBase64 (standard alphabet, "="
// padding, no line breaks of its own; the caller cuts the lines).
// Thread-safety: an encoder object belongs to one thread; separate objects are independent.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvane {

class CMIMECode {
 public:
  virtual ~CMIMECode() = default;
  // Decodes text into out (resized to the result); returns the number of bytes written.
  virtual int Decode(const std::string& text, std::vector<uint8_t>& out) = 0;
  // Encodes count bytes; a null input gives "".
  virtual std::string Encode(const uint8_t* bytes, size_t count) = 0;
};

class CBase64 : public CMIMECode {
 public:
  // Any character outside the alphabet (looked up by its low 7 bits) makes the result 0; "="
  // is skipped wherever it stands. Bits that do not fill a whole byte are dropped.
  int Decode(const std::string& text, std::vector<uint8_t>& out) override;
  std::string Encode(const uint8_t* bytes, size_t count) override;

  // Appends the encoding of count bytes to out without a temporary text; the hot path of
  // attachments.
  static void EncodeAppend(const uint8_t* bytes, size_t count, std::string& out);
};

}  // namespace korvane
