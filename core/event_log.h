#pragma once
// What happened, for the event log: detections, detection start and stop, and each action's
// result. The engine hands records to an EventLog and never waits for it: the real log
// (events/) queues them to a writer thread of its own, which also makes the thumbnail JPEG of
// a detection from the small picture the record carries.
// Thread-safety: Log and TakeMessages may be called from any thread (e-mail and FTP results
// arrive on their workers).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/mask.h"
#include "core/motion_detection.h"
#include "media/picture.h"
#include "platform/file_stamp.h"

namespace korvane {

enum class EventKind {
  kDetection,
  kDetectionStart,
  kDetectionStop,
  kAction,
  kSuppressed,
  kDeleted,
  // A camera's health changes; `result` says why or how long.
  kCameraLost,
  kCameraBack,
  kCameraFrozen,
  kCameraStillLost,
  kCameraUnfrozen,
};
// "detection", "detection_start", "detection_stop", "action", "suppressed", "deleted",
// "camera_lost", "camera_back", "camera_frozen", "camera_still_lost", "camera_unfrozen"
const char* EventKindName(EventKind kind);

// A rectangle in picture pixels, top-left origin; empty when nothing changed.
struct MotionBox {
  int32_t x = 0, y = 0, width = 0, height = 0;
  bool Empty() const { return width <= 0 || height <= 0; }
};

// Where a tested picture changed: a grid of square cells over the picture, top row first, one
// byte per cell (1 = a tested pixel in it changed), and the box around every changed pixel.
struct ChangedArea {
  static constexpr int kCell = 16;
  int32_t columns = 0, rows = 0;
  std::vector<uint8_t> cells;
  MotionBox box;
};

// What a detection's thumbnail is made of. The test thread lends the camera's pictures, which
// never change again (nothing is copied on the detection path); the writer thread completes
// the source from them: the changed area, when `compare` holds the comparison's pictures, and
// the picture scaled to at most 320 pixels wide (24 bits, bottom row first like every picture).
// A source may also come complete (small and area set, nothing lent).
struct ThumbnailSource {
  std::shared_ptr<const Picture> picture;  // the detection picture
  struct Comparison {
    std::shared_ptr<const Picture> reference, tested;
    std::shared_ptr<const Mask> mask;
    int32_t threshold = 0;
  } compare;  // lent when the area is still to be found
  // Or a mapped test's counted pixels (the changed bits only), when the guards filtered them.
  std::shared_ptr<const ChangeMap> counted;

  Picture small;
  int32_t picture_width = 0, picture_height = 0;
  ChangedArea area;
  uint32_t colour = 0x0000FF;  // the box's: the camera's difference colour, red in the low byte
  // The finished JPEG, once made for records that wait (the small picture is then let go).
  std::vector<uint8_t> jpeg;
};

// The writer's part: finds the area and the small picture from what was lent, then lets the
// lent pictures go.
void CompleteThumbnailSource(ThumbnailSource& source);

struct EventRecord {
  int64_t id = 0;  // given by the log
  // A detection closer to the camera's last one than the gap continues that event (a burst):
  // its id here. The log keeps the burst as one row (start, end, count, peak difference with
  // its box and thumbnail) and this detection's time and difference as numbers only.
  int64_t continues = 0;
  EventKind kind = EventKind::kDetection;
  int64_t time_ms = 0;     // epoch milliseconds
  int32_t camera = 0;      // the camera's number in the list, from 1
  uint32_t camera_id = 0;  // the camera's own_id: the same camera across runs and renumbering
  std::string camera_name;

  // Detections, and tests the false-alarm guards held back (their reason in result).
  double difference = 0;  // % of tested pixels that changed
  int32_t difference_threshold = 0;
  int32_t pixel_threshold = 0;
  int32_t reference_mode = 0;
  int32_t picture_width = 0, picture_height = 0;
  MotionBox box;
  // A detection's box is its thumbnail's area when the writer finds that.
  std::shared_ptr<ThumbnailSource> thumbnail;

  // Actions: which ("email", "ftp", "program", "sound", "picture", "video"), how it went, and
  // the file it wrote; detection_id is the detection (or health change) it ran for (0 for
  // none). A file deleted by retention: file, and why in result ("deleted by retention: age").
  // Health changes carry their reason in `result`.
  int64_t detection_id = 0;
  std::string action;
  bool ok = true;
  std::string result;
  std::string file;
};

// A picture or video Korvane finished writing, stamped just after: retention deletes only files
// recorded so, and only while they still carry that stamp.
struct WrittenFile {
  std::string path;  // absolute
  FileStamp stamp;
  int64_t time_ms = 0;  // epoch milliseconds
  int32_t camera = 0;
  uint32_t camera_id = 0;
  std::string camera_name;
  int64_t detection_id = 0;  // the detection it was written for (0 for none)
};

class EventLog {
 public:
  virtual ~EventLog() = default;
  // Takes the record and returns the id it has in the log (0 when logging is off): a new id, or
  // for a detection that continues a burst that burst's. Never waits for the disk.
  virtual int64_t Log(EventRecord record) = 0;
  // Rows older than this many days are removed (once a day); events marked keep stay.
  virtual void SetKeepDays(int days) = 0;
  // Records a file Korvane wrote; a newer record of the same path replaces the older one.
  // Never waits for the disk.
  virtual void LogFile(WrittenFile file) = 0;
  // Marks a detection (by its id) to keep: retention leaves its files alone, pruning its row.
  // Goes through the same queue as the records, so it may follow Log of that detection at once.
  virtual void SetKeep(int64_t detection_id, bool keep) = 0;
  // Messages for the user (a damaged log moved aside, a full disk), taken once each; the main
  // thread shows them.
  virtual std::vector<std::string> TakeMessages() = 0;
};

// Scales picture (24 bits or grey with palette) to at most max_width pixels wide, keeping its
// proportions, into 24 bits.
void ScaleDownPicture(const Picture& picture, int max_width, Picture& small);

// Draws box (picture pixels, top-left origin) two pixels wide into picture: in colour (red in
// the low byte) on 24 bits, in the highest index on grey pictures, as the difference picture
// marks changes. Parts outside the picture are left out.
void DrawMotionBox(Picture& picture, const MotionBox& box, uint32_t colour);

}  // namespace korvane
