/*
 * Resolves file names against the program folder and reports unreadable or refused files, each
 * only once per run.
 */
#include "core/program_state.h"

#include <cstdio>

#include "core/archive.h"
#include "core/prompter.h"

namespace korvane {

std::string ResolveInProgramFolder(const ProgramState& program, const std::string& name) {
  // Names starting with '/' and the empty name come back unchanged; program_folder already ends in
  // '/'.
  if (name.empty() || name[0] == '/') return name;
  return program.program_folder + name;
}

void ReportUnreadableFile(ProgramState& program, const std::string& path, int read_error) {
  // The path is recorded even when no prompter is set, so saving still leaves it alone.
  if (!program.unreadable_files.insert(path).second) return;
  if (program.services.prompter == nullptr) return;
  program.services.prompter->Ask(
      "Can't read a file !",
      path + " can't be read (" + ErrorText(read_error) +
          "); Korvane leaves it unchanged and will not save over it until it ends !",
      PromptIcon::kExclamation, PromptButtons::kOk);
}

void ReportRefusedFile(ProgramState& program, const std::string& why) {
  // Empty reasons are neither recorded nor printed.
  if (why.empty() || !program.refused_files.insert(why).second) return;
  std::fprintf(stderr, "korvane: %s\n", why.c_str());
}

bool IsUnreadableFile(const ProgramState& program, const std::string& path) {
  return program.unreadable_files.count(path) != 0;
}

}  // namespace korvane
