#pragma once
// What the verbs of korvane config share: the parsed command line, the exit statuses, messages
// on standard error, opening the program folder, camera numbers and NAME=VALUE assignments.
// Each verb lives in a config_verb_<name>.cpp of its own, its help text beside it.
// Thread-safety: main thread only (prints to standard output and error).

#include <cstddef>
#include <string>
#include <vector>

#include "app/korvane/config_folder.h"
#include "platform/status.h"

namespace korvane::config {

inline constexpr int kDone = 0;
inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;

// The parsed command line.
struct Command {
  std::string folder;
  std::string verb;
  std::vector<std::string> args;
  bool help = false;
};

// One verb: its name on the command line, its help (for --help and after wrong usage) and what
// runs it, returning the exit status.
struct Verb {
  const char* name;
  const char* help;
  int (*run)(const Command& command);
};

extern const Verb kListVerb, kShowVerb, kFieldsVerb, kAddVerb, kSetVerb, kRemoveVerb, kExportVerb,
    kImportVerb, kMaskVerb;

// "korvane config: text" on standard error.
void PrintError(const std::string& text);
// Prints text, or the failure's message; kFailed.
int Fail(const std::string& text);
int Fail(const Status& failure);
// Prints the failure's message and that nothing was changed; kFailed.
int FailUnchanged(const Status& failure);
// Prints text and then help; kUsage.
int Usage(const std::string& text, const char* help);
// "korvane config: note: ..." for each.
void PrintNotes(const std::vector<std::string>& notes);
// Prints every error and that nothing was changed; kFailed.
int FailAll(const std::vector<std::string>& errors);

// Apply NAME=VALUE assignments ("NAME=VALUE" split at its first "=") to a camera record or the
// program settings; every error is collected, notes say what was stored otherwise than typed.
// Setting a camera's address sets its picture name from it.
bool AssignCamera(StoredCamera& record, const std::vector<std::string>& assignments,
                  std::vector<std::string>& notes, std::vector<std::string>& errors);
bool AssignProgram(ProgramSettings& settings, const std::vector<std::string>& assignments,
                   std::vector<std::string>& notes, std::vector<std::string>& errors);

// Opens the folder for reading, or for writing with the instance lock held; warnings printed.
enum class Access { kRead, kWrite };
Status Open(ConfigFolder& folder, Access access);

// The camera number argument: 1 .. number of cameras, as an index.
Status CameraNumber(const std::string& text, size_t count, size_t& index);

}  // namespace korvane::config
