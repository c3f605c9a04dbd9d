// korvane config remove: deletes a camera.

#include <cstdio>

#include "app/korvane/config_verb.h"

namespace korvane::config {

namespace {

constexpr char kHelp[] =
    "Usage: korvane config remove N\n"
    "Deletes camera N; the cameras after it move up one number. Its mask, list and protocol\n"
    "files stay where they are.\n";

// Erases the record in memory and saves only cameras.dat; the files the record named are left in
// place. Erasing shifts every later camera down one index, so each of their numbers drops by one.
int Remove(const Command& command) {
  if (command.args.size() != 1) return Usage("remove takes one camera number", kHelp);
  ConfigFolder folder(command.folder);
  if (const Status opened = Open(folder, Access::kWrite); !opened.ok()) return Fail(opened);
  size_t index = 0;
  const Status number = CameraNumber(command.args[0], folder.cameras().size(), index);
  if (!number.ok()) return Fail(number);
  folder.cameras().erase(folder.cameras().begin() + static_cast<std::ptrdiff_t>(index));
  if (const Status saved = folder.Save(false, true); !saved.ok()) return FailUnchanged(saved);
  // index + 1 is the number the user gave, since CameraNumber turned it into a 0-based index.
  std::printf("removed camera %zu\n", index + 1);
  return kDone;
}

}  // namespace

const Verb kRemoveVerb = {"remove", kHelp, &Remove};

}  // namespace korvane::config
