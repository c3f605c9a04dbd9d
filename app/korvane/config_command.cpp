/*
 * Splits the words after "config" into a Command (folder, help flag, verb and the remaining
 * arguments), then hands it to one of nine verb objects found by name, each with its own help text
 * and run function. A parse error or an unknown verb goes through Usage with the general help, and
 * an unknown verb is answered with the two closest verb names. With no verb at all, --help prints
 * the general help to stdout and succeeds, while an empty command prints it to stderr as wrong
 * usage. The folder is checked here, before any verb's run is called.
 */
#include "app/korvane/config_command.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>

#include "app/korvane/config_values.h"
#include "app/korvane/config_verb.h"

namespace korvane {

namespace {

using config::Command;
using config::kDone;
using config::kUsage;
using config::Usage;

const char kGeneralHelp[] =
    "Usage: korvane config [--folder DIR] VERB [ARGUMENTS]\n"
    "Reads and edits the settings files korvan.cfg and cameras.dat of the program folder (the\n"
    "working folder, or DIR). Cameras are numbered 1, 2, 3 ... in file order, as Korvane numbers\n"
    "them at start-up. Writing is refused while Korvane runs in the folder; a command that fails\n"
    "changes no file.\n"
    "\n"
    "Verbs:\n"
    "  list                          one line per camera\n"
    "  show N | show --program       every field of camera N or of the program settings\n"
    "  fields [--program]            every field name and the values it takes\n"
    "  add URL [NAME=VALUE ...]      a new camera with all defaults, then the values given\n"
    "  set N NAME=VALUE ...          change fields of camera N\n"
    "  set --program NAME=VALUE ...  change program settings\n"
    "  remove N                      delete camera N (its mask and list files stay)\n"
    "  export [FILE]                 the whole configuration as JSON (standard output: no FILE)\n"
    "  import FILE                   replace both settings files by a JSON export ('-': stdin)\n"
    "  mask N IMAGE | --all          the mask of camera N from an image, or the whole picture\n"
    "  mask N --export FILE.png      the mask of camera N as an image\n"
    "\n"
    "'korvane config VERB --help' tells more about one verb.\n";

// Splits off --folder and --help wherever they stand; the first other word is the verb.
Status ParseCommand(const std::vector<std::string>& args, Command& command) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--folder") {
      // A trailing --folder with nothing after it is refused instead of being left empty, because
      // an empty folder stands for the working folder.
      if (i + 1 >= args.size()) return Status::Error("--folder needs a folder");
      command.folder = args[++i];
    } else if (arg.rfind("--folder=", 0) == 0) {
      // substr(9) drops the nine characters of "--folder=", so "--folder=x" gives "x"; "--folder="
      // alone leaves the folder empty and skips the check below.
      command.folder = arg.substr(9);
    } else if (arg == "--help" || arg == "-h") {
      command.help = true;
    } else if (command.verb.empty()) {
      // Only the first other word is the verb; every later word goes to the verb's arguments in
      // order, and --folder or --help after the verb are still taken out.
      command.verb = arg;
    } else {
      command.args.push_back(arg);
    }
  }
  if (!command.folder.empty()) {
    std::error_code status;
    // With an error_code, is_directory does not throw; a missing path and one whose status cannot
    // be read both count as no folder.
    if (!std::filesystem::is_directory(command.folder, status)) {
      return Status::Error("no folder " + command.folder);
    }
  }
  return Status::Ok();
}

}  // namespace

int RunConfigCommand(const std::vector<std::string>& args) {
  Command command;
  if (const Status parsed = ParseCommand(args, command); !parsed.ok()) {
    return Usage(parsed.message(), kGeneralHelp);
  }
  // No verb: --help alone is a request for the general help and ends with kDone, while an empty
  // command is wrong usage.
  if (command.verb.empty()) {
    std::fputs(kGeneralHelp, command.help ? stdout : stderr);
    return command.help ? kDone : kUsage;
  }
  // By name, so the closest names below come in the same order whatever the list's order.
  static const std::map<std::string, const config::Verb*> verbs = [] {
    std::map<std::string, const config::Verb*> by_name;
    for (const config::Verb* verb :
         {&config::kListVerb, &config::kShowVerb, &config::kFieldsVerb, &config::kAddVerb,
          &config::kSetVerb, &config::kRemoveVerb, &config::kExportVerb, &config::kImportVerb,
          &config::kMaskVerb}) {
      // Keyed by each verb's own name field; two verbs with one name would leave only the later
      // one in the map.
      by_name[verb->name] = verb;
    }
    return by_name;
  }();
  const auto verb = verbs.find(command.verb);
  if (verb == verbs.end()) {
    std::vector<std::string> names;
    for (const auto& [name, run] : verbs) names.push_back(name);
    // Shortened keeps a very long unknown word from filling the message, and at most two
    // suggestions are asked for.
    return Usage("unknown verb '" + Shortened(command.verb) +
                     "'; closest: " + JoinNames(ClosestNames(command.verb, names, 2)),
                 kGeneralHelp);
  }
  // Help for a known verb goes to stdout and runs nothing, even when arguments follow it.
  if (command.help) {
    std::fputs(verb->second->help, stdout);
    return kDone;
  }
  return verb->second->run(command);
}

}  // namespace korvane
