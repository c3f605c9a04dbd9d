#pragma once
// Picture comparison inside a mask, and the mask file.
// Thread-safety: pure functions; callers hold the camera lock around camera pictures.

#include <cstdint>
#include <string>
#include <vector>

#include "core/mask.h"
#include "media/picture.h"
#include "platform/status.h"

namespace korvane {

// Percent of tested pixels that changed between reference and current; -1 when the pictures
// differ in format or size or the mask in size; 0 when no pixel is tested. A 24-bit pixel
// changed when the sum of its channel differences is at least 3 x threshold, a grey one when
// its index difference is at least threshold. With a difference picture (same size and format
// as current), changed pixels get the highlight (24 bits: colour with red in the low byte;
// grey: the highest index) and every other pixel is copied from current.
float ComparePictures(const Picture& reference, const Picture& current, const Mask& mask,
                      int threshold, Picture* difference, uint32_t colour);

// Which pixels changed in a comparison, one bit a pixel. Rows run bottom row first like the
// pictures, each in whole 64-bit words: pixel x of a row is bit x % 64 of word x / 64, and the
// bits past the width are 0. Buffers are kept from one comparison to the next.
struct ChangeMap {
  int32_t width = 0, height = 0;
  size_t words_per_row = 0;
  std::vector<uint64_t> changed;  // tested pixels that changed
  std::vector<uint64_t> tested;   // the mask's tested pixels
  uint32_t tested_count = 0;
  uint32_t changed_count = 0;  // as first compared, before any filter

  uint64_t* ChangedRow(int32_t row) { return changed.data() + words_per_row * row; }
  const uint64_t* ChangedRow(int32_t row) const { return changed.data() + words_per_row * row; }
  const uint64_t* TestedRow(int32_t row) const { return tested.data() + words_per_row * row; }
};

// The same comparison as ComparePictures (same threshold rule, same counts), kept as a map.
// False, with an empty map, when the pictures or the mask do not fit or memory runs out.
// Without with_tested only the changed pixels are mapped (tested stays empty, tested_count 0):
// all that the changed area needs.
bool MapChangedPixels(const Picture& reference, const Picture& current, const Mask& mask,
                      int threshold, ChangeMap& map, bool with_tested = true);

// Set bits in count words.
uint32_t CountBits(const uint64_t* words, size_t count);

// The difference picture of a map: current with the map's changed pixels in the highlight, as
// ComparePictures paints it. REQUIRES: map made from current (same size).
void PaintChangeMap(const Picture& current, const ChangeMap& map, uint32_t colour,
                    Picture& difference);

// The mask file: int32 width, int32 height, then width x height bytes top row first.
// A short, negative, oversized or mismatched file is no mask (a failure without errno; mask
// untouched); a file that cannot be read fails as ReadWholeFile does.
Status ReadMaskFile(const std::string& path, Mask& mask);
// Written through a temporary file renamed into place; an invalid mask fails with EINVAL.
Status WriteMaskFile(const std::string& path, const Mask& mask);
// Reverses the row order (file order <-> picture order).
void FlipMaskRows(Mask& mask);
// Removes a mask file that is being replaced, but only one that lies directly in folder (after
// following symlinks) and reads as a mask: a mask name pointing elsewhere, set by hand or by
// someone's export, must never make Korvane delete another file. False, with note saying why,
// when the file is left alone; true when removed or already gone.
bool RemoveOldMaskFile(const std::string& folder, const std::string& path, std::string& note);
// "mask_id%d_%02d-%02d-%02d.bin" of a camera number and a time of day.
std::string MaskFileName(int camera_id, int hour, int minute, int second);

}  // namespace korvane
