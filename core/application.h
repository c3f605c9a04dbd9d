#pragma once
// The program-wide side of start-up and shutdown, shared by the desktop program and the
// headless runner: the program folder, the single-instance lock, the load order of the two
// settings files, the heartbeat over all cameras and the orderly stop.
// Thread-safety: main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/camera_table.h"
#include "core/program_state.h"
#include "core/settings_files.h"

namespace korvane {

struct RetentionMessage;

class Application {
 public:
  // program_folder: the working folder at start-up; a trailing "/" is added when missing.
  Application(const Services& services, const std::string& program_folder);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // The exclusive lock on "korvane.lock" in the program folder; false, with failure saying
  // why, when another instance (or korvane config) in the same folder holds it, or when the
  // lock file cannot be opened (the program must not run unlocked).
  // held_elsewhere tells the two apart.
  bool AcquireInstanceLock(std::string* failure = nullptr, bool* held_elsewhere = nullptr);

  // korvan.cfg first, then cameras.dat (which restores preview and detection), then
  // korvane.json for Korvane's own settings. Missing files leave the defaults and no cameras; a
  // file that cannot be read is reported through the Prompter and is not saved over in this run.
  void LoadSettings(int screen_width, int screen_height);
  // A settings file that was not written, and why.
  struct SaveFailure {
    std::string file;
    std::string reason;
  };
  // "Save Settings": korvan.cfg, cameras.dat, korvane.json. Empty when all were written.
  std::vector<SaveFailure> SaveSettings(MainWindowShown shown = MainWindowShown::kNormal);

  // One heartbeat: every camera's Tick in slot order, then cameras whose failure limit was
  // reached are switched off.
  void TickAll();

  // Saves both files, stops detection, recordings and preview of every camera, and gives the
  // mail jobs under way kJobsAtQuitMs to end: each one left is kept in its outbox or logged as
  // dropped (program.servers). Does not wait for worker threads beyond that. Returns the files
  // that could not be saved.
  std::vector<SaveFailure> Quit(MainWindowShown shown = MainWindowShown::kNormal);
  static constexpr int kJobsAtQuitMs = 2000;

  ProgramState& program() { return program_; }
  CameraTable& cameras() { return cameras_; }
  std::string SettingsPath(const char* file) const { return program_.program_folder + file; }

  // Called by LoadSettings once the program settings are in and before the cameras start: the
  // program sets up its event log there.
  std::function<void(ProgramState&)> before_cameras;

  // Called for a camera switched off after its failures (the desktop clears its check box).
  std::function<void(QZ_IPcamera&)> on_switched_off;

  // Told each line retention has to say about a check that deleted files (the headless runner
  // prints it on standard error); its alerts go to the Prompter (once), and to the mail and
  // notification channels of the volume's first camera with health alerts (once a day).
  std::function<void(const std::string&)> on_retention_summary;
  // Called for a camera whose detection was started or stopped from outside (MQTT); the
  // desktop sets its check box to match.
  std::function<void(QZ_IPcamera&)> on_remote_detection;

  static constexpr int kHeartbeatMs = 50;

 private:
  void AlertDiskLow(const RetentionMessage& message);

  ProgramState program_;
  CameraTable cameras_;
  int lock_fd_ = -1;
  int ticks_ = 0;  // heartbeats, for the retention limits handed over once a second
};

}  // namespace korvane
