#pragma once
// Combining the video windows of all previewing cameras into a grid of equal cells, and
// releasing them to the places and title bands they had before. The combined flag lives in the
// program settings (saved in korvan.cfg); the cell size is published in the program state, and
// every camera's window size follows it while combined.
// Thread-safety: GUI thread only.

#include <QRect>
#include <array>
#include <memory>

#include "core/camera_table.h"
#include "core/video_window_host.h"

namespace korvane {

class ProgramState;

class VideoWindowArrangement {
 public:
  VideoWindowArrangement(ProgramState& program, CameraTable& cameras);

  // Lays the windows of the previewing cameras out in slot order, per-row windows to a row,
  // from the top-left corner of `available` (the screen's available geometry), by the combine
  // mode: 0 the first window's size, 1 the user size, 2 the screen shared out. Nothing happens
  // when the windows are combined already.
  void Combine(const QRect& available);
  // Puts every combined window whose camera still exists back to its old rectangle and title
  // band. Nothing happens when the windows are not combined.
  void Release();
  // At start-up: windows saved as combined are combined again.
  void CombineSaved(const QRect& available);
  bool IsCombined() const;

 private:
  struct Entry {
    std::weak_ptr<QZ_IPcamera> camera;
    VideoWindowHost* host = nullptr;
    WindowRect saved;
    bool saved_caption = true;
  };

  ProgramState& program_;
  CameraTable& cameras_;
  std::array<Entry, CameraTable::kSlots> table_;
};

// Makes every camera's window topmost or ordinary by "show all video windows as topmost
// windows".
void ApplyVideoWindowTopmost(ProgramState& program, CameraTable& cameras);

}  // namespace korvane
