// korvane config add: a new camera.

#include <cstdio>

#include "app/korvane/config_verb.h"
#include "core/camera.h"
#include "core/camera_address.h"
#include "core/camera_table.h"
#include "core/record_fields.h"

namespace korvane::config {

namespace {

constexpr char kHelp[] =
    "Usage: korvane config add URL [NAME=VALUE ...]\n"
    "Adds a camera that fetches its pictures from URL, with every default of a new camera, then\n"
    "sets the fields given (as 'set' does). At most 50 cameras.\n"
    "Example: korvane config add http://10.0.0.5/snap.jpg camera_name=Door use_camera_name=1\n";

int Add(const Command& command) {
  if (command.args.empty()) return Usage("add needs the camera's address", kHelp);
  const std::string& url = command.args[0];
  const size_t equals = url.find('=');
  if (url.empty() ||
      (equals != std::string::npos && FindField(CameraFields(), url.substr(0, equals)))) {
    return Usage("add needs the camera's address first, then NAME=VALUE", kHelp);
  }
  ConfigFolder folder(command.folder);
  if (const Status opened = Open(folder, Access::kWrite); !opened.ok()) return Fail(opened);
  if (folder.cameras().size() >= static_cast<size_t>(CameraTable::kSlots)) {
    return Fail("all " + std::to_string(CameraTable::kSlots) + " cameras are in use");
  }
  // The new camera is numbered one past the last, matching its place after push_back.
  const int number = static_cast<int>(folder.cameras().size()) + 1;
  StoredCamera record = folder.NewCamera(number);
  record.settings.camera_url = url;
  // The picture name is set from the URL before the assignments, and a camera_url among them sets
  // it again.
  NameAfterAddress(record.settings);
  std::vector<std::string> notes, errors;
  // The assignments work on a local copy, so on any error the folder's list is left as it was.
  if (!AssignCamera(record, {command.args.begin() + 1, command.args.end()}, notes, errors)) {
    return FailAll(errors);
  }
  folder.cameras().push_back(record);
  if (const Status saved = folder.Save(false, true); !saved.ok()) return FailUnchanged(saved);
  // Notes are printed only once the save has succeeded.
  PrintNotes(notes);
  std::printf("added camera %d\n", number);
  return kDone;
}

}  // namespace

const Verb kAddVerb = {"add", kHelp, &Add};

}  // namespace korvane::config
