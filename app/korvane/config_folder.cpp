/*
 * Loads korvan.cfg, cameras.dat and korvane.json of one program folder into an Application and a
 * list of camera records, keeping for each file whether it existed and its original bytes. Load
 * reads the program file first, because blank camera records take their window caption from it,
 * and the own-settings file is applied over both after that. Save writes the chosen files in a
 * fixed order and uses the kept originals to undo the writes already done when a later one fails.
 * Problems that do not stop a command are collected as warnings instead of errors.
 */
#include "app/korvane/config_folder.h"

#include <filesystem>
#include <system_error>

#include "core/archive.h"
#include "core/own_settings_file.h"
#include "core/settings_files.h"

namespace korvane {

namespace {

// Only the clock is set; every other member of Services keeps its default.
Services ClockOnly(Clock* clock) {
  Services services;
  services.clock = clock;
  return services;
}

// With an error_code, a working folder that cannot be found gives an empty string instead of an
// exception.
std::string WorkingFolder() {
  std::error_code error;
  return std::filesystem::current_path(error).string();
}

// Reads path when it exists: fails only when it exists and cannot be read.
Status ReadIfPresent(const std::string& path, bool& existed, std::string& bytes) {
  // A path whose status cannot be read counts as missing here, so it is not read and gives no
  // error.
  std::error_code status_error;
  existed = std::filesystem::exists(path, status_error);
  if (!existed) return Status::Ok();
  const Status read = ReadWholeFile(path, bytes);
  if (read.ok()) return read;
  return Status::Error("cannot read " + read.message());
}

}  // namespace

// services_ is built from &clock_ and app_ from services_; this depends on clock_ and services_
// being declared before app_, since members are initialised in declaration order.
ConfigFolder::ConfigFolder(const std::string& folder)
    : services_(ClockOnly(&clock_)), app_(services_, folder.empty() ? WorkingFolder() : folder) {}

bool ConfigFolder::Lock() { return app_.AcquireInstanceLock(); }

Status ConfigFolder::Load() {
  const std::string program_path = app_.SettingsPath(kProgramSettingsFile);
  Status read = ReadIfPresent(program_path, program_original_.existed, program_original_.bytes);
  if (!read.ok()) return read;
  // A short korvan.cfg is no error: ReadProgramSettings returns false and a warning is added, and
  // Load goes on.
  if (program_original_.existed) {
    ArchiveReader archive(program_original_.bytes);
    if (!ReadProgramSettings(app_.program(), archive)) {
      warnings_.push_back(std::string(kProgramSettingsFile) +
                          " ends early; the settings after its end have their defaults");
    }
  }

  const std::string cameras_path = app_.SettingsPath(kCamerasFile);
  read = ReadIfPresent(cameras_path, cameras_original_.existed, cameras_original_.bytes);
  if (!read.ok()) return read;
  if (cameras_original_.existed) {
    // Every record starts from this blank, so its window caption is the new-window caption of the
    // korvan.cfg just read.
    StoredCamera blank;
    blank.window_caption = program().new_window_caption;
    ArchiveReader archive(cameras_original_.bytes);
    cameras_ = ReadCameraRecords(archive, blank);
    // The reader's state after all records tells whether the file ended early; the records already
    // read are kept.
    if (!archive.ok()) {
      warnings_.push_back(std::string(kCamerasFile) +
                          " ends early; its last camera keeps defaults for what is missing");
    }
  }

  const std::string own_path = app_.SettingsPath(kOwnSettingsFile);
  read = ReadIfPresent(own_path, own_original_.existed, own_original_.bytes);
  if (!read.ok()) return read;
  if (own_original_.existed) {
    std::vector<std::string> problems;
    // ReadOwnSettings works on the program settings and records already loaded; false means the
    // file is refused, and its first problem becomes the reason every later Save gives.
    if (!ReadOwnSettings(own_original_.bytes, program(), cameras_, app_.program().own_extra,
                         problems)) {
      own_refused_ = own_path + " is not applied and not written over: " + problems.front();
    }
    // Every problem, the refusing one included, is also passed on as a warning.
    for (const std::string& problem : problems) {
      warnings_.push_back(std::string(kOwnSettingsFile) + ": " + problem);
    }
  }
  return Status::Ok();
}

StoredCamera ConfigFolder::NewCamera(int number) {
  // The engine's own new camera, so defaults and file names are those of the desktop's.
  app_.program().camera_counter = number - 1;
  StoredCamera record;
  record.window_caption = program().new_window_caption;
  std::shared_ptr<QZ_IPcamera> camera = app_.cameras().CreateCamera();
  // When creation fails, the record keeps default settings with only the caption set; a created
  // camera is deleted at once, so the engine keeps no extra camera.
  if (camera) {
    record.settings = camera->settings();
    app_.cameras().DeleteCamera(camera);
  }
  return record;
}

Status ConfigFolder::Save(bool program_file, bool cameras_file) {
  struct Write {
    std::string path;
    std::string bytes;
    const Original* original;
  };
  std::vector<Write> writes;
  // A refused korvane.json blocks every write, including Save(false, false), so no file is
  // changed.
  if (!own_refused_.empty()) return Status::Error(own_refused_);
  if (program_file) {
    writes.push_back({app_.SettingsPath(kProgramSettingsFile),
                      ProgramSettingsBytes(app_.program(), MainWindowShown::kNormal),
                      &program_original_});
  }
  if (cameras_file) {
    writes.push_back(
        {app_.SettingsPath(kCamerasFile), CameraRecordsBytes(cameras_), &cameras_original_});
  }
  if (program_file || cameras_file) {
    // korvane.json is written whenever either other file is, after GiveOwnIds has run on the
    // current camera list.
    GiveOwnIds(cameras_, app_.program().own_extra);
    writes.push_back({app_.SettingsPath(kOwnSettingsFile),
                      OwnSettingsBytes(program(), cameras_, app_.program().own_extra),
                      &own_original_});
  }
  // Writes happen in the order pushed: korvan.cfg, then cameras.dat, then korvane.json.
  for (size_t i = 0; i < writes.size(); ++i) {
    // cameras.dat holds passwords; the other files are made the same way so no new file is
    // readable by others.
    const Status written = ReplaceFile(writes[i].path, writes[i].bytes, NewFileMode::kPrivate);
    if (written.ok()) continue;
    // Undo only the writes before the failed one: a file that existed gets its original bytes
    // back, and one this Save created is removed. Example: if cameras.dat fails after korvan.cfg
    // was written, only korvan.cfg is restored.
    for (size_t k = 0; k < i; ++k) {
      if (writes[k].original->existed) {
        // Best effort: the failure above is what gets reported.
        (void)ReplaceFile(writes[k].path, writes[k].original->bytes, NewFileMode::kPrivate);
      } else {
        std::error_code ignored;
        std::filesystem::remove(writes[k].path, ignored);
      }
    }
    return Status::Error("cannot write " + written.message());
  }
  return Status::Ok();
}

std::string ConfigFolder::Path(const std::string& name) {
  return ResolveInProgramFolder(app_.program(), name);
}

}  // namespace korvane
