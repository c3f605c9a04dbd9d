// korvane config export: the whole configuration as JSON.

#include <cstdio>
#include <nlohmann/json.hpp>
#include <span>

#include "app/korvane/config_import.h"
#include "app/korvane/config_values.h"
#include "app/korvane/config_verb.h"
#include "core/archive.h"
#include "core/record_fields.h"

namespace korvane::config {

namespace {

constexpr char kHelp[] =
    "Usage: korvane config export [FILE]\n"
    "Writes the whole configuration, program settings and every camera in file order, as JSON\n"
    "with the record names as keys, to FILE or standard output. Texts that are not UTF-8 are\n"
    "written as {\"hex\": \"...\"}. Importing the export gives byte-identical settings files.\n";

// ordered_json keeps the keys in field-table order rather than sorting them.
template <class Record>
nlohmann::ordered_json RecordJson(std::span<const RecordField<Record>> fields, Record& record) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto& field : fields) object[field.name] = FieldJson(field, record);
  return object;
}

int Export(const Command& command) {
  if (command.args.size() > 1) return Usage("export takes at most one file", kHelp);
  ConfigFolder folder(command.folder);
  if (const Status opened = Open(folder, Access::kRead); !opened.ok()) return Fail(opened);
  nlohmann::ordered_json document;
  // The format key is written first, ahead of "program" and "cameras".
  document[kConfigFormatKey] = kConfigFormatVersion;
  document["program"] = RecordJson(ProgramFields(), folder.program());
  document["cameras"] = nlohmann::ordered_json::array();
  // The cameras are written in the order the folder holds them, which is the file order the help
  // text promises.
  for (StoredCamera& record : folder.cameras()) {
    document["cameras"].push_back(RecordJson(CameraFields(), record));
  }
  // Indented by two spaces, with a final newline so the output ends like a text file.
  const std::string text = document.dump(2) + "\n";
  // No argument or "-" writes to standard output; that output gets none of the private file mode.
  if (command.args.empty() || command.args[0] == "-") {
    std::fputs(text.c_str(), stdout);
    return kDone;
  }
  // The export holds every password: a new file is the owner's alone.
  const Status written = ReplaceFile(command.args[0], text, NewFileMode::kPrivate);
  // The message from ReplaceFile follows "cannot write".
  if (!written.ok()) return Fail("cannot write " + written.message());
  return kDone;
}

}  // namespace

const Verb kExportVerb = {"export", kHelp, &Export};

}  // namespace korvane::config
