/*
 * Builds the snapshot of each camera's retention limits and folders from the program settings and
 * the camera table, and lists the video files still being written. RetentionLimitsOf reads camera
 * settings and is meant for the main thread. FilesInUse reads only the open-file list, under its
 * mutex, so any thread may call it.
 */
#include "core/retention.h"

#include <algorithm>
#include <mutex>

#include "core/camera_table.h"
#include "core/own_settings_file.h"
#include "core/program_state.h"

namespace korvane {

RetentionLimits RetentionLimitsOf(ProgramState& program, CameraTable& cameras) {
  RetentionLimits limits;
  limits.min_free_mb = program.settings.min_free_mb;
  cameras.ForEach([&](QZ_IPcamera& camera) {
    CameraRetention entry;
    entry.camera_id = OwnIdOf(program, camera);
    entry.number = camera.camera_id;
    entry.name = camera.GetShownName();
    entry.keep_days = camera.settings().keep_days;
    entry.keep_mb = camera.settings().keep_mb;
    // The four folders may resolve to the same path. For example, if picture and record folders
    // both resolve to one directory, folders gets that path only once.
    for (const std::string* folder :
         {&camera.settings().picture_folder, &camera.settings().record_folder,
          &camera.settings().capture_folder, &camera.settings().video_folder}) {
      std::string path = ResolveInProgramFolder(program, *folder);
      if (std::find(entry.folders.begin(), entry.folders.end(), path) == entry.folders.end()) {
        entry.folders.push_back(std::move(path));
      }
    }
    limits.cameras.push_back(std::move(entry));
  });
  return limits;
}

std::vector<std::string> FilesInUse(ProgramState& program) {
  std::vector<std::string> paths;
  std::lock_guard<std::mutex> guard(program.video_files_mutex);
  for (const std::string& open : program.video_files_open) {
    // An empty slot in video_files_open is skipped. The rest are resolved against the program
    // folder, giving the absolute paths the header promises.
    if (!open.empty()) paths.push_back(ResolveInProgramFolder(program, open));
  }
  return paths;
}

}  // namespace korvane
