#pragma once
// korvane.json: Korvane's own settings (the `own` fields of the record tables) of the program
// and of each camera, beside korvan.cfg and cameras.dat, which stay byte for byte as they are.
// Each camera's entry carries the camera's own_id, address and name; loading gives an entry to
// the camera with the same address and name (the n-th such entry to the n-th such camera), so
// deleting, re-ordering or adding cameras never hands one camera another's settings. Entries
// that fit no camera are reported, not applied, and written back as they were, so settings of
// a camera that cameras.dat lost (changed by another program) are not lost too. A file that is
// no korvane.json is reported, applied not at all and not saved over in that run.
// Thread-safety: none; the program's copy is main-thread data.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/program_state.h"
#include "core/settings_files.h"

namespace korvane {

class CameraTable;
class QZ_camera0;

inline constexpr char kOwnSettingsFile[] = "korvane.json";

// Applies bytes to program and cameras (in slot order). Fields missing from an entry keep their
// defaults; a value of the wrong type or out of range keeps the default and is reported.
// Returns false when nothing could be applied (no JSON, not this layout); problems then says
// why. Cameras without an entry keep own_id 0 (GiveOwnIds numbers them).
bool ReadOwnSettings(std::string_view bytes, ProgramSettings& program,
                     std::vector<StoredCamera>& cameras, OwnSettingsExtra& extra,
                     std::vector<std::string>& problems);
// Gives every camera whose own_id is 0 the next free id.
void GiveOwnIds(std::vector<StoredCamera>& cameras, OwnSettingsExtra& extra);
std::string OwnSettingsBytes(const ProgramSettings& program,
                             const std::vector<StoredCamera>& cameras,
                             const OwnSettingsExtra& extra);

// The file for the running program. A missing file leaves every default. Problems go to the
// Prompter in one message; an unreadable or foreign file is marked so saving leaves it alone.
void LoadOwnSettings(ProgramState& program, CameraTable& cameras, const std::string& path);
// Gives ids to new cameras, then writes like the binary files (private, temporary + rename)
// and fails as they do.
Status SaveOwnSettings(ProgramState& program, CameraTable& cameras, const std::string& path);
// The id of a camera, given now when it has none (main thread).
uint32_t OwnIdOf(ProgramState& program, QZ_camera0& camera);

}  // namespace korvane
