// korvane config show: every field of a camera or of the program settings.

#include <algorithm>
#include <cstdio>
#include <span>

#include "app/korvane/config_values.h"
#include "app/korvane/config_verb.h"
#include "core/camera.h"
#include "core/record_fields.h"

namespace korvane::config {

namespace {

constexpr char kHelp[] =
    "Usage: korvane config show N [--secrets]\n"
    "       korvane config show --program\n"
    "Every stored field of camera N (or of korvan.cfg) by its record name, one\n"
    "'name = value' per line, in file order. Texts are quoted; colours are 0xBBGGRR.\n"
    "Passwords and tokens, the user and password in addresses, and secrets in their\n"
    "queries are shown as *** unless --secrets is given.\n";

// A field's value as show prints it; passwords, and what HideCredentials hides in any text
// (a name may be an address), as *** unless the owner asks for them.
template <class Record>
std::string ShownFieldText(const RecordField<Record>& field, Record& record, bool secrets) {
  // Non-text fields are never hidden, and with --secrets every field prints just as FieldText
  // gives it.
  if (secrets || field.kind != FieldKind::kText) return FieldText(field, record);
  const std::string_view name = field.name;
  // For a text field, ref yields a pointer to the record's string inside the variant.
  const std::string& value = *std::get<std::string*>(field.ref(record));
  // Secrecy is judged by the record name. A non-empty text field whose name contains "password" or
  // "token" prints as "***"; an empty one prints as stored, so the output still shows that none is
  // set.
  const bool secret = name.find("password") != std::string_view::npos ||
                      name.find("token") != std::string_view::npos;
  if (secret && !value.empty()) return "\"***\"";
  const std::string hidden = HideCredentials(value);
  // When HideCredentials changed nothing, FieldText is used so the quoting matches the unhidden
  // output; otherwise the hidden text is quoted with QuotedText.
  return hidden == value ? FieldText(field, record) : QuotedText(hidden);
}

template <class Record>
void PrintFields(std::span<const RecordField<Record>> fields, Record& record, bool secrets) {
  // Fields print in the order of the span, one "name = value" line each.
  for (const auto& field : fields) {
    std::printf("%s = %s\n", field.name, ShownFieldText(field, record, secrets).c_str());
  }
}

// --secrets may stand anywhere and is removed once, before counting. What remains must be exactly
// one argument: --program or a camera number.
int Show(const Command& command) {
  std::vector<std::string> args = command.args;
  const auto secrets_flag = std::find(args.begin(), args.end(), "--secrets");
  const bool secrets = secrets_flag != args.end();
  if (secrets) args.erase(secrets_flag);
  if (args.size() != 1) return Usage("show takes a camera number or --program", kHelp);
  ConfigFolder folder(command.folder);
  if (const Status opened = Open(folder, Access::kRead); !opened.ok()) return Fail(opened);
  if (args[0] == "--program") {
    PrintFields(ProgramFields(), folder.program(), secrets);
    return kDone;
  }
  size_t index = 0;
  const Status number = CameraNumber(args[0], folder.cameras().size(), index);
  if (!number.ok()) return Fail(number);
  PrintFields(CameraFields(), folder.cameras()[index], secrets);
  return kDone;
}

}  // namespace

const Verb kShowVerb = {"show", kHelp, &Show};

}  // namespace korvane::config
