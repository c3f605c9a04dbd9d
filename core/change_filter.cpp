#include "core/change_filter.h"

#include <algorithm>
#include <bit>
#include <new>

namespace korvane {

namespace {

enum class Step { kShrink, kGrow };

// The bits of a row's last word that are pixels.
uint64_t LastWordPixels(int32_t width) {
  const int used = width % 64;
  return used == 0 ? ~0ull : (1ull << used) - 1;
}

// One step along the rows: each pixel with its left and right neighbours. While shrinking,
// beyond the edge (and the bits past the width) counts as changed; growing, as unchanged.
// The map is taken as one run of words, which vectorises; each row's first and last word,
// which met the next row's there, are then done again on their own.
void StepAlongRows(const uint64_t* in, uint64_t* out, size_t words, int32_t rows,
                   uint64_t last_pixels, Step step) {
  const bool shrink = step == Step::kShrink;
  const size_t total = words * rows;
  auto one = [shrink](uint64_t word, uint64_t previous, uint64_t next) {
    const uint64_t left = (word << 1) | (previous >> 63);
    const uint64_t right = (word >> 1) | (next << 63);
    return shrink ? word & left & right : word | left | right;
  };
  if (total > 2) {
    for (size_t i = 1; i + 1 < total; ++i) out[i] = one(in[i], in[i - 1], in[i + 1]);
  }
  const uint64_t edge = shrink ? ~0ull : 0;
  const uint64_t padding = shrink ? ~last_pixels : 0;
  for (int32_t r = 0; r < rows; ++r) {
    const uint64_t* row = in + words * r;
    uint64_t* target = out + words * r;
    const size_t last = words - 1;
    const uint64_t last_word = row[last] | padding;
    if (words == 1) {
      target[0] = one(last_word, edge, edge);
    } else {
      target[0] = one(row[0], edge, words == 2 ? last_word : row[1]);
      target[last] = one(last_word, row[last - 1], edge);
    }
    target[last] &= last_pixels;
  }
}

// One step across the rows: each pixel with the ones above and below.
void StepAcrossRows(const uint64_t* in, uint64_t* out, size_t words, int32_t rows, Step step) {
  const bool shrink = step == Step::kShrink;
  for (int32_t r = 0; r < rows; ++r) {
    const uint64_t* row = in + words * r;
    const uint64_t* below = r > 0 ? row - words : nullptr;
    const uint64_t* above = r + 1 < rows ? row + words : nullptr;
    uint64_t* target = out + words * r;
    for (size_t i = 0; i < words; ++i) {
      const uint64_t b = below ? below[i] : (shrink ? ~0ull : 0);
      const uint64_t a = above ? above[i] : (shrink ? ~0ull : 0);
      target[i] = shrink ? row[i] & a & b : row[i] | a | b;
    }
  }
}

void SetBits(uint64_t* row, int32_t start, int32_t end) {
  for (int32_t x = start; x < end;) {
    const int bit = x % 64;
    const int count = std::min(64 - bit, end - x);
    const uint64_t bits = count == 64 ? ~0ull : ((1ull << count) - 1) << bit;
    row[x / 64] |= bits;
    x += count;
  }
}

// Cells of ChangedArea::kCell pixels square, top row first: 1 where a bit is set.
void CellsOf(const uint64_t* bits, size_t words, int32_t width, int32_t height,
             std::vector<uint8_t>& cells, int32_t& columns, int32_t& rows) {
  constexpr int kCell = ChangedArea::kCell;
  static_assert(64 % kCell == 0, "a word holds whole cells");
  columns = (width + kCell - 1) / kCell;
  rows = (height + kCell - 1) / kCell;
  cells.assign(static_cast<size_t>(columns) * rows, 0);
  for (int32_t r = 0; r < height; ++r) {
    const uint64_t* row = bits + words * r;
    uint8_t* cell_row = cells.data() + static_cast<size_t>((height - 1 - r) / kCell) * columns;
    for (size_t i = 0; i < words; ++i) {
      const uint64_t w = row[i];
      if (w == 0) continue;
      for (int k = 0; k < 64 / kCell; ++k) {
        // Bits past the width are 0, so a set bit's cell is inside the grid.
        if ((w >> (kCell * k)) & ((1ull << kCell) - 1)) cell_row[i * (64 / kCell) + k] = 1;
      }
    }
  }
}

}  // namespace

void ChangeFilter::Open(ChangeMap& map, int radius) {
  radius = std::clamp(radius, 0, kMaxRadius);
  if (radius == 0 || map.words_per_row == 0 || map.height <= 0) return;
  try {
    scratch_.resize(map.changed.size());
  } catch (const std::bad_alloc&) {
    return;  // counted unfiltered rather than not at all
  }
  const uint64_t last = LastWordPixels(map.width);
  for (Step step : {Step::kShrink, Step::kGrow}) {
    for (int i = 0; i < radius; ++i) {
      StepAlongRows(map.changed.data(), scratch_.data(), map.words_per_row, map.height, last, step);
      StepAcrossRows(scratch_.data(), map.changed.data(), map.words_per_row, map.height, step);
    }
  }
}

uint32_t ChangeFilter::KeepLargestArea(ChangeMap& map) {
  if (map.words_per_row == 0 || map.height <= 0) return 0;
  auto find = [this](uint32_t i) {
    while (runs_[i].parent != i) {
      runs_[i].parent = runs_[runs_[i].parent].parent;
      i = runs_[i].parent;
    }
    return i;
  };
  try {
    runs_.clear();
    size_t previous_begin = 0, previous_end = 0;
    for (int32_t r = 0; r < map.height; ++r) {
      const uint64_t* row = map.ChangedRow(r);
      const size_t begin = runs_.size();
      bool in_run = false;
      int32_t start = 0;
      auto add = [&](int32_t end) {
        const auto index = static_cast<uint32_t>(runs_.size());
        runs_.push_back({r, start, end, index});
      };
      for (size_t i = 0; i < map.words_per_row; ++i) {
        const uint64_t w = row[i];
        const auto base = static_cast<int32_t>(i * 64);
        int consumed = 0;
        while (consumed < 64) {
          // Bits shifted in from above are 0: past the word, neither start nor end is found.
          const uint64_t rest = (in_run ? ~w : w) >> consumed;
          if (rest == 0) break;
          consumed += std::countr_zero(rest);
          if (in_run) {
            add(base + consumed);
          } else {
            start = base + consumed;
          }
          in_run = !in_run;
        }
      }
      if (in_run) add(map.width);
      // Joined to the runs of the row before that touch it, corners included.
      size_t p = previous_begin;
      for (size_t k = begin; k < runs_.size(); ++k) {
        const Run run = runs_[k];
        while (p < previous_end && runs_[p].end < run.start) ++p;
        for (size_t q = p; q < previous_end && runs_[q].start <= run.end; ++q) {
          const uint32_t a = find(static_cast<uint32_t>(k)), b = find(static_cast<uint32_t>(q));
          // The earlier run stays the root: ties go to the area met first.
          if (a != b) runs_[std::max(a, b)].parent = std::min(a, b);
        }
      }
      previous_begin = begin;
      previous_end = runs_.size();
    }
    sizes_.assign(runs_.size(), 0);
  } catch (const std::bad_alloc&) {
    return CountChanged(map);  // counted unfiltered rather than not at all
  }
  uint32_t best = 0;
  uint64_t best_size = 0;
  for (uint32_t i = 0; i < runs_.size(); ++i) {
    const uint32_t root = find(i);
    sizes_[root] += static_cast<uint64_t>(runs_[i].end - runs_[i].start);
    if (sizes_[root] > best_size || (sizes_[root] == best_size && root < best)) {
      best_size = sizes_[root];
      best = root;
    }
  }
  std::fill(map.changed.begin(), map.changed.end(), 0);
  for (uint32_t i = 0; i < runs_.size(); ++i) {
    if (find(i) == best) SetBits(map.ChangedRow(runs_[i].row), runs_[i].start, runs_[i].end);
  }
  return static_cast<uint32_t>(best_size);
}

uint32_t CountChanged(const ChangeMap& map) {
  return CountBits(map.changed.data(), map.changed.size());
}

float ChangedCellShare(const ChangeMap& map) {
  std::vector<uint8_t> tested, changed;
  int32_t columns = 0, rows = 0;
  CellsOf(map.tested.data(), map.words_per_row, map.width, map.height, tested, columns, rows);
  CellsOf(map.changed.data(), map.words_per_row, map.width, map.height, changed, columns, rows);
  const auto tested_cells = std::count(tested.begin(), tested.end(), 1);
  if (tested_cells == 0) return 0.0f;
  // Changed pixels are tested ones, so their cells are tested cells.
  const auto changed_cells = std::count(changed.begin(), changed.end(), 1);
  return static_cast<float>(changed_cells) * 100.0f / static_cast<float>(tested_cells);
}

void AreaOfChanges(const ChangeMap& map, ChangedArea& area) {
  area = ChangedArea{};
  if (map.width <= 0 || map.height <= 0 || map.words_per_row == 0) return;
  CellsOf(map.changed.data(), map.words_per_row, map.width, map.height, area.cells, area.columns,
          area.rows);
  int32_t left = map.width, right = -1, top = map.height, bottom = -1;
  for (int32_t r = 0; r < map.height; ++r) {
    const uint64_t* row = map.ChangedRow(r);
    bool any = false;
    for (size_t i = 0; i < map.words_per_row; ++i) {
      if (row[i] == 0) continue;
      left = std::min(left, static_cast<int32_t>(i * 64 + std::countr_zero(row[i])));
      any = true;
      break;
    }
    if (!any) continue;
    for (size_t i = map.words_per_row; i-- > 0;) {
      if (row[i] == 0) continue;
      right = std::max(right, static_cast<int32_t>(i * 64 + 63 - std::countl_zero(row[i])));
      break;
    }
    const int32_t y = map.height - 1 - r;  // pictures run bottom row first
    top = std::min(top, y);
    bottom = std::max(bottom, y);
  }
  if (right >= 0) area.box = {left, top, right - left + 1, bottom - top + 1};
}

void FindChangedArea(const Picture& reference, const Picture& current, const Mask& mask,
                     int threshold, ChangedArea& area) {
  ChangeMap map;
  MapChangedPixels(reference, current, mask, threshold, map, false);
  AreaOfChanges(map, area);
}

}  // namespace korvane
