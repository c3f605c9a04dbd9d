// korvane config import: replaces both settings files by an export.

#include <cstdio>
#include <fstream>
#include <iostream>

#include "app/korvane/config_import.h"
#include "app/korvane/config_verb.h"

namespace korvane::config {

namespace {

constexpr char kHelp[] =
    "Usage: korvane config import FILE\n"
    "Replaces korvan.cfg and cameras.dat by the configuration in FILE ('-': standard input),\n"
    "as written by export. Fields left out get the defaults of a new camera or of a first start;\n"
    "every value is checked as 'set' checks it. Mask files are not part of it.\n";

// Reads the whole input into memory and parses it with a factory for new cameras. Only a parse
// with no errors replaces the folder's program settings and camera list; any error returns before
// anything in the folder changes.
int Import(const Command& command) {
  if (command.args.size() != 1) return Usage("import takes one file", kHelp);
  std::string text;
  std::ifstream file;
  if (command.args[0] != "-") {
    file.open(command.args[0], std::ios::binary);
    if (!file) return Fail("cannot read " + command.args[0]);
  }
  std::istream& in = command.args[0] == "-" ? std::cin : file;
  // Reading one byte more than the limit is how an oversized input is told apart: a file of
  // exactly kMaxImportBytes fits, while a larger one fills the buffer and is refused before the
  // folder is opened.
  text.resize(kMaxImportBytes + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > kMaxImportBytes) {
    return Fail(command.args[0] + " is larger than any configuration (" +
                std::to_string(kMaxImportBytes / (1024 * 1024)) +
                " MB at most); nothing was changed");
  }

  ConfigFolder folder(command.folder);
  if (const Status opened = Open(folder, Access::kWrite); !opened.ok()) return Fail(opened);
  ImportedConfig imported = ParseConfigImport(
      text, command.args[0], [&folder](int number, const ProgramSettings& program) {
        // The folder's caption is set to the parsed one before each NewCamera call, so the
        // folder's program settings hold the imported caption whenever NewCamera runs.
        folder.program().new_window_caption = program.new_window_caption;
        return folder.NewCamera(number);
      });
  if (!imported.errors.empty()) return FailAll(imported.errors);
  folder.program() = imported.program;
  folder.cameras() = imported.cameras;
  // Both files are saved in one call because both were replaced; notes are printed only after the
  // save succeeded.
  if (const Status saved = folder.Save(true, true); !saved.ok()) return FailUnchanged(saved);
  PrintNotes(imported.notes);
  std::printf("imported the program settings and %zu camera(s)\n", imported.cameras.size());
  return kDone;
}

}  // namespace

const Verb kImportVerb = {"import", kHelp, &Import};

}  // namespace korvane::config
