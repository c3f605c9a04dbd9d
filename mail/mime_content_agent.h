#pragma once
// Content agents render one MIME part each: CTextPlain (code 0, wrapped 7-bit text) and
// CAppOctetStream (code 1, a file in Base64). CMIMEMessage finds them by code in its registry.
// Thread-safety: agents hold no state beyond construction; several threads may render at once.

#include <cstdio>
#include <string>

#include "mail/mail_message.h"

namespace korvane {

// Content type codes of the parts.
enum MimeContentType : int { kTextPlain = 0, kAppOctetStream = 1 };

// Breaks lines longer than width at their last blank (the blank is dropped); line breaks in
// the text are kept. A line without a blank is cut hard.
std::string WrapText(const std::string& text, int width);

// Bare CR and bare LF become CR LF, so a text typed with Unix line breaks goes out as SMTP
// demands.
std::string NormaliseLineBreaks(const std::string& text);

class CMIMEContentAgent {
 public:
  explicit CMIMEContentAgent(int content_type) : content_type_(content_type) {}
  virtual ~CMIMEContentAgent() = default;
  bool Handles(int content_type) const { return content_type == content_type_; }

  // Appends the part (header and content) to destination; 0 when it could not be rendered.
  virtual int RenderPart(const std::string& content, const std::string& parameters, int encoding,
                         bool is_path, std::string& destination) const = 0;
  virtual std::string MimeTypeText() const = 0;
  virtual std::string PartHeader(const std::string& content, const std::string& parameters,
                                 int encoding, bool is_path) const = 0;

 private:
  int content_type_;
};

// A text of plain ASCII goes as wrapped 7-bit text, exactly as it always did; any other text
// as quoted-printable with its charset, its lines kept as they are.
class CTextPlain : public CMIMEContentAgent {
 public:
  explicit CTextPlain(int wrap_width) : CMIMEContentAgent(kTextPlain), wrap_width_(wrap_width) {}
  int RenderPart(const std::string& content, const std::string& parameters, int encoding,
                 bool is_path, std::string& destination) const override;
  std::string MimeTypeText() const override { return "text/plain"; }
  std::string PartHeader(const std::string& content, const std::string& parameters, int encoding,
                         bool is_path) const override;

 private:
  int wrap_width_;
};

class CAppOctetStream : public CMIMEContentAgent {
 public:
  CAppOctetStream() : CMIMEContentAgent(kAppOctetStream) {}
  // content is a file path; 0 when it is empty or the file cannot be opened.
  int RenderPart(const std::string& content, const std::string& parameters, int encoding,
                 bool is_path, std::string& destination) const override;
  std::string MimeTypeText() const override { return "application/octet-stream"; }
  std::string PartHeader(const std::string& content, const std::string& parameters, int encoding,
                         bool is_path) const override;
  // Base64 lines of 54 input bytes (72 letters), a last shorter (possibly empty) line, then an
  // empty line. The encoding argument is ignored: files always go as Base64.
  virtual void EncodeFile(std::FILE* file, int encoding, std::string& destination) const;
  // The same lines, read from file's current position, handed to sink a block at a time so
  // only one block is held. False on a read error or when sink refused a block.
  bool StreamFile(std::FILE* file, const BodySink& sink) const;
};

}  // namespace korvane
