/*
 * Lays the video windows of previewing cameras out in a grid and puts them back again. Combine
 * records each such camera's window, rectangle and band flag in table_ by slot, works out one cell
 * size, publishes it in the program state and moves every recorded window into its cell. Release
 * reads the same table to restore each window and then empties it. Both test and flip the combined
 * flag in the settings first, so a second call does nothing.
 */
#include "ui/video_window_arrangement.h"

#include <algorithm>

#include "core/program_state.h"
#include "ui/video_window.h"

namespace korvane {

VideoWindowArrangement::VideoWindowArrangement(ProgramState& program, CameraTable& cameras)
    : program_(program), cameras_(cameras) {}

bool VideoWindowArrangement::IsCombined() const { return program_.settings.windows_combined; }

void VideoWindowArrangement::Combine(const QRect& available) {
  ProgramSettings& settings = program_.settings;
  if (settings.windows_combined) return;
  settings.windows_combined = true;

  int count = 0;
  for (int slot = 0; slot < CameraTable::kSlots; ++slot) {
    Entry& entry = table_[slot];
    // Every slot is reset first, so an entry from an earlier combine never survives; count feeds
    // the share-out of mode 2.
    entry = Entry{};
    std::shared_ptr<QZ_IPcamera> camera = cameras_.Slot(slot);
    if (!camera || !camera->IsPreviewActive() || !camera->video_window) continue;
    entry.camera = camera;
    entry.host = camera->video_window.get();
    entry.saved = entry.host->GetRect();
    entry.saved_caption = entry.host->HasCaption();
    ++count;
  }

  const bool caption = settings.combine_caption;
  const int per_row = std::max(1, settings.combine_per_row);
  int cell_width = 0, cell_height = 0;
  int placed = 0;
  for (const Entry& entry : table_) {
    if (entry.host == nullptr) continue;
    // The cell size is worked out once, from the first recorded window, and shared by all cells.
    if (placed == 0) {
      if (settings.combine_mode == 0) {
        const WindowRect first = entry.saved;
        cell_width = first.width;
        cell_height = first.height;
        // Keeps the picture height when the band is added or dropped: a saved 320 x 258 window
        // with a band becomes a 240 high cell without one.
        if (caption && !entry.saved_caption) cell_height += kVideoCaptionHeight;
        if (!caption && entry.saved_caption) cell_height -= kVideoCaptionHeight;
      } else if (settings.combine_mode == 1) {
        cell_width = settings.combine_width;
        cell_height = settings.combine_height;
      } else {
        // Example: 5 windows, 3 per row, 1200 x 900 available gives 400 wide cells, 2 rows and 450
        // high cells.
        cell_width = available.width() / (count == 1 ? 1 : per_row);
        const int rows = count / per_row + (count % per_row != 0 ? 1 : 0);
        cell_height = available.height() / rows;
      }
      // Published before the windows take their cells: a window's size follows it from here.
      program_.combined_width = cell_width;
      program_.combined_height = cell_height - (caption ? kVideoCaptionHeight : 0);
    }
    // With 3 per row, the fifth window (placed 4) goes to column 1, row 1.
    const int x = available.x() + (placed % per_row) * cell_width;
    const int y = available.y() + (placed / per_row) * cell_height;
    entry.host->SetCaption(caption);
    entry.host->MoveResize(WindowRect{x, y, cell_width, cell_height});
    ++placed;
  }
}

void VideoWindowArrangement::Release() {
  if (!program_.settings.windows_combined) return;
  program_.settings.windows_combined = false;
  program_.combined_width = 0;
  program_.combined_height = 0;
  for (Entry& entry : table_) {
    std::shared_ptr<QZ_IPcamera> camera = entry.camera.lock();
    // A deleted camera's window is gone, even when a worker still holds the camera.
    if (camera && entry.host != nullptr && camera->video_window.get() == entry.host) {
      entry.host->MoveResize(entry.saved);
      entry.host->SetCaption(entry.saved_caption);
      // A full-screen window keeps its size; others are resized from the camera's picture size.
      if (!entry.host->IsFullScreen()) {
        int width = 0, height = 0;
        camera->GetPictureSize(width, height);
        entry.host->ApplySize(width, height);
      }
    }
    entry = Entry{};
  }
}

void VideoWindowArrangement::CombineSaved(const QRect& available) {
  if (!program_.settings.windows_combined) return;
  // Cleared so that Combine, which returns early when combined, runs again.
  program_.settings.windows_combined = false;
  Combine(available);
}

void ApplyVideoWindowTopmost(ProgramState& program, CameraTable& cameras) {
  const bool topmost = program.settings.windows_topmost;
  cameras.ForEach([topmost](QZ_IPcamera& camera) {
    if (topmost) {
      camera.SetTopmost();
    } else {
      camera.ClearTopmost();
    }
  });
}

}  // namespace korvane
