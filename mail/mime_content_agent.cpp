#include "mail/mime_content_agent.h"

#include <sys/stat.h>

#include <memory>
#include <vector>

#include "mail/base64.h"
#include "mail/mail_encoding.h"

namespace korvane {
namespace {

bool IsWhite(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string TrimRight(std::string text) {
  while (!text.empty() && IsWhite(text.back())) text.pop_back();
  return text;
}

std::string TrimLeft(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && IsWhite(text[i])) ++i;
  return text.substr(i);
}

// The file name of a path (after the last "/" or "\"), split at its last dot.
void SplitFileName(const std::string& path, std::string& base, std::string& extension) {
  const size_t slash = path.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  base = dot == std::string::npos ? name : name.substr(0, dot);
  extension = dot == std::string::npos ? "" : name.substr(dot);
}

// A file name as a header parameter value: a plain token stays as it is; anything else is
// quoted, and control characters (a CR or LF would start a new header line) become "_".
std::string ParameterValue(const std::string& name) {
  static const std::string kSpecials = "()<>@,;:\\\"/[]?= ";
  bool token = !name.empty();
  std::string quoted = "\"";
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '_';
    if (u >= 0x80 || kSpecials.find(c) != std::string::npos || u < 0x20 || u == 0x7F) token = false;
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return token ? name : quoted + "\"";
}

}  // namespace

std::string NormaliseLineBreaks(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string WrapText(const std::string& text, int width) {
  std::string s = text;
  size_t count = 0;       // characters since the last line break
  size_t last_space = 0;  // position of the last blank seen
  size_t line_start = 0;  // where the current line begins
  for (size_t j = 0; j < s.size(); ++j) {
    if (s[j] == ' ') last_space = j;
    if (s.compare(j, 2, "\r\n") == 0) {
      count = 0;
      line_start = j + 2;
    }
    if (count > static_cast<size_t>(width)) {
      // Break at the line's last blank; a line without one is cut where it overflows, as
      // breaking at a blank of an earlier line would not shorten it.
      const size_t at = last_space > line_start ? last_space : j;
      std::string first = TrimRight(s.substr(0, at));
      const std::string rest = TrimLeft(s.substr(at));
      line_start = first.size() + 2;
      s = std::move(first) + "\r\n" + rest;
      count = 0;
    } else {
      ++count;
    }
  }
  return s;
}

std::string CTextPlain::PartHeader(const std::string& content, const std::string& parameters, int,
                                   bool) const {
  if (!IsAscii(content)) {
    return "Content-Type: " + MimeTypeText() + parameters + "; charset=" + CharsetOf(content) +
           "\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";
  }
  return "Content-Type: " + MimeTypeText() + parameters +
         "\r\nContent-Transfer-Encoding: 7Bit\r\n\r\n";
}

int CTextPlain::RenderPart(const std::string& content, const std::string& parameters, int encoding,
                           bool is_path, std::string& destination) const {
  destination += PartHeader(content, parameters, encoding, is_path);
  // Soft line breaks keep long lines readable; wrapping by bytes could cut a character.
  destination += IsAscii(content) ? WrapText(NormaliseLineBreaks(content), wrap_width_)
                                  : QuotedPrintable(NormaliseLineBreaks(content));
  return 1;
}

std::string CAppOctetStream::PartHeader(const std::string& content, const std::string&, int,
                                        bool is_path) const {
  std::string base, extension;
  SplitFileName(content, base, extension);
  const std::string file_name = ParameterValue(base + extension);
  const std::string parameter = is_path ? "; file=" + file_name : "";
  return "Content-Type: " + MimeTypeText() + parameter +
         "\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=" +
         file_name + "\r\n\r\n";
}

int CAppOctetStream::RenderPart(const std::string& content, const std::string& parameters,
                                int encoding, bool, std::string& destination) const {
  if (content.empty()) return 0;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(content.c_str(), "rb"),
                                                       &std::fclose);
  if (!file) return 0;
  destination += PartHeader(content, parameters, encoding, true);
  EncodeFile(file.get(), encoding, destination);
  return 1;
}

void CAppOctetStream::EncodeFile(std::FILE* file, int, std::string& destination) const {
  constexpr size_t kLineBytes = 54;
  struct stat info {};
  if (fstat(fileno(file), &info) == 0 && info.st_size > 0) {
    const auto lines = static_cast<size_t>(info.st_size) / kLineBytes + 2;
    destination.reserve(destination.size() + lines * 74 + 2);
  }
  StreamFile(file, [&destination](const char* data, size_t size) {
    destination.append(data, size);
    return true;
  });
}

bool CAppOctetStream::StreamFile(std::FILE* file, const BodySink& sink) const {
  constexpr size_t kLineBytes = 54;
  constexpr size_t kChunkLines = 1024;
  // Reads large chunks but cuts the same lines as reading 54 bytes at a time: only the end of
  // the file gives a short read, and it ends the encoding with its (maybe empty) last line.
  std::vector<uint8_t> chunk(kLineBytes * kChunkLines);
  std::string lines;
  lines.reserve(kChunkLines * 74 + 4);
  for (;;) {
    const size_t got = std::fread(chunk.data(), 1, chunk.size(), file);
    lines.clear();
    size_t at = 0;
    for (; at + kLineBytes <= got; at += kLineBytes) {
      CBase64::EncodeAppend(chunk.data() + at, kLineBytes, lines);
      lines += "\r\n";
    }
    if (got < chunk.size()) {
      // A short read is the end only when it is not an error: a file that fails half-way must
      // not pass for a shorter one.
      if (std::ferror(file)) return false;
      CBase64::EncodeAppend(chunk.data() + at, got - at, lines);
      lines += "\r\n\r\n";
      return sink(lines.data(), lines.size());
    }
    if (!sink(lines.data(), lines.size())) return false;
  }
}

}  // namespace korvane
