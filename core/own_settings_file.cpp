/*
 * Reads and writes the JSON file of the program's and cameras' own fields, using the record tables
 * to get, set and range-check each field. ReadOwnSettings works on copies and commits program,
 * cameras and extra only when the file is accepted. Each entry goes to the first untaken camera
 * whose address and name give the same Key. OwnSettingsExtra carries the highest id given, the ids
 * held and the entries that fit no camera from reading to writing. NextOwnId, GiveOwnIds and
 * OwnIdOf hand out ids from it. LoadOwnSettings and SaveOwnSettings tie all this to the live
 * CameraTable: they copy settings out and back in the slot order of ForEach.
 */
#include "core/own_settings_file.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "core/archive.h"
#include "core/camera.h"
#include "core/camera_table.h"
#include "core/field_integers.h"
#include "core/json_text.h"
#include "core/prompter.h"
#include "core/record_fields.h"

namespace korvane {

namespace {

using nlohmann::json;

// The key that marks the file and its layout; a newer layout is not guessed at.
constexpr char kLayoutKey[] = "korvane_settings";
// A file whose layout key holds any other integer is refused whole, before anything is applied.
constexpr int kLayout = 1;

// The field's ref selects the member through a variant. Text and decimals are read as they are;
// every other kind goes through LoadInteger.
template <class Record>
json FieldValue(const RecordField<Record>& field, Record& record) {
  const FieldRef ref = field.ref(record);
  if (field.kind == FieldKind::kText) return *std::get<std::string*>(ref);
  if (field.kind == FieldKind::kDecimal) return *std::get<double*>(ref);
  return LoadInteger(ref);
}

// Sets one field from its JSON value; false (field untouched) when the value does not fit.
template <class Record>
bool SetField(const RecordField<Record>& field, Record& record, const json& value) {
  const FieldRef ref = field.ref(record);
  if (field.kind == FieldKind::kText) {
    if (!value.is_string()) return false;
    *std::get<std::string*>(ref) = value.get<std::string>();
    return true;
  }
  if (field.kind == FieldKind::kDecimal) {
    // NaN fails both comparisons and is refused with the rest.
    if (!value.is_number()) return false;
    const double decimal = value.get<double>();
    // The range is inclusive: with min 0 and max 10, the value 10 is taken and 10.5 is refused.
    if (!(decimal >= static_cast<double>(field.min) && decimal <= static_cast<double>(field.max))) {
      return false;
    }
    *std::get<double*>(ref) = decimal;
    return true;
  }
  int64_t number = 0;
  // Only a flag takes true and false. For every kind, a JSON float such as 3.0 is not an integer
  // and is refused.
  if (value.is_boolean() && field.kind == FieldKind::kFlag) {
    number = value.get<bool>() ? 1 : 0;
  } else if (value.is_number_integer()) {
    number = value.get<int64_t>();
  } else {
    return false;
  }
  switch (field.kind) {
    case FieldKind::kFlag:
      if (number != 0 && number != 1) return false;
      break;
    case FieldKind::kChoice:
      if (std::none_of(field.choices.begin(), field.choices.end(),
                       [number](const FieldChoice& c) { return c.value == number; })) {
        return false;
      }
      break;
    case FieldKind::kColour:
      // A colour must fit in 24 bits; 0x1000000 is refused.
      if (number < 0 || number > 0xFFFFFF) return false;
      break;
    default:
      // The remaining integer kinds use the table's inclusive min and max.
      if (number < field.min || number > field.max) return false;
      break;
  }
  StoreInteger(ref, number);
  return true;
}

// The own fields of an object; keys in `skip` belong to the entry itself.
template <class Record>
void ReadFields(std::span<const RecordField<Record>> fields, const json& object, Record& record,
                const std::string& where, std::initializer_list<const char*> skip,
                std::vector<std::string>& problems) {
  for (const auto& [name, value] : object.items()) {
    const std::string& key_name = name;  // a lambda cannot capture a binding before C++20's fix
    if (std::any_of(skip.begin(), skip.end(),
                    [&key_name](const char* key) { return key_name == key; })) {
      continue;
    }
    // A field that exists but is not own belongs to the other settings files, so it is reported as
    // unknown here, like a misspelt key.
    const RecordField<Record>* field = FindField(fields, name);
    if (!field || !field->own) {
      problems.push_back(where + ": unknown setting '" + name + "' is ignored");
    } else if (!SetField(*field, record, value)) {
      problems.push_back(where + ": " + name + " = " + value.dump() +
                         " is not a value it takes; it keeps its default");
    }
  }
}

// The record is taken by copy because FieldValue reaches members through a non-const reference.
template <class Record>
json WriteFields(std::span<const RecordField<Record>> fields, Record record) {
  json object = json::object();
  for (const auto& field : fields) {
    if (field.own) object[field.name] = FieldValue(field, record);
  }
  return object;
}

// Names are 8-bit text in cameras.dat: bytes that are no UTF-8 are written replaced, on both
// sides of a match alike (see Key).
std::string Dump(const json& value) {
  // This writes with a two-space indent and no ASCII escaping. Bytes that are not UTF-8 are
  // replaced instead of making dump throw.
  return value.dump(2, ' ', false, json::error_handler_t::replace);
}

// An address and name as JSON holds them, for matching (the replacement of bytes that are no
// UTF-8 happens on both sides alike).
std::string Key(const std::string& url, const std::string& name) {
  // Entries read back from the file already hold the replaced text. The camera's raw bytes are
  // dumped the same way here, so the two compare equal.
  return json::array({url, name}).dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

bool ReadOwnSettings(std::string_view bytes, ProgramSettings& program,
                     std::vector<StoredCamera>& cameras, OwnSettingsExtra& extra,
                     std::vector<std::string>& problems) {
  json document;
  if (std::string why; !ParseJsonText(bytes, document, why)) {
    problems.push_back("it is no JSON Korvane reads (" + why + ")");
    return false;
  }
  if (!document.is_object() || !document.contains(kLayoutKey) ||
      !document[kLayoutKey].is_number_integer()) {
    problems.push_back(std::string("it has no \"") + kLayoutKey + "\" key, so it is not Korvane's");
    return false;
  }
  if (document[kLayoutKey].get<int64_t>() != kLayout) {
    problems.push_back("it was written in layout " + document[kLayoutKey].dump() +
                       "; this Korvane reads layout " + std::to_string(kLayout));
    return false;
  }
  // A missing "program" or "cameras" counts as empty. A file holding only the layout key is
  // accepted and changes nothing.
  const json empty_object = json::object(), empty_list = json::array();
  const json& program_object = document.contains("program") ? document["program"] : empty_object;
  const json& entries = document.contains("cameras") ? document["cameras"] : empty_list;
  if (!program_object.is_object() || !entries.is_array()) {
    problems.push_back("\"program\" must be an object and \"cameras\" a list");
    return false;
  }
  // This starts from the program's current values, so a setting absent from the file keeps what
  // the program held.
  ProgramSettings read_program = program;
  ReadFields(ProgramFields(), program_object, read_program, "program", {}, problems);

  std::vector<StoredCamera> read_cameras = cameras;
  // Each camera takes at most one entry. With two cameras of the same address and name, the first
  // such entry goes to the first camera and the second to the second.
  std::vector<bool> taken(cameras.size(), false);
  // The extra data is replaced whole. Ids and kept entries from an earlier read do not survive.
  OwnSettingsExtra read_extra;
  // Ids of deleted cameras are never given again: their events stay theirs.
  if (document.contains("last_id") && document["last_id"].is_number_unsigned() &&
      document["last_id"].get<uint64_t>() <= UINT32_MAX) {
    read_extra.last_id = document["last_id"].get<uint32_t>();
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    const json& entry = entries[i];
    const std::string where = "camera entry " + std::to_string(i + 1);
    // A malformed entry is kept as its dumped text, so OwnSettingsBytes writes it back.
    if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_number_unsigned() ||
        !entry.contains("camera_url") || !entry["camera_url"].is_string() ||
        !entry.contains("camera_name") || !entry["camera_name"].is_string()) {
      problems.push_back(where + " lacks its id, camera_url or camera_name; it is kept unused");
      read_extra.unmatched.push_back(entry.dump());
      continue;
    }
    const uint64_t id = entry["id"].get<uint64_t>();
    // Ids of 0 or above 32 bits are not recorded, and such an entry is kept unmatched below even
    // when a camera fits.
    if (id > 0 && id <= UINT32_MAX) {
      read_extra.last_id = std::max(read_extra.last_id, static_cast<uint32_t>(id));
      read_extra.held.insert(static_cast<uint32_t>(id));
    }
    const std::string key =
        Key(entry["camera_url"].get<std::string>(), entry["camera_name"].get<std::string>());
    size_t match = cameras.size();
    for (size_t c = 0; c < cameras.size() && match == cameras.size(); ++c) {
      const CameraSettings& s = cameras[c].settings;
      if (!taken[c] && Key(s.camera_url, s.camera_name) == key) match = c;
    }
    if (match == cameras.size() || id == 0 || id > UINT32_MAX) {
      problems.push_back(where + " (\"" + entry["camera_name"].get<std::string>() + "\", " +
                         HideCredentials(entry["camera_url"].get<std::string>()) +
                         ") fits no camera in cameras.dat; it is not applied and is kept as it is");
      read_extra.unmatched.push_back(entry.dump());
      continue;
    }
    taken[match] = true;
    // The id is set before the fields. The skip list stops id, camera_url and camera_name from
    // being reported as unknown settings.
    read_cameras[match].settings.own_id = static_cast<uint32_t>(id);
    ReadFields(CameraFields(), entry, read_cameras[match], where,
               {"id", "camera_url", "camera_name"}, problems);
  }
  // Two entries with one id would merge two cameras' events: the later one gets a new id.
  for (size_t c = 0; c < read_cameras.size(); ++c) {
    for (size_t d = 0; d < c; ++d) {
      if (read_cameras[c].settings.own_id != 0 &&
          read_cameras[c].settings.own_id == read_cameras[d].settings.own_id) {
        read_cameras[c].settings.own_id = 0;
      }
    }
  }
  // Nothing is written to the caller's objects before this point, so a false return leaves them as
  // they were.
  program = read_program;
  cameras = std::move(read_cameras);
  extra = std::move(read_extra);
  return true;
}

namespace {

// The next camera id: one above the highest ever given; once the highest possible is spent,
// the lowest that no camera and no kept entry holds. Never 0, which means "none yet".
uint32_t NextOwnId(OwnSettingsExtra& extra) {
  // With last_id 41 the next id is 42. Once last_id is UINT32_MAX, the search starts at 1 and
  // skips held ids: with 1 and 2 held, it gives 3. The insert into held keeps that id from being
  // given twice.
  uint32_t id = extra.last_id < UINT32_MAX ? extra.last_id + 1 : 1;
  while (extra.last_id == UINT32_MAX && extra.held.count(id) != 0) ++id;
  extra.last_id = std::max(extra.last_id, id);
  extra.held.insert(id);
  return id;
}

}  // namespace

// The first pass records every id already present, so the ids given in the second pass, in list
// order, cannot collide with them.
void GiveOwnIds(std::vector<StoredCamera>& cameras, OwnSettingsExtra& extra) {
  for (StoredCamera& camera : cameras) {
    extra.last_id = std::max(extra.last_id, camera.settings.own_id);
    if (camera.settings.own_id != 0) extra.held.insert(camera.settings.own_id);
  }
  for (StoredCamera& camera : cameras) {
    if (camera.settings.own_id == 0) camera.settings.own_id = NextOwnId(extra);
  }
}

std::string OwnSettingsBytes(const ProgramSettings& program,
                             const std::vector<StoredCamera>& cameras,
                             const OwnSettingsExtra& extra) {
  json document = json::object();
  document[kLayoutKey] = kLayout;
  document["program"] = WriteFields(ProgramFields(), program);
  json entries = json::array();
  for (const StoredCamera& camera : cameras) {
    // The id, address and name are set after the own fields and overwrite any field of the same
    // name.
    json entry = WriteFields(CameraFields(), camera);
    entry["id"] = camera.settings.own_id;
    entry["camera_url"] = camera.settings.camera_url;
    entry["camera_name"] = camera.settings.camera_name;
    entries.push_back(std::move(entry));
  }
  for (const std::string& text : extra.unmatched) {
    // Kept entries are parsed again without exceptions and follow the matched ones.
    entries.push_back(json::parse(text, nullptr, false));
  }
  document["cameras"] = std::move(entries);
  uint32_t last_id = extra.last_id;
  // The highest id is written even if extra lags behind an id set on a camera, so that id is never
  // given again after the next load.
  for (const StoredCamera& camera : cameras) last_id = std::max(last_id, camera.settings.own_id);
  document["last_id"] = last_id;
  return Dump(document) + "\n";
}

namespace {

// The settings are copied in ForEach order. ApplyToCameras depends on the table still being in
// that order.
std::vector<StoredCamera> StoredCameras(CameraTable& table) {
  std::vector<StoredCamera> cameras;
  table.ForEach([&cameras](QZ_IPcamera& camera) {
    StoredCamera stored;
    stored.settings = camera.settings();
    cameras.push_back(std::move(stored));
  });
  return cameras;
}

// Hands the values read back to the live cameras, in slot order. Only the own fields and the
// id differ from what StoredCameras copied.
void ApplyToCameras(CameraTable& table, const std::vector<StoredCamera>& cameras) {
  size_t next = 0;
  // The n-th stored settings go to the n-th camera in the same ForEach walk. Cameras beyond the
  // vector are left alone.
  table.ForEach([&](QZ_IPcamera& camera) {
    if (next < cameras.size()) {
      camera.EditSettings([&](CameraSettings& s) { s = cameras[next++].settings; });
    }
  });
}

}  // namespace

void LoadOwnSettings(ProgramState& program, CameraTable& table, const std::string& path) {
  std::string bytes;
  // A missing file returns quietly; only one that exists but cannot be read is reported.
  if (const Status read = ReadWholeFile(path, bytes); !read.ok()) {
    if (ExistsButUnreadable(read)) ReportUnreadableFile(program, path, read.error_number());
    return;
  }
  std::vector<StoredCamera> cameras = StoredCameras(table);
  std::vector<std::string> problems;
  const bool applied =
      ReadOwnSettings(bytes, program.settings, cameras, program.own_extra, problems);
  if (applied) {
    ApplyToCameras(table, cameras);
  } else {
    // What the program holds did not come from it: kept as it is, like a file it cannot read.
    program.unreadable_files.insert(path);
  }
  // Without problems, or without a prompter, nothing is shown.
  if (problems.empty() || !program.services.prompter) return;
  std::string text = path + (applied ? ":" : " is not applied:");
  for (const std::string& problem : problems) text += "\n" + problem;
  if (!applied) text += "\nKorvane will not save over it until it ends.";
  program.services.prompter->Ask("Korvane's own settings", text, PromptIcon::kExclamation,
                                 PromptButtons::kOk);
}

Status SaveOwnSettings(ProgramState& program, CameraTable& table, const std::string& path) {
  if (IsUnreadableFile(program, path)) return Status::Error(kUnreadableReason);
  // Every camera gets an id before the snapshot, so each written entry carries a non-zero id.
  table.ForEach([&program](QZ_IPcamera& camera) { OwnIdOf(program, camera); });
  const std::string bytes =
      OwnSettingsBytes(program.settings, StoredCameras(table), program.own_extra);
  const Status written = ReplaceFile(path, bytes, NewFileMode::kPrivate);
  if (written.ok()) return written;
  // On failure only the error number is carried over, with empty text.
  return Status::FromErrno("", written.error_number());
}

// The id is given lazily. Once given, it is stored in the camera's settings and returned unchanged
// on later calls.
uint32_t OwnIdOf(ProgramState& program, QZ_camera0& camera) {
  if (camera.settings().own_id == 0) {
    camera.EditSettings([&](CameraSettings& s) { s.own_id = NextOwnId(program.own_extra); });
  }
  return camera.settings().own_id;
}

}  // namespace korvane
