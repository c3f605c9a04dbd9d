// korvane config fields: every field name and the values it takes.

#include <cstdio>
#include <span>

#include "app/korvane/config_values.h"
#include "app/korvane/config_verb.h"
#include "core/record_fields.h"

namespace korvane::config {

namespace {

constexpr char kHelp[] =
    "Usage: korvane config fields [--program]\n"
    "Every camera field (or program setting) with the values it takes and the rule applied to\n"
    "it, as the settings pages apply them.\n";

template <class Record>
void PrintFieldList(std::span<const RecordField<Record>> fields) {
  for (const auto& field : fields) {
    // Names are left-aligned in 32 columns; fields the Assign loop refuses are marked as not set
    // by hand.
    std::printf("%-32s %s%s\n", field.name, WhatFieldTakes(field).c_str(),
                field.editable ? "" : " (not set by hand)");
  }
}

int Fields(const Command& command) {
  if (command.args.empty()) {
    PrintFieldList(CameraFields());
  } else if (command.args.size() == 1 && command.args[0] == "--program") {
    PrintFieldList(ProgramFields());
  } else {
    return Usage("fields takes nothing or --program", kHelp);
  }
  return kDone;
}

}  // namespace

const Verb kFieldsVerb = {"fields", kHelp, &Fields};

}  // namespace korvane::config
