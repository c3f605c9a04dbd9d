#pragma once
// The JSON document of korvane config export, read back: program settings and camera records
// with every value checked as `set` checks it. Holds no files, so a fuzzer can drive it.
// Thread-safety: pure functions.

#include <functional>
#include <string>
#include <vector>

#include "core/record_fields.h"

namespace korvane {

// The key that marks a configuration export and its layout.
inline constexpr char kConfigFormatKey[] = "korvane_config";
inline constexpr int kConfigFormatVersion = 1;

// An import document is refused unread past this; fifty cameras with every text at its
// longest fit well within it.
inline constexpr size_t kMaxImportBytes = 16 * 1024 * 1024;

struct ImportedConfig {
  ProgramSettings program;  // what the document leaves out has the defaults of a first start
  std::vector<StoredCamera> cameras;
  std::vector<std::string> notes;   // values stored otherwise than typed
  std::vector<std::string> errors;  // any error: nothing may be taken
};

// new_camera(number, program): the record of a new camera numbered `number` (from 1) under
// those program settings, whose fields the document then overrides.
using NewCameraRecord = std::function<StoredCamera(int number, const ProgramSettings& program)>;

// Reads text (at most kMaxImportBytes; the caller checks) as an export; source names it in
// messages.
ImportedConfig ParseConfigImport(const std::string& text, const std::string& source,
                                 const NewCameraRecord& new_camera);

}  // namespace korvane
