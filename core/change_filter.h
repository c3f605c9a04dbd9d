#pragma once
// Filters over a comparison's map of changed pixels, so that noise and specks do not count as
// motion: an opening (shrink, then grow) that removes what is thinner than its size, and
// keeping only the largest connected area. Also the figures taken from a map: the share of
// changed cells and the changed area of a detection.
// Thread-safety: none; a ChangeFilter belongs to one camera's test, under its lock.

#include <cstdint>
#include <vector>

#include "core/event_log.h"
#include "core/motion_detection.h"

namespace korvane {

class ChangeFilter {
 public:
  static constexpr int kMaxRadius = 3;

  // Shrinks the changed pixels by radius (held to 0..kMaxRadius) in every direction, 8
  // neighbours a step, then grows what is left by as much: what is thinner than 2 x radius + 1
  // pixels vanishes, solid areas keep their shape. The result lies within the changed pixels.
  // Beyond the picture's edge counts as changed while shrinking, so an area at the edge keeps
  // its size.
  void Open(ChangeMap& map, int radius);

  // Keeps only the largest connected area of changed pixels (8 neighbours touch); of equal
  // ones, the first from the bottom row up. Returns its size in pixels.
  uint32_t KeepLargestArea(ChangeMap& map);

 private:
  std::vector<uint64_t> scratch_;
  struct Run {
    int32_t row;
    int32_t start, end;  // pixels [start, end)
    uint32_t parent;     // the run's union-find parent
  };
  std::vector<Run> runs_;
  std::vector<uint64_t> sizes_;
};

// Changed pixels left in the map.
uint32_t CountChanged(const ChangeMap& map);

// Percent of the tested cells (ChangedArea::kCell square, top row first) holding a changed
// pixel; 0 when no cell is tested.
float ChangedCellShare(const ChangeMap& map);

// The changed area of the map's changed pixels, as FindChangedArea finds it from pictures.
void AreaOfChanges(const ChangeMap& map, ChangedArea& area);

// The changed area between reference and current as ComparePictures counts it, from the
// comparison's own marks; an empty area when the pictures or mask do not fit.
void FindChangedArea(const Picture& reference, const Picture& current, const Mask& mask,
                     int threshold, ChangedArea& area);

}  // namespace korvane
