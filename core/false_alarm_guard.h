#pragma once
// Guards against false alarms around a camera's motion test: a speck filter on the changed
// pixels, a light-change guard that takes a new reference when most of the picture changed at
// once, and a ceiling above which a test never detects. With every setting 0 a test counts
// exactly what ComparePictures counts and nothing is held back.
// Thread-safety: none; each camera's test owns its GuardedComparison and LightChangeGuard, under
// the camera lock.

#include <cstdint>

#include "core/change_filter.h"
#include "core/motion_detection.h"

namespace korvane {

struct GuardSettings {
  int32_t lightswitch_percent = 0;     // 0 = off; changed cells (%) above which light changed
  int32_t lightswitch_skip = 3;        // tests held back after a light change
  int32_t max_difference_percent = 0;  // 0 = off; a test above it never detects
  int32_t despeckle = 0;               // opening radius in pixels, 0..3
  bool largest_blob_only = false;

  bool Filters() const { return despeckle > 0 || largest_blob_only; }
  bool AnyOn() const { return Filters() || lightswitch_percent > 0 || max_difference_percent > 0; }
};

// What one test found. -1 in difference and counted when the pictures did not fit; -1 in
// changed_cells when the test did not map its pixels (every guard off and nobody watching).
struct TestFigures {
  float difference = 0;     // % of tested pixels that changed
  float counted = 0;        // % that survived the speck filter: what detection compares
  float changed_cells = 0;  // % of tested cells holding a counted change
};

class GuardedComparison {
 public:
  // Compares as ComparePictures does, then filters the changed pixels as settings say. With
  // difference, paints the counted pixels into it (as ComparePictures paints).
  TestFigures Compare(const Picture& reference, const Picture& current, const Mask& mask,
                      int threshold, const GuardSettings& settings, Picture* difference,
                      uint32_t colour);
  // The counted pixels of the last Compare.
  const ChangeMap& map() const { return map_; }

 private:
  ChangeMap map_;
  ChangeFilter filter_;
};

enum class Suppression { kNone, kLightChange, kAboveMaximum };
// "" for kNone, "light change", "above the maximum".
const char* SuppressionText(Suppression reason);

// Whether a test may detect. A test whose changed cells exceed lightswitch_percent is a light
// change: it takes a new reference and the next lightswitch_skip tests are held back too, their
// pictures each becoming the reference while the camera settles. A change that stays at or
// above the detection threshold for more than lightswitch_skip + 2 tests after a light change
// is motion all the same.
class LightChangeGuard {
 public:
  struct Verdict {
    Suppression reason = Suppression::kNone;
    bool new_reference = false;  // the tested picture becomes the reference
  };
  Verdict Judge(const TestFigures& figures, const GuardSettings& settings,
                int32_t difference_threshold);
  // A new detection run starts without a light change behind it.
  void Reset() { *this = LightChangeGuard{}; }

 private:
  int32_t skip_left_ = 0;
  // Tests since the light change that began a run of changes at or above the threshold,
  // counting that test as 1; 0 while none runs.
  int32_t run_ = 0;
};

}  // namespace korvane
