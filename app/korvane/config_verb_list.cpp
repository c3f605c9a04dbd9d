// korvane config list: one line per camera.

#include <cstdio>

#include "app/korvane/config_mask.h"
#include "app/korvane/config_verb.h"
#include "core/camera.h"
#include "core/motion_detection.h"

namespace korvane::config {

namespace {

constexpr char kHelp[] =
    "Usage: korvane config list [--secrets]\n"
    "One line per camera: number, name, address, preview and detection state, and the mask\n"
    "size or \"no mask\". The user and password in addresses, and secrets in their queries,\n"
    "are shown as *** unless --secrets is given.\n";

// Reads the mask file only to report its size. A named file that cannot be read shows as "no mask"
// with its name, so one bad file does not stop the list.
std::string MaskSummary(ConfigFolder& folder, const std::string& mask_file) {
  if (mask_file.empty()) return "no mask";
  Mask mask;
  if (!ReadMaskFile(folder.Path(mask_file), mask).ok())
    return "no mask (" + mask_file + " unreadable)";
  return "mask " + std::to_string(mask.width) + "x" + std::to_string(mask.height);
}

int List(const Command& command) {
  // --secrets is the only argument taken, and only on its own; anything else, or --secrets with
  // more, gives the usage text.
  const bool secrets = command.args.size() == 1 && command.args[0] == "--secrets";
  if (!command.args.empty() && !secrets) return Usage("list takes only --secrets", kHelp);
  const auto shown = [secrets](const std::string& text) {
    return secrets ? text : HideCredentials(text);
  };
  ConfigFolder folder(command.folder);
  if (const Status opened = Open(folder, Access::kRead); !opened.ok()) return Fail(opened);
  if (folder.cameras().empty()) {
    std::printf("no cameras\n");
    return kDone;
  }
  // Cameras are numbered from 1 in stored order, the same index + 1 that the other verbs take and
  // print.
  int number = 0;
  for (const StoredCamera& record : folder.cameras()) {
    const CameraSettings& s = record.settings;
    // The name also goes through HideCredentials unless --secrets is given, as the address does,
    // since a name may hold an address.
    const std::string name = s.camera_name.empty() ? "(no name)" : shown(s.camera_name);
    std::printf("%d  %s  %s  preview %s  detection %s  %s\n", ++number, name.c_str(),
                shown(s.camera_url).c_str(), s.preview_active ? "on" : "off",
                s.detection_active ? "on" : "off", MaskSummary(folder, s.mask_file).c_str());
  }
  return kDone;
}

}  // namespace

const Verb kListVerb = {"list", kHelp, &List};

}  // namespace korvane::config
