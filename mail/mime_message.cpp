/*
 * Renders a multipart/mixed message from its parts: BuildBody turns the caller's body into a
 * leading text part, then writes the preamble, a boundary and rendered content for each part with
 * a known agent, and the closing boundary. Agents come from one registry shared by all messages.
 * With streaming on, attachment part headers go into body while their files are recorded by
 * offset, and WriteBody sends body slices interleaved with the files' Base64 lines.
 */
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

// Touching the registry builds it before any message renders.
CMIMEMessage::CMIMEMessage(Clock* clock) : CMailMessage(clock) { CMIMETypeManager::Instance(); }

void CMIMEMessage::AttachOpenFile(const std::string& path, std::shared_ptr<std::FILE> file) {
  // The part's shared file keeps the raw pointers in streamed_ valid while the message lives.
  CMIMEPart part{4, kAppOctetStream, "", true, Trim(path), std::move(file)};
  parts_.push_back(std::move(part));
}

int CMIMEMessage::AddPart(const std::string& content, int content_type,
                          const std::string& parameters, int encoding, bool is_path) {
  CMIMEPart part{encoding, content_type, parameters, is_path, Trim(content), nullptr};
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
  // Offsets from an earlier render would point into a body that is rebuilt below.
  streamed_.clear();
  // E.g. body "Hi" becomes a text part, and body is rebuilt as the preamble, two CRLFs, a
  // boundary, the text/plain header and "Hi".
  if (!body.empty()) AddPart(body, kTextPlain, "", 0, false);
  body = preamble_ + "\r\n\r\n";
  EmitParts();
  InsertLastBoundary();
  CMailMessage::BuildBody();
}

void CMIMEMessage::EmitParts() {
  for (CMIMEPart& part : parts_) {
    const CMIMEContentAgent* agent = CMIMETypeManager::Instance().FindAgent(part.content_type);
    // A part whose code has no agent is dropped without a boundary.
    if (agent == nullptr) continue;
    InsertBoundary();
    const auto* files = dynamic_cast<const CAppOctetStream*>(agent);
    if (files != nullptr && !part.file && stream_ && part.is_path && !part.content.empty()) {
      // Opened now, as the in-memory rendering would; a file that cannot be read is left out.
      part.file.reset(std::fopen(part.content.c_str(), "rb"), &std::fclose);
      if (!part.file) continue;
    }
    if (files == nullptr || !part.file) {
      // A file that cannot be read is left out; its boundary line stays.
      agent->RenderPart(part.content, part.parameters, part.encoding, part.is_path, body);
      continue;
    }
    body += files->PartHeader(part.content, part.parameters, part.encoding, true);
    if (stream_) {
      // Only the position after the part header is kept; the Base64 lines are inserted there while
      // sending.
      streamed_.push_back({body.size(), part.file.get()});
    } else {
      files->EncodeFile(part.file.get(), part.encoding, body);
    }
  }
}

bool CMIMEMessage::WriteBody(const BodySink& sink) {
  if (streamed_.empty()) return CMailMessage::WriteBody(sink);
  const auto* files =
      dynamic_cast<const CAppOctetStream*>(CMIMETypeManager::Instance().FindAgent(kAppOctetStream));
  if (files == nullptr) return false;
  size_t at = 0;
  for (const StreamedPart& part : streamed_) {
    // Each slice runs from the previous offset to where a file's lines belong; the last call sends
    // the rest, with the closing boundary.
    if (!sink(body.data() + at, part.offset - at)) return false;
    if (!files->StreamFile(part.file, sink)) return false;
    at = part.offset;
  }
  return sink(body.data() + at, body.size() - at);
}

void CMIMEMessage::InsertBoundary() {
  // A boundary must start its own line even after content that ended without CRLF.
  EnsureLineBreak(body);
  body += "--" + boundary_ + "\r\n";
}

void CMIMEMessage::InsertLastBoundary() {
  EnsureLineBreak(body);
  body += "--" + boundary_ + "--\r\n";
}

}  // namespace korvane
