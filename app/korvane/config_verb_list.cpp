// korvane config list: one line per camera.

#include <cstdio>

#include "app/korvane/config_mask.h"
#include "app/korvane/config_verb.h"
#include "core/camera.h"
#include "core/motion_detection.h"

namespace korvane::config {

namespace {

constexpr char kHelp[] =
    "Usage: korvane config list\n"
    "One line per camera: number, name, address (password masked), preview and detection\n"
    "state, and the mask size or \"no mask\".\n";

std::string MaskSummary(ConfigFolder& folder, const std::string& mask_file) {
  if (mask_file.empty()) return "no mask";
  Mask mask;
  if (!ReadMaskFile(folder.Path(mask_file), mask).ok())
    return "no mask (" + mask_file + " unreadable)";
  return "mask " + std::to_string(mask.width) + "x" + std::to_string(mask.height);
}

int List(const Command& command) {
  if (!command.args.empty()) return Usage("list takes no arguments", kHelp);
  ConfigFolder folder(command.folder);
  if (const Status opened = Open(folder, Access::kRead); !opened.ok()) return Fail(opened);
  if (folder.cameras().empty()) {
    std::printf("no cameras\n");
    return kDone;
  }
  int number = 0;
  for (const StoredCamera& record : folder.cameras()) {
    const CameraSettings& s = record.settings;
    const std::string name = s.camera_name.empty() ? "(no name)" : s.camera_name;
    std::printf("%d  %s  %s  preview %s  detection %s  %s\n", ++number, name.c_str(),
                MaskedAddress(s.camera_url).c_str(), s.preview_active ? "on" : "off",
                s.detection_active ? "on" : "off", MaskSummary(folder, s.mask_file).c_str());
  }
  return kDone;
}

}  // namespace

const Verb kListVerb = {"list", kHelp, &List};

}  // namespace korvane::config
