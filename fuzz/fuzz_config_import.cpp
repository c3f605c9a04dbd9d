// Any bytes as a configuration to import: read or refused with a reason, never a crash. Run
// with -timeout=2 (each input at most 2 s of CPU) and -max_len up to the import limit: a slow
// input is a finding too, since a hostile export once cost half a minute in the name search.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/korvane/config_import.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > korvane::kMaxImportBytes) return 0;  // refused unread by the command
  const std::string text(reinterpret_cast<const char*>(data), size);
  const korvane::ImportedConfig imported = korvane::ParseConfigImport(
      text, "input", [](int, const korvane::ProgramSettings&) { return korvane::StoredCamera{}; });
  // Every refusal says why; an accepted document holds what the table allows.
  if (imported.errors.empty() && imported.cameras.size() > 50) std::abort();
  for (const std::string& error : imported.errors) {
    if (error.empty() || error.size() > 4096) std::abort();  // messages never echo whole inputs
  }
  return 0;
}
