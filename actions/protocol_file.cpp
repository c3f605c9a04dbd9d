/*
 * Writes a camera's motion protocol lines: the run header, the test and detection lines and the
 * health lines. Each call opens the file through OpenProtocol, writes, and lets the File handle
 * close it on return, so nothing stays open between events. Counters come from ReadCounts under
 * the camera lock; dates and times come from the protocol texts in the overlay's formats.
 */
#include "actions/protocol_file.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "actions/file_naming.h"
#include "core/camera.h"
#include "core/program_state.h"
#include "platform/own_file.h"

namespace korvane {

namespace {

// Lets std::unique_ptr close the stream with fclose when a File leaves scope; an empty File calls
// nothing.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Never through a link or into a FIFO: the protocol may live in a folder others write to.
File OpenProtocol(QZ_IPcamera& camera, OwnFileMode mode) {
  std::FILE* file = nullptr;
  const Status opened = OpenOwnStream(
      ResolveInProgramFolder(camera.program, camera.settings().protocol_file), mode, file);
  // A refusal with no OS error number is reported to the program; an ordinary open failure just
  // yields a null File.
  if (!opened.ok() && opened.error_number() == 0) {
    ReportRefusedFile(camera.program, opened.message());
  }
  return File(file);
}

// One test or detection line; the blanks after the label line both kinds up.
void WriteCountLine(std::FILE* file, const char* label, long count, const CalendarTime& now,
                    const QZ_IPcamera& camera, double difference) {
  // Example: the tested label with count 12 and difference 3.4 gives "Motion tested:     12
  // [<date> at <time>] Picture difference: 3.4 %". Both labels are 16 characters and %4ld pads the
  // count, so the counts line up.
  std::fprintf(file, "%s %4ld  [%s at %s] Picture difference: %.1f %%\n", label, count,
               ProtocolDateText(now, camera.settings().overlay_date_format).c_str(),
               ProtocolTimeText(now, camera.settings().overlay_time_format).c_str(), difference);
}

struct Counts {
  long tested = 0;
  long detected = 0;
  double difference = 0.0;
};

Counts ReadCounts(QZ_IPcamera& camera) {
  // All three values are read under one lock, so they describe the same test.
  MutexLock guard(camera.picture_lock());
  return Counts{static_cast<long>(camera.tested_count), static_cast<long>(camera.detected_count),
                static_cast<double>(camera.last_difference)};
}

constexpr char kTestedLabel[] = "Motion tested:  ";
constexpr char kDetectedLabel[] = "Motion detected:";

}  // namespace

void ProtocolDetectionStart(QZ_IPcamera& camera) {
  // Only kNewPerRun replaces the file; every other mode appends.
  const bool append = camera.settings().protocol_mode != ProtocolMode::kNewPerRun;
  File file = OpenProtocol(camera, append ? OwnFileMode::kAppend : OwnFileMode::kReplace);
  if (!file) return;
  // When appending, this blank line separates the new run from the previous run's lines.
  if (append) std::fputs("\n", file.get());
  if (camera.settings().protocol_camera_name) {
    std::fprintf(file.get(), "Camera: %s\n\n", camera.GetShownName().c_str());
  }
  const CalendarTime now = camera.program.services.clock->LocalNow();
  std::fprintf(file.get(), "Motion Detection start: %s at %s\n\n",
               ProtocolDateText(now, camera.settings().overlay_date_format).c_str(),
               ProtocolTimeText(now, camera.settings().overlay_time_format).c_str());
}

void ProtocolTested(QZ_IPcamera& camera) {
  File file = OpenProtocol(camera, OwnFileMode::kAppend);
  if (!file) return;
  const Counts counts = ReadCounts(camera);
  WriteCountLine(file.get(), kTestedLabel, counts.tested, camera.program.services.clock->LocalNow(),
                 camera, counts.difference);
}

void ProtocolDetected(QZ_IPcamera& camera) {
  // Returns before opening when neither line is wanted, so the file is not even created.
  if (!camera.settings().protocol_each_test && !camera.settings().protocol_each_detection) return;
  File file = OpenProtocol(camera, OwnFileMode::kAppend);
  if (!file) return;
  // One reading for both lines: they must not straddle a second.
  const CalendarTime now = camera.program.services.clock->LocalNow();
  const Counts counts = ReadCounts(camera);
  if (camera.settings().protocol_each_test) {
    WriteCountLine(file.get(), kTestedLabel, counts.tested, now, camera, counts.difference);
  }
  if (camera.settings().protocol_each_detection) {
    WriteCountLine(file.get(), kDetectedLabel, counts.detected, now, camera, counts.difference);
  }
}

void ProtocolHealth(QZ_IPcamera& camera, const std::string& text) {
  File file = OpenProtocol(camera, OwnFileMode::kAppend);
  if (!file) return;
  // The text is written as given, followed by a line end.
  std::fprintf(file.get(), "%s\n", text.c_str());
}

}  // namespace korvane
