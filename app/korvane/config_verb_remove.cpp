// korvane config remove: deletes a camera.

#include <cstdio>

#include "app/korvane/config_verb.h"

namespace korvane::config {

namespace {

constexpr char kHelp[] =
    "Usage: korvane config remove N\n"
    "Deletes camera N; the cameras after it move up one number. Its mask, list and protocol\n"
    "files stay where they are.\n";

int Remove(const Command& command) {
  if (command.args.size() != 1) return Usage("remove takes one camera number", kHelp);
  ConfigFolder folder(command.folder);
  std::string error;
  if (!Open(folder, Access::kWrite, error)) return Fail(error);
  size_t index = 0;
  if (!CameraNumber(command.args[0], folder.cameras().size(), index, error)) return Fail(error);
  folder.cameras().erase(folder.cameras().begin() + static_cast<std::ptrdiff_t>(index));
  if (!folder.Save(false, true, error)) return Fail(error + "; nothing was changed");
  std::printf("removed camera %zu\n", index + 1);
  return kDone;
}

}  // namespace

const Verb kRemoveVerb = {"remove", kHelp, &Remove};

}  // namespace korvane::config
