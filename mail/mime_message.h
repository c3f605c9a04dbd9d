#pragma once
// A multipart/mixed e-mail: a text part and file attachments rendered by the content agents
// of the process-wide CMIMETypeManager.
// Thread-safety: a message belongs to one thread; the registry is shared and locks itself.

#include <cstdio>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mail/mail_message.h"
#include "mail/mime_content_agent.h"

namespace korvane {

class CMIMEMessage : public CMailMessage {
 public:
  struct CMIMEPart {
    int encoding = 0;  // 0 text, 4 Base64; carried to the agent
    int content_type = kTextPlain;
    std::string parameters;
    bool is_path = false;  // content names a file
    std::string content;
    std::shared_ptr<std::FILE> file;  // opened when attached; read from here, not content
  };

  // The content agents, one per content type code; they live until the program ends.
  class CMIMETypeManager {
   public:
    static CMIMETypeManager& Instance();
    void RegisterAgent(std::unique_ptr<CMIMEContentAgent> agent);
    // The first registered agent handling code, or null.
    const CMIMEContentAgent* FindAgent(int code);

   private:
    CMIMETypeManager() = default;
    std::mutex mutex_;
    std::vector<std::unique_ptr<CMIMEContentAgent>> agents_;  // GUARDED_BY(mutex_)
  };

  explicit CMIMEMessage(Clock* clock = nullptr);

  // The content is trimmed of white space at both ends; a text part (code 0) goes to the head
  // of the parts, any other to the tail. Always 1.
  int AddPart(const std::string& content, int content_type, const std::string& parameters,
              int encoding, bool is_path);
  // An attachment (like AddPart(path, 1, "", 4, true)) whose bytes come from file, opened by
  // the caller: the mail carries what that open file holds, whatever happens to path later.
  void AttachOpenFile(const std::string& path, std::shared_ptr<std::FILE> file);

  // On: Compose leaves the attachments' Base64 lines out of body, and WriteBody encodes them
  // from their files while the mail is sent, so memory does not grow with their size. Off
  // (the default): body holds the whole text after Compose.
  void StreamAttachments(bool on) { stream_ = on; }
  bool WriteBody(const BodySink& sink) override;

 protected:
  void BuildHeader() override;
  void BuildBody() override;
  virtual void EmitParts();

 private:
  void InsertBoundary();
  void InsertLastBoundary();

  std::string preamble_ = "This is a multi-part message in MIME format.";
  std::string boundary_ = "QZ_MAIL_PaRt_BoUnDaRy_05151998";
  std::string content_type_ = "multipart/mixed";
  std::list<CMIMEPart> parts_;
  bool stream_ = false;
  // Streamed attachments: the file whose lines go after body[0 .. offset).
  struct StreamedPart {
    size_t offset;
    std::FILE* file;
  };
  std::vector<StreamedPart> streamed_;
};

}  // namespace korvane
