#pragma once
// Names of the files a camera writes: the five name builders, the date and time texts of file
// names and protocol lines, the counter with its wrap rule, and the free-space guard.
// Folders are stored ending in "/"; a relative folder (or none) resolves in the program folder.
// Only the part after the folder is lower-cased: the file systems here are case-sensitive.
// Thread-safety: the builders read the camera's settings and the clock; the Motion/Manual ones
// may write "empty" back into a user text, so they belong to the main thread. MailPictureName
// only reads and may be called from the test thread.

#include <cstdint>
#include <string>

#include "core/camera_settings.h"
#include "platform/clock.h"

namespace korvane {

class QZ_IPcamera;
class ProgramState;
class DiskSpace;

std::string MotionPictureName(QZ_IPcamera& camera);
// The same with date and time parts of `at` in place of now (a picture from before a detection).
std::string MotionPictureNameAt(QZ_IPcamera& camera, const CalendarTime& at);
std::string MotionVideoName(QZ_IPcamera& camera);
std::string ManualPictureName(QZ_IPcamera& camera);
std::string ManualVideoName(QZ_IPcamera& camera);
// "motion_cam<id>" with the picture extension, in the program folder.
std::string MailPictureName(const QZ_IPcamera& camera);
// The same name without the folder, as the e-mail and FTP status protocols show it.
std::string MailPictureShownName(const QZ_IPcamera& camera);

// ".bmp" for the BMP capture formats and the unknown codes above them, else ".jpg".
const char* PictureExtension(CaptureFormat capture_format);

// date_format 0: day first, else year first; time_format 0: 12-hour clock with AM/PM, else
// 24-hour clock.
std::string FileDateText(const CalendarTime& t, int32_t date_format);      // 07-03-2012
std::string FileTimeText(const CalendarTime& t, int32_t time_format);      // 01-00-00-PM
std::string ProtocolDateText(const CalendarTime& t, int32_t date_format);  // 07/03/2012
std::string ProtocolTimeText(const CalendarTime& t, int32_t time_format);  // 01:00:00 PM

// The picture and video counters: one step up, back to 0 past the maximum when limited.
// Without the limit the counter wraps as a 32-bit signed number.
void AdvanceCounter(int32_t& counter, bool limit, int32_t maximum);

// The free-space guard: true when the volume holding path has at least min_kb KB free, or
// when the free space cannot be found out.
bool HasFreeSpace(DiskSpace& disk, const std::string& path, int64_t min_kb);

}  // namespace korvane
