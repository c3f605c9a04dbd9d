#pragma once
// The two settings files: korvan.cfg (program settings and main window layout, 248 bytes) and
// cameras.dat (every camera with its settings, window and run state, then "ende").
// Loading restores each camera's window, preview and detection; saving writes through a
// temporary file so an interrupted save leaves the old file as it was.
// Thread-safety: main thread only (the cameras and their windows are main-thread objects).

#include <functional>
#include <string>
#include <vector>

#include "core/archive.h"
#include "core/camera_settings.h"
#include "core/video_window_host.h"
#include "platform/status.h"

namespace korvane {

class CameraTable;
class ProgramState;

inline constexpr char kProgramSettingsFile[] = "korvan.cfg";
inline constexpr char kCamerasFile[] = "cameras.dat";

enum class MainWindowShown { kNormal, kMinimised };

// Both files are private (a new one is created 0600; an existing one keeps its mode) since
// cameras.dat holds the FTP password. A file that exists but could not be read when loading
// is reported through the Prompter and never saved over in that run.

// korvan.cfg. A minimised main window is saved with the rectangle 0, 0, 500, 250.
// A save that fails says why in its message (strerror's text, without the path).
Status SaveProgramSettings(const ProgramState& program, const std::string& path,
                           MainWindowShown shown = MainWindowShown::kNormal);
// Returns true when the whole layout was read. A missing file leaves every setting as it is;
// a file that ends early keeps the values read before its end.
bool LoadProgramSettings(ProgramState& program, const std::string& path);

// cameras.dat, cameras in slot order.
Status SaveCameras(CameraTable& cameras, const std::string& path);
// What starts a loaded camera's preview and detection, when the loader leaves that for later.
using CameraStarts = std::vector<std::function<void()>>;

// Creates one camera per record (at most 50 in all) and restores its window, preview and
// detection; detection only when its mask loads. A stored window position beyond the screen
// moves to 0. Returns the number of cameras created. With starts, preview and detection are
// not started but added there, so settings read later (korvane.json: the camera's id, its
// guards) are in place before the camera logs or tests anything.
int LoadCameras(ProgramState& program, CameraTable& cameras, const std::string& path,
                int screen_width, int screen_height, CameraStarts* starts = nullptr);

// One camera record of cameras.dat as stored: the settings plus what comes from the video
// window.
struct StoredCamera {
  CameraSettings settings;
  WindowRect window;
  bool window_caption = true;
};

// The records of cameras.dat as they are, without creating cameras or touching windows, masks
// or run state (korvane config edits these). At most 50, in file order; reading stops at the
// first marker that is not "Camera". A record cut short keeps the values of `blank` for what it
// lacks, and archive.ok() turns false.
std::vector<StoredCamera> ReadCameraRecords(ArchiveReader& archive,
                                            const StoredCamera& blank = StoredCamera{});
std::string CameraRecordsBytes(const std::vector<StoredCamera>& records);

// The same on bytes in memory (the file functions use these).
std::string ProgramSettingsBytes(const ProgramState& program, MainWindowShown shown);
bool ReadProgramSettings(ProgramState& program, ArchiveReader& archive);
std::string CamerasBytes(CameraTable& cameras);
int ReadCameras(ProgramState& program, CameraTable& cameras, ArchiveReader& archive,
                int screen_width, int screen_height, CameraStarts* starts = nullptr);

}  // namespace korvane
