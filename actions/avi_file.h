#pragma once
// Korvane's AVI recorder of one camera (filled in with the video recording module).

namespace korvane {

class CAVIFile {
 public:
  CAVIFile();
  ~CAVIFile();
};

}  // namespace korvane
