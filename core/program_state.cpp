#include "core/program_state.h"

namespace korvane {

std::string ResolveInProgramFolder(const ProgramState& program, const std::string& name) {
  if (name.empty() || name[0] == '/') return name;
  return program.program_folder + name;
}

}  // namespace korvane
