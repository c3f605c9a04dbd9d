// Feeds arbitrary bytes to both settings loaders. Neither may crash, read out of bounds or
// allocate more than the input holds; and what a loader made of the bytes must survive a
// save and a second load unchanged.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/motion_detection.h"
#include "core/settings_files.h"
#include "tests/support/fakes.h"

namespace {

// Mask names in the input resolve here, away from the working folder. It holds one valid
// mask, "mask.bin", so that restoring detection is reached too.
const std::string& MaskFolder() {
  static const std::string folder = [] {
    char name[] = "/tmp/korvane-fuzz-settings-XXXXXX";
    const std::string made = std::string(mkdtemp(name) ? name : "/tmp") + "/";
    korvane::Mask mask;
    mask.width = 4;
    mask.height = 3;
    mask.bytes.assign(12, 1);
    (void)korvane::WriteMaskFile(made + "mask.bin", mask);
    return made;
  }();
  return folder;
}

void CheckCameras(std::string_view input) {
  korvane::testing::TestProgram first;
  first.program.program_folder = MaskFolder();
  korvane::ArchiveReader archive(input);
  const int count = korvane::ReadCameras(first.program, first.cameras, archive, 1920, 1080);
  if (count < 0 || count > korvane::CameraTable::kSlots || count != first.cameras.Count()) {
    std::abort();
  }
  const std::string saved = korvane::CamerasBytes(first.cameras);

  korvane::testing::TestProgram second;
  second.program.program_folder = MaskFolder();
  korvane::ArchiveReader again(saved);
  if (korvane::ReadCameras(second.program, second.cameras, again, 1920, 1080) != count ||
      !again.ok() || korvane::CamerasBytes(second.cameras) != saved) {
    std::abort();
  }
}

void CheckProgramSettings(std::string_view input) {
  korvane::testing::TestProgram first;
  korvane::ArchiveReader archive(input);
  korvane::ReadProgramSettings(first.program, archive);
  const auto& s = first.program.settings;
  if (s.mask_brush > 16 || s.mask_transparency < 0 || s.mask_transparency > 100) std::abort();
  const std::string saved =
      korvane::ProgramSettingsBytes(first.program, korvane::MainWindowShown::kNormal);
  korvane::testing::TestProgram second;
  korvane::ArchiveReader again(saved);
  if (saved.size() != 248 || !korvane::ReadProgramSettings(second.program, again) ||
      korvane::ProgramSettingsBytes(second.program, korvane::MainWindowShown::kNormal) != saved) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckProgramSettings(input);
  CheckCameras(input);
  return 0;
}
