#include "mail/mime_message.h"

namespace korvane {
namespace {

bool IsWhite(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string Trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsWhite(text[begin])) ++begin;
  while (end > begin && IsWhite(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

void EnsureLineBreak(std::string& text) {
  if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) text += "\r\n";
}

}  // namespace

CMIMEMessage::CMIMETypeManager& CMIMEMessage::CMIMETypeManager::Instance() {
  // Built with the first message and never destroyed: detached e-mail workers may still be
  // rendering while the program exits.
  static CMIMETypeManager* manager = [] {
    auto* m = new CMIMETypeManager;
    m->RegisterAgent(std::make_unique<CTextPlain>(76));
    m->RegisterAgent(std::make_unique<CAppOctetStream>());
    return m;
  }();
  return *manager;
}

void CMIMEMessage::CMIMETypeManager::RegisterAgent(std::unique_ptr<CMIMEContentAgent> agent) {
  std::lock_guard<std::mutex> guard(mutex_);
  agents_.push_back(std::move(agent));
}

const CMIMEContentAgent* CMIMEMessage::CMIMETypeManager::FindAgent(int code) {
  std::lock_guard<std::mutex> guard(mutex_);
  for (const auto& agent : agents_) {
    if (agent->Handles(code)) return agent.get();
  }
  return nullptr;
}

CMIMEMessage::CMIMEMessage(Clock* clock) : CMailMessage(clock) { CMIMETypeManager::Instance(); }

int CMIMEMessage::AddPart(const std::string& content, int content_type,
                          const std::string& parameters, int encoding, bool is_path) {
  CMIMEPart part{encoding, content_type, parameters, is_path, Trim(content)};
  if (content_type == kTextPlain) {
    parts_.push_front(std::move(part));
  } else {
    parts_.push_back(std::move(part));
  }
  return 1;
}

void CMIMEMessage::BuildHeader() {
  CMailMessage::BuildHeader();
  AppendHeaderLine("MIME-Version: 1.0");
  AppendHeaderLine("Content-Type: " + content_type_ + "; boundary=" + boundary_);
}

void CMIMEMessage::BuildBody() {
  if (!body.empty()) AddPart(body, kTextPlain, "", 0, false);
  body = preamble_ + "\r\n\r\n";
  EmitParts();
  InsertLastBoundary();
  CMailMessage::BuildBody();
}

void CMIMEMessage::EmitParts() {
  for (const CMIMEPart& part : parts_) {
    const CMIMEContentAgent* agent = CMIMETypeManager::Instance().FindAgent(part.content_type);
    if (agent == nullptr) continue;
    InsertBoundary();
    // A file that cannot be read is left out; its boundary line stays.
    agent->RenderPart(part.content, part.parameters, part.encoding, part.is_path, body);
  }
}

void CMIMEMessage::InsertBoundary() {
  EnsureLineBreak(body);
  body += "--" + boundary_ + "\r\n";
}

void CMIMEMessage::InsertLastBoundary() {
  EnsureLineBreak(body);
  body += "--" + boundary_ + "--\r\n";
}

}  // namespace korvane
