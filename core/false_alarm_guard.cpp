#include "core/false_alarm_guard.h"

#include <algorithm>

namespace korvane {

namespace {

// As ComparePictures turns counts into its figure, so equal counts give equal figures.
float Percent(uint32_t part, uint32_t whole) {
  if (whole == 0) return 0.0f;
  return static_cast<float>(part) * 100.0f / static_cast<float>(whole);
}

}  // namespace

TestFigures GuardedComparison::Compare(const Picture& reference, const Picture& current,
                                       const Mask& mask, int threshold,
                                       const GuardSettings& settings, Picture* difference,
                                       uint32_t colour) {
  if (!MapChangedPixels(reference, current, mask, threshold, map_)) {
    // Pictures that do not fit (-1), or no memory for the map: the plain comparison's figure.
    const float plain = ComparePictures(reference, current, mask, threshold, difference, colour);
    return {plain, plain, -1.0f};
  }
  TestFigures figures;
  figures.difference = Percent(map_.changed_count, map_.tested_count);
  filter_.Open(map_, settings.despeckle);
  // Taken before the largest area is chosen: a light change is everywhere, not one area.
  figures.changed_cells = ChangedCellShare(map_);
  uint32_t counted = map_.changed_count;
  if (settings.largest_blob_only) {
    counted = filter_.KeepLargestArea(map_);
  } else if (settings.despeckle > 0) {
    counted = CountChanged(map_);
  }
  figures.counted = Percent(counted, map_.tested_count);
  if (difference) PaintChangeMap(current, map_, colour, *difference);
  return figures;
}

const char* SuppressionText(Suppression reason) {
  switch (reason) {
    case Suppression::kLightChange:
      return "light change";
    case Suppression::kAboveMaximum:
      return "above the maximum";
    case Suppression::kNone:
      break;
  }
  return "";
}

LightChangeGuard::Verdict LightChangeGuard::Judge(const TestFigures& figures,
                                                  const GuardSettings& settings,
                                                  int32_t difference_threshold) {
  Verdict verdict;
  if (settings.lightswitch_percent <= 0) {
    skip_left_ = 0;
    run_ = 0;
  }
  if (figures.counted < 0) return verdict;  // nothing was compared
  const bool above = figures.counted >= static_cast<float>(difference_threshold);
  if (run_ > 0) run_ = above ? std::min(run_ + 1, 1 << 30) : 0;
  const int32_t skip = std::max(settings.lightswitch_skip, 0);
  // More than skip + 2 tests after the light change and still changing: that is motion.
  const bool stays = run_ - 1 > skip + 2;
  if (stays) {
    skip_left_ = 0;
  } else if (skip_left_ > 0) {
    --skip_left_;
    verdict = {Suppression::kLightChange, true};
  } else if (settings.lightswitch_percent > 0 &&
             figures.changed_cells > static_cast<float>(settings.lightswitch_percent)) {
    if (run_ == 0) run_ = 1;
    skip_left_ = skip;
    verdict = {Suppression::kLightChange, true};
  }
  if (verdict.reason == Suppression::kNone && settings.max_difference_percent > 0 &&
      figures.counted > static_cast<float>(settings.max_difference_percent)) {
    verdict.reason = Suppression::kAboveMaximum;
  }
  return verdict;
}

}  // namespace korvane
