/*
 * Turns the text of a JSON export into program settings and camera records without touching any
 * file. The document is checked step by step: unknown top-level keys, a wrong layout number,
 * unknown fields and bad values each add an error, but parsing goes on, so one run reports every
 * problem. Program settings are read before cameras, because each camera starts from the caller's
 * new_camera record built under those settings. Every value goes through SetFieldFromJson, and
 * values stored differently from how they were typed add a note.
 */
#include "app/korvane/config_import.h"

#include <nlohmann/json.hpp>

#include "app/korvane/config_values.h"
#include "core/camera.h"
#include "core/camera_address.h"
#include "core/camera_table.h"
#include "core/json_text.h"

namespace korvane {

namespace {

// Fills record from a JSON object of the export; false with errors (prefixed by where).
template <class Record>
bool RecordFromJson(std::span<const RecordField<Record>> fields, const nlohmann::json& object,
                    Record& record, const std::string& where,
                    std::string (*unknown)(const std::string&), std::vector<std::string>& notes,
                    std::vector<std::string>& errors) {
  // An entry that is not an object gives one error and sets no field.
  if (!object.is_object()) {
    errors.push_back(where + ": expected an object of fields");
    return false;
  }
  bool ok = true;
  for (const auto& [name, value] : object.items()) {
    const RecordField<Record>* field = FindField(fields, name);
    // An unknown name is reported and skipped; the remaining fields of the object are still tried.
    if (!field) {
      errors.push_back(where + ": " + unknown(name));
      ok = false;
      continue;
    }
    std::string note;
    if (const Status set = SetFieldFromJson(*field, record, value, note); !set.ok()) {
      errors.push_back(where + ": " + set.message());
      ok = false;
    } else if (!note.empty()) {
      notes.push_back(where + ": " + note);
    }
  }
  return ok;
}

}  // namespace

ImportedConfig ParseConfigImport(const std::string& text, const std::string& source,
                                 const NewCameraRecord& new_camera) {
  ImportedConfig imported;
  std::vector<std::string>& errors = imported.errors;
  nlohmann::json document;
  // The parser's own reason is passed on after the source name.
  if (std::string why; !ParseJsonText(text, document, why)) {
    errors.push_back(source + " is no JSON Korvane reads: " + why);
    return imported;
  }
  if (!document.is_object()) {
    errors.push_back(source + " holds no configuration object");
    return imported;
  }
  for (const auto& [key, value] : document.items()) {
    // Each unknown key gets its own error; parsing still goes on.
    if (key != kConfigFormatKey && key != "program" && key != "cameras") {
      errors.push_back("unknown key '" + Shortened(key) + "'; a configuration has " +
                       kConfigFormatKey + ", program and cameras");
    }
  }
  // A missing format key is accepted; a present one must equal kConfigFormatVersion, so 1 passes
  // while "1" or 2 give an error.
  if (document.contains(kConfigFormatKey) && document[kConfigFormatKey] != kConfigFormatVersion) {
    errors.push_back("this korvane reads configuration layout " +
                     std::to_string(kConfigFormatVersion) + " only");
  }
  // Must come before the cameras, since new_camera below reads imported.program.
  if (document.contains("program")) {
    RecordFromJson(ProgramFields(), document["program"], imported.program, "program",
                   &UnknownProgramField, imported.notes, errors);
  }
  if (document.contains("cameras")) {
    const nlohmann::json& list = document["cameras"];
    if (!list.is_array()) {
      errors.push_back("cameras: expected a list of cameras");
    } else if (list.size() > static_cast<size_t>(CameraTable::kSlots)) {
      errors.push_back("cameras: at most " + std::to_string(CameraTable::kSlots) + " cameras");
    } else {
      for (size_t i = 0; i < list.size(); ++i) {
        StoredCamera record = new_camera(static_cast<int>(i) + 1, imported.program);
        // Looked up before the fields are applied: only an entry that names picture_name keeps it
        // as given, and any other gets NameAfterAddress on its settings afterwards.
        const bool has_picture_name = list[i].is_object() && list[i].contains("picture_name");
        RecordFromJson(CameraFields(), list[i], record, "camera " + std::to_string(i + 1),
                       &UnknownCameraField, imported.notes, errors);
        if (!has_picture_name) NameAfterAddress(record.settings);
        // A camera with errors is still added; the non-empty errors list is what tells the caller
        // to take nothing.
        imported.cameras.push_back(record);
      }
    }
  }
  return imported;
}

}  // namespace korvane
