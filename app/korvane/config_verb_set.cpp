// korvane config set: changes fields of a camera or the program settings.

#include "app/korvane/config_verb.h"

namespace korvane::config {

namespace {

constexpr char kHelp[] =
    "Usage: korvane config set N NAME=VALUE ...\n"
    "       korvane config set --program NAME=VALUE ...\n"
    "Changes fields of camera N (or program settings). Values are checked as the settings\n"
    "pages check them: flags take 0/1, on/off, yes/no, true/false; numbers are whole numbers\n"
    "(0x for hexadecimal) and get the page's rule (absolute value, limits); choices take their\n"
    "listed codes. Setting camera_url also sets picture_name from it. 'korvane config fields'\n"
    "lists every field. Either every value is taken or none.\n"
    "Example: korvane config set 1 detection_active=1 action_protocol=1 action_picture=1\n";

// Works on a copy. AssignProgram or AssignCamera change the copy and collect errors and notes.
// Only when one returns true is the copy written back and the one matching file saved, so a single
// bad value leaves memory and disk unchanged.
int Set(const Command& command) {
  if (command.args.size() < 2) return Usage("set needs a camera number and NAME=VALUE", kHelp);
  ConfigFolder folder(command.folder);
  if (const Status opened = Open(folder, Access::kWrite); !opened.ok()) return Fail(opened);
  const std::vector<std::string> assignments(command.args.begin() + 1, command.args.end());
  std::vector<std::string> notes, errors;
  // "--program" in first place picks the program settings; otherwise args[0] must be a camera
  // number.
  if (command.args[0] == "--program") {
    ProgramSettings changed = folder.program();
    if (!AssignProgram(changed, assignments, notes, errors)) return FailAll(errors);
    folder.program() = changed;
    // Only korvan.cfg is saved here; the camera branch saves cameras.dat alone.
    if (const Status saved = folder.Save(true, false); !saved.ok()) return FailUnchanged(saved);
  } else {
    size_t index = 0;
    const Status number = CameraNumber(command.args[0], folder.cameras().size(), index);
    if (!number.ok()) return Fail(number);
    StoredCamera changed = folder.cameras()[index];
    if (!AssignCamera(changed, assignments, notes, errors)) return FailAll(errors);
    folder.cameras()[index] = changed;
    if (const Status saved = folder.Save(false, true); !saved.ok()) return FailUnchanged(saved);
  }
  // Notes are printed only once the save has succeeded.
  PrintNotes(notes);
  return kDone;
}

}  // namespace

const Verb kSetVerb = {"set", kHelp, &Set};

}  // namespace korvane::config
