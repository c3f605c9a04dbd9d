#include "core/camera.h"

#include <cctype>
#include <cstdio>
#include <string_view>

#include "core/address_user.h"
#include "core/avi_file.h"
#include "core/program_state.h"

namespace korvane {

const char* StateText(int32_t state) {
  switch (state) {
    case kStateOffline:
      return "offline";
    case kStatePreview:
      return "preview";
    case kStateDetectingPreview:
    case kStateDetecting:
      return "detecting";
    case kStateWaitingOffline:
      return "waiting-offline";
    case kStateWaitingPreview:
      return "waiting-preview";
    default:
      return "";
  }
}

std::string DefaultListFileName(const char* prefix, int id, const CalendarTime& created) {
  char text[96];
  std::snprintf(text, sizeof text, "%s_id%d_%02d-%02d-%02d.dat", prefix, id, created.hour,
                created.minute, created.second);
  return text;
}

std::string DefaultProtocolFileName(int id, const CalendarTime& created) {
  char text[64];
  std::snprintf(text, sizeof text, "protocol_%d%d.txt", id, created.second);
  return text;
}

std::string PictureNameFromAddress(const std::string& url) {
  for (const char* extension : {".jpg", ".bmp", ".JPG", ".BMP"}) {
    const size_t at = url.find(extension);
    if (at == std::string::npos) continue;
    size_t start = at;
    while (start > 0) {
      const unsigned char c = static_cast<unsigned char>(url[start - 1]);
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) break;
      --start;
    }
    return url.substr(start, at - start) + extension;
  }
  return "";
}

bool IsJpegPictureName(const std::string& picture_name) {
  const size_t dot = picture_name.rfind('.');
  if (dot == std::string::npos) return true;
  const std::string extension = picture_name.substr(dot + 1);
  return extension != "bmp" && extension != "BMP";
}

QZ_camera0::QZ_camera0(ProgramState& program) : program(program) {
  ++program.camera_counter;
  pre_ring.Join(&program.ring_budget);
}

QZ_camera0::~QZ_camera0() = default;

VideoWindowHost* QZ_camera0::CreateVideoWindow() { return video_window.get(); }

WindowRect QZ_camera0::GetWindowPosition() const {
  return video_window ? video_window->GetRect() : WindowRect{};
}

void QZ_camera0::MoveVideoWindow(int x, int y) {
  if (video_window) video_window->MoveTo(x, y);
}

void QZ_camera0::SetTopmost() {
  if (video_window) video_window->SetTopmost(true);
}

void QZ_camera0::ClearTopmost() {
  if (video_window) video_window->SetTopmost(false);
}

void QZ_camera0::SetWindowFormat(bool own_size, int width, int height) {
  EditSettings([&](CameraSettings& s) {
    s.own_window_size = own_size;
    s.window_width = width;
    s.window_height = height;
  });
}

QZ_IPcamera::QZ_IPcamera(ProgramState& program) : QZ_camera0(program) {
  camera_id = static_cast<int16_t>(program.camera_counter);
  created_at = program.services.clock->EpochSeconds();
  const CalendarTime created = CalendarFromEpoch(created_at);
  EditSettings([&](CameraSettings& s) {
    s.ftp_send_list_file = DefaultListFileName("send", camera_id, created);
    s.email_address_file = DefaultListFileName("address", camera_id, created);
    s.email_attach_list_file = DefaultListFileName("attach", camera_id, created);
    s.protocol_file = DefaultProtocolFileName(camera_id, created);
  });
}

QZ_IPcamera::~QZ_IPcamera() = default;

std::string QZ_IPcamera::GetDisplayName() const {
  return settings().use_camera_name ? settings().camera_name : settings().camera_url;
}

std::string QZ_IPcamera::GetShownName() const { return HideCredentials(GetDisplayName()); }

namespace {

// The user part of the authority that starts at `from`: it ends at the last "@" before the
// path, query, fragment or a blank.
// With require_password only "user:password@" counts (a camera name may hold an "@").
void HideUserPart(std::string& text, size_t from, bool require_password = false) {
  const std::string_view authority = std::string_view(text).substr(from);
  const size_t at = UserPartEnd(authority, "/?#\" \t\r\n");
  if (at == std::string_view::npos) return;
  if (require_password && authority.find(':') >= at) return;
  text.replace(from, at, "***");
}

// Query parameters whose value is a secret: "pwd", "password", "passwd", "token", "secret",
// "api_key", ... (compared without case).
bool IsSecretParameter(std::string_view name) {
  std::string lower;
  for (const char c : name)
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  for (const char* part : {"pass", "pwd", "token", "secret", "apikey", "api_key"}) {
    if (lower.find(part) != std::string::npos) return true;
  }
  return lower == "key" || lower == "auth" || lower == "sig" || lower == "signature";
}

// The values of secret parameters in every query ("?a=1&pwd=x" shows "?a=1&pwd=***").
void HideSecretParameters(std::string& text) {
  constexpr std::string_view kStop = "#\" \t\r\n";  // ends a query
  const auto stops = [&](size_t i) { return kStop.find(text[i]) != std::string_view::npos; };
  size_t query = text.find('?');
  while (query != std::string::npos) {
    size_t at = query + 1;
    while (at < text.size() && !stops(at)) {
      size_t end = at;
      while (end < text.size() && text[end] != '&' && text[end] != ';' && !stops(end)) ++end;
      const size_t equals = text.find('=', at);
      if (equals < end && equals + 1 < end &&
          IsSecretParameter(std::string_view(text).substr(at, equals - at))) {
        text.replace(equals + 1, end - equals - 1, "***");
        end = equals + 4;
      }
      at = end < text.size() && (text[end] == '&' || text[end] == ';') ? end + 1 : end;
    }
    query = text.find('?', at);
  }
}

}  // namespace

std::string HideCredentials(const std::string& text) {
  std::string shown = text;
  HideSecretParameters(shown);
  size_t scheme = shown.find("://");
  if (scheme == std::string::npos) {
    // A bare address ("user:pw@host/snap.jpg") as a camera name shows it.
    if (shown.find(' ') == std::string::npos) HideUserPart(shown, 0, true);
    return shown;
  }
  while (scheme != std::string::npos) {
    HideUserPart(shown, scheme + 3);
    scheme = shown.find("://", scheme + 3);
  }
  return shown;
}

}  // namespace korvane
