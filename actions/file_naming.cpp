/*
 * Builds the file names a camera writes, and the date and time texts that file names share with
 * the protocol and the overlay. Each public name builder fills a Scheme from one group of camera
 * settings and passes it to BuildName. BuildName picks a base (camera name, user text or picture
 * name), adds optional date, time and counter parts, lower-cases the result and puts the folder in
 * front. The counters are only read here; callers step them with AdvanceCounter after a name is
 * used. HasFreeSpace lets callers skip a write when the volume is short of room.
 */
#include "actions/file_naming.h"

#include <algorithm>
#include <cstdio>

#include "core/camera.h"
#include "core/program_state.h"
#include "platform/disk_space.h"

namespace korvane {

namespace {

// The settings of one naming scheme; the counter parts are null for the manual schemes.
struct Scheme {
  // Held by reference, so a Scheme must not outlive the settings it was filled from.
  const std::string& folder;
  NameMode name_mode;
  // A member pointer into CameraSettings, so BuildName can both read the user text and write
  // "empty" back into that same field.
  std::string CameraSettings::*user_text;
  bool add_date;
  bool add_time;
  // Left null by the manual schemes, which then never get a number part; otherwise it points at
  // the live add-number setting.
  const bool* add_number = nullptr;
  int32_t number = 0;
  bool zero_pad = false;
  // Used only when zero_pad is set, and then clamped to 0..kMaxZeroWidth.
  int32_t zero_width = 0;
};

// Zero padding wider than this only makes names no file system takes.
constexpr int32_t kMaxZeroWidth = 100;

// Only ASCII letters, digits, '-' and '_' pass; dots, colons, blanks and every byte outside ASCII
// are dropped.
bool IsNameCharacter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// Returns an empty string when the text is all blanks. It trims both ends first, then drops every
// character that is not a name character, inner blanks included: "  My Cam! " gives "MyCam".
std::string TrimAndFilter(const std::string& text) {
  const char* kBlanks = " \t\r\n\v\f";
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(kBlanks);
  std::string kept;
  for (size_t i = first; i <= last; ++i) {
    if (IsNameCharacter(static_cast<unsigned char>(text[i]))) kept += text[i];
  }
  return kept;
}

std::string BaseFromCameraName(const std::string& display_name) {
  std::string name = display_name;
  if (name.compare(0, 7, "http://") == 0) name.erase(0, 7);
  const size_t slash = name.find('/');
  if (slash != std::string::npos) name.erase(slash);
  return TrimAndFilter(name);
}

// Drops the extension only when the last dot lies in the last path part: "pic.jpg" gives "pic",
// while "shots.v2/pic" stays whole. The result is not filtered, so any folder parts in the name
// stay in it.
std::string BaseFromPictureName(const std::string& picture_name) {
  const size_t dot = picture_name.rfind('.');
  if (dot == std::string::npos) return picture_name;
  const size_t slash = picture_name.find_last_of("/\\");
  if (slash != std::string::npos && slash > dot) return picture_name;
  return picture_name.substr(0, dot);
}

// Only ASCII letters change; every other byte is left as it is.
void LowerAscii(std::string& text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

// An empty folder means the program folder itself; any other folder goes through
// ResolveInProgramFolder.
std::string FolderPrefix(const ProgramState& program, const std::string& folder) {
  if (folder.empty()) return program.program_folder;
  return ResolveInProgramFolder(program, folder);
}

// When at is given, it replaces the clock reading for the date and time parts. Example:
// camera-name mode with base "Cam1", no date or time, number 7 with zero width 4 and a JPEG format
// gives the folder followed by "cam1_0007.jpg".
std::string BuildName(QZ_IPcamera& camera, const Scheme& scheme, const char* extension,
                      const CalendarTime* at = nullptr) {
  std::string name;
  switch (scheme.name_mode) {
    case NameMode::kCameraName:
      name = BaseFromCameraName(camera.GetShownName());  // no user or password in a file name
      break;
    case NameMode::kUserText:
      // An empty user text is written back into the settings as "empty", so this name and every
      // later one use that base.
      if ((camera.settings().*scheme.user_text).empty()) {
        camera.EditSettings([&](CameraSettings& s) { s.*scheme.user_text = "empty"; });
      }
      // The text is filtered only for this name; the stored setting keeps its blanks and other
      // characters.
      name = TrimAndFilter(camera.settings().*scheme.user_text);
      break;
    default:
      name = BaseFromPictureName(camera.settings().picture_name);
      break;
  }
  if (scheme.add_date || scheme.add_time) {
    // Both parts use one clock reading, so the date and the time cannot come from opposite sides
    // of midnight.
    const CalendarTime now = at ? *at : camera.program.services.clock->LocalNow();
    // append, not "_" + text: GCC's -O3 sees a false overlap (-Wrestrict) in the latter.
    if (scheme.add_date)
      name.append("_").append(FileDateText(now, camera.settings().overlay_date_format));
    if (scheme.add_time)
      name.append("_").append(FileTimeText(now, camera.settings().overlay_time_format));
  }
  if (scheme.add_number != nullptr && *scheme.add_number) {
    char number[160];
    // Number 7 with zero_pad and width 4 gives "_0007", and -5 gives "_-005". Without zero_pad the
    // width is 0, so 7 gives "_7". The buffer holds the widest clamped field plus the underscore
    // and a sign.
    const int width = scheme.zero_pad ? std::clamp(scheme.zero_width, 0, kMaxZeroWidth) : 0;
    std::snprintf(number, sizeof number, "_%0*ld", width, static_cast<long>(scheme.number));
    name += number;
  }
  // This runs before the folder is added, so the folder keeps its case; the extension is appended
  // afterwards exactly as given.
  LowerAscii(name);
  return FolderPrefix(camera.program, scheme.folder) + name + extension;
}

std::string TwelveHourText(const CalendarTime& t, const char* format) {
  // Midnight becomes 12 AM and noon stays 12 PM: hour 0 gives 12, hour 12 gives 12 with "PM", and
  // hour 13 gives 1 with "PM".
  const int hour = t.hour == 0 ? 12 : (t.hour > 12 ? t.hour - 12 : t.hour);
  char text[64];
  std::snprintf(text, sizeof text, format, hour, t.minute, t.second, t.hour < 12 ? "AM" : "PM");
  return text;
}

// Formats exactly three ints into a 64-byte buffer; every date text and the 24-hour time text use
// it.
std::string ThreeNumbers(const char* format, int a, int b, int c) {
  char text[64];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

}  // namespace

// Compares the raw codes, so the result depends on the JPEG codes of CaptureFormat ending at
// kJpegGrey.
const char* PictureExtension(CaptureFormat capture_format) {
  return static_cast<int32_t>(capture_format) > static_cast<int32_t>(CaptureFormat::kJpegGrey)
             ? ".bmp"
             : ".jpg";
}

// "%4d" pads a year below 1000 with blanks, not zeros.
std::string FileDateText(const CalendarTime& t, int32_t date_format) {
  return date_format == 0 ? ThreeNumbers("%02d-%02d-%4d", t.day, t.month, t.year)
                          : ThreeNumbers("%4d-%02d-%02d", t.year, t.month, t.day);
}

std::string FileTimeText(const CalendarTime& t, int32_t time_format) {
  return time_format == 0 ? TwelveHourText(t, "%02d-%02d-%02d-%s")
                          : ThreeNumbers("%02d-%02d-%02d", t.hour, t.minute, t.second);
}

// The same fields as FileDateText, with "/" between them; protocol lines and the overlay use these
// texts.
std::string ProtocolDateText(const CalendarTime& t, int32_t date_format) {
  return date_format == 0 ? ThreeNumbers("%02d/%02d/%4d", t.day, t.month, t.year)
                          : ThreeNumbers("%4d/%02d/%02d", t.year, t.month, t.day);
}

// The same as FileTimeText, with ":" between the fields and a blank before AM or PM.
std::string ProtocolTimeText(const CalendarTime& t, int32_t time_format) {
  return time_format == 0 ? TwelveHourText(t, "%02d:%02d:%02d %s")
                          : ThreeNumbers("%02d:%02d:%02d", t.hour, t.minute, t.second);
}

namespace {
// Shared by both motion picture builders; at, when given, only replaces the clock reading.
std::string MotionPictureNameOf(QZ_IPcamera& c, const CalendarTime* at) {
  // The counter value is copied here, so the name carries the number from before the caller
  // advances it.
  Scheme scheme{c.settings().picture_folder,        c.settings().picture_name_mode,
                &CameraSettings::picture_user_text, c.settings().picture_add_date,
                c.settings().picture_add_time,      &c.settings().picture_add_number,
                c.settings().picture_number,        c.settings().picture_zero_pad,
                c.settings().picture_zero_width};
  return BuildName(c, scheme, PictureExtension(c.settings().capture_format), at);
}
}  // namespace

std::string MotionPictureName(QZ_IPcamera& c) { return MotionPictureNameOf(c, nullptr); }

std::string MotionPictureNameAt(QZ_IPcamera& c, const CalendarTime& at) {
  return MotionPictureNameOf(c, &at);
}

std::string MotionVideoName(QZ_IPcamera& c) {
  Scheme scheme{c.settings().record_folder,        c.settings().record_name_mode,
                &CameraSettings::record_user_text, c.settings().record_add_date,
                c.settings().record_add_time,      &c.settings().record_add_number,
                c.settings().record_number,        c.settings().record_zero_pad,
                c.settings().record_zero_width};
  return BuildName(c, scheme, ".avi");
}

// A manual scheme has no counter part, so its name changes only with the base and the date and
// time parts.
std::string ManualPictureName(QZ_IPcamera& c) {
  Scheme scheme{c.settings().capture_folder, c.settings().capture_name_mode,
                &CameraSettings::capture_user_text, c.settings().capture_add_date,
                c.settings().capture_add_time};
  return BuildName(c, scheme, PictureExtension(c.settings().capture_format));
}

std::string ManualVideoName(QZ_IPcamera& c) {
  Scheme scheme{c.settings().video_folder, c.settings().video_name_mode,
                &CameraSettings::video_user_text, c.settings().video_add_date,
                c.settings().video_add_time};
  return BuildName(c, scheme, ".avi");
}

std::string MailPictureShownName(const QZ_IPcamera& camera) {
  char name[64];
  // camera_id 3 gives "motion_cam3", and with a JPEG format "motion_cam3.jpg"; each camera always
  // gets the same name.
  std::snprintf(name, sizeof name, "motion_cam%d", static_cast<int>(camera.camera_id));
  return name + std::string(PictureExtension(camera.settings().capture_format));
}

std::string MailPictureName(const QZ_IPcamera& camera) {
  // A plain concatenation: program_folder is taken as already ending in a separator.
  return camera.program.program_folder + MailPictureShownName(camera);
}

void AdvanceCounter(int32_t& counter, bool limit, int32_t maximum) {
  // The step goes through uint32_t, so adding one at the int32 maximum is not a signed overflow.
  // Example with the limit on and maximum 99: 98 becomes 99, and 99 becomes 100 and then 0.
  counter = static_cast<int32_t>(static_cast<uint32_t>(counter) + 1u);
  if (limit && counter > maximum) counter = 0;
}

bool HasFreeSpace(DiskSpace& disk, const std::string& path, int64_t min_kb) {
  uint64_t bytes = 0;
  // A failed query counts as enough space, so an unreadable volume never blocks a write.
  if (!disk.FreeBytes(path, bytes)) return true;
  const double megabytes = static_cast<double>(bytes) / 1048576.0;
  // Converts bytes to KB by way of MB. For example, 2147483648 bytes free is 2048 MB, which is
  // 2097152 KB; the value is truncated and must be at least min_kb.
  return static_cast<int64_t>(megabytes * 1024.0) >= min_kb;
}

}  // namespace korvane
