#include "app/korvane/config_command.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "app/korvane/config_folder.h"
#include "app/korvane/config_import.h"
#include "app/korvane/config_mask.h"
#include "app/korvane/config_values.h"
#include "core/camera.h"
#include "core/camera_address.h"
#include "core/camera_table.h"
#include "core/motion_detection.h"
#include "media/jpeg_decoder.h"

namespace korvane {

namespace {

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

constexpr char kRunningMessage[] = "Korvane is running in this folder; stop it first";

const char kGeneralHelp[] =
    "Usage: korvane config [--folder DIR] VERB [ARGUMENTS]\n"
    "Reads and edits the settings files korvan.cfg and cameras.dat of the program folder (the\n"
    "working folder, or DIR). Cameras are numbered 1, 2, 3 ... in file order, as Korvane numbers\n"
    "them at start-up. Writing is refused while Korvane runs in the folder; a command that fails\n"
    "changes no file.\n"
    "\n"
    "Verbs:\n"
    "  list                          one line per camera\n"
    "  show N | show --program       every field of camera N or of the program settings\n"
    "  fields [--program]            every field name and the values it takes\n"
    "  add URL [NAME=VALUE ...]      a new camera with all defaults, then the values given\n"
    "  set N NAME=VALUE ...          change fields of camera N\n"
    "  set --program NAME=VALUE ...  change program settings\n"
    "  remove N                      delete camera N (its mask and list files stay)\n"
    "  export [FILE]                 the whole configuration as JSON (standard output: no FILE)\n"
    "  import FILE                   replace both settings files by a JSON export ('-': stdin)\n"
    "  mask N IMAGE | --all          the mask of camera N from an image, or the whole picture\n"
    "  mask N --export FILE.png      the mask of camera N as an image\n"
    "\n"
    "'korvane config VERB --help' tells more about one verb.\n";

const std::map<std::string, std::string> kVerbHelp = {
    {"list",
     "Usage: korvane config list\n"
     "One line per camera: number, name, address (password masked), preview and detection\n"
     "state, and the mask size or \"no mask\".\n"},
    {"show",
     "Usage: korvane config show N [--secrets]\n"
     "       korvane config show --program\n"
     "Every stored field of camera N (or of korvan.cfg) by its record name, one\n"
     "'name = value' per line, in file order. Texts are quoted; colours are 0xBBGGRR.\n"
     "Passwords, and the user and password in addresses, are shown as *** unless --secrets\n"
     "is given.\n"},
    {"fields",
     "Usage: korvane config fields [--program]\n"
     "Every camera field (or program setting) with the values it takes and the rule applied to\n"
     "it, as the settings pages apply them.\n"},
    {"add",
     "Usage: korvane config add URL [NAME=VALUE ...]\n"
     "Adds a camera that fetches its pictures from URL, with every default of a new camera, then\n"
     "sets the fields given (as 'set' does). At most 50 cameras.\n"
     "Example: korvane config add http://10.0.0.5/snap.jpg camera_name=Door use_camera_name=1\n"},
    {"set",
     "Usage: korvane config set N NAME=VALUE ...\n"
     "       korvane config set --program NAME=VALUE ...\n"
     "Changes fields of camera N (or program settings). Values are checked as the settings\n"
     "pages check them: flags take 0/1, on/off, yes/no, true/false; numbers are whole numbers\n"
     "(0x for hexadecimal) and get the page's rule (absolute value, limits); choices take their\n"
     "listed codes. Setting camera_url also sets picture_name from it. 'korvane config fields'\n"
     "lists every field. Either every value is taken or none.\n"
     "Example: korvane config set 1 detection_active=1 action_protocol=1 action_picture=1\n"},
    {"remove",
     "Usage: korvane config remove N\n"
     "Deletes camera N; the cameras after it move up one number. Its mask, list and protocol\n"
     "files stay where they are.\n"},
    {"export",
     "Usage: korvane config export [FILE]\n"
     "Writes the whole configuration, program settings and every camera in file order, as JSON\n"
     "with the record names as keys, to FILE or standard output. Texts that are not UTF-8 are\n"
     "written as {\"hex\": \"...\"}. Importing the export gives byte-identical settings files.\n"},
    {"import",
     "Usage: korvane config import FILE\n"
     "Replaces korvan.cfg and cameras.dat by the configuration in FILE ('-': standard input),\n"
     "as written by export. Fields left out get the defaults of a new camera or of a first start;\n"
     "every value is checked as 'set' checks it. Mask files are not part of it.\n"},
    {"mask",
     "Usage: korvane config mask N IMAGE [--size WxH]\n"
     "       korvane config mask N --all [--size WxH]\n"
     "       korvane config mask N --export FILE.png\n"
     "Makes the mask of camera N from an image (PNG, PGM, BMP ...): every pixel that is not\n"
     "black (and not transparent) is tested. --all tests the whole picture. The image must have\n"
     "the size of the camera's pictures, which is taken from one fetch of the camera's picture,\n"
     "or from --size when given. The mask is written to mask_id<N>_<time>.bin in the program\n"
     "folder and named in the camera. --export writes the mask as a black and white image\n"
     "(white = tested) for editing in any image program.\n"},
};

// The parsed command line.
struct Command {
  std::string folder;
  std::string verb;
  std::vector<std::string> args;
  bool help = false;
};

void PrintError(const std::string& text) {
  std::fprintf(stderr, "korvane config: %s\n", text.c_str());
}

int Fail(const std::string& text) {
  PrintError(text);
  return kFailed;
}

int Usage(const std::string& text, const std::string& verb) {
  PrintError(text);
  auto help = kVerbHelp.find(verb);
  std::fputs(help != kVerbHelp.end() ? help->second.c_str() : kGeneralHelp, stderr);
  return kUsage;
}

void PrintNotes(const std::vector<std::string>& notes) {
  for (const std::string& note : notes)
    std::fprintf(stderr, "korvane config: note: %s\n", note.c_str());
}

// "NAME=VALUE" split at its first "="; an assignment without a name is an error.
bool SplitAssignment(const std::string& assignment, std::string& name, std::string& value,
                     std::vector<std::string>& errors) {
  const size_t equals = assignment.find('=');
  if (equals == std::string::npos || equals == 0) {
    errors.push_back("expected NAME=VALUE, got '" + Shortened(assignment) + "'");
    return false;
  }
  name = assignment.substr(0, equals);
  value = assignment.substr(equals + 1);
  return true;
}

// Applies NAME=VALUE assignments to a camera record; every error is collected.
bool AssignCamera(StoredCamera& record, const std::vector<std::string>& assignments,
                  std::vector<std::string>& notes, std::vector<std::string>& errors) {
  for (const std::string& assignment : assignments) {
    std::string name, value;
    if (!SplitAssignment(assignment, name, value, errors)) continue;
    const CameraField* field = FindField(CameraFields(), name);
    if (!field) {
      errors.push_back(UnknownCameraField(name));
      continue;
    }
    if (!field->editable) {
      errors.push_back(name == "picture_name"
                           ? std::string("picture_name follows camera_url; set camera_url")
                           : name + " is reserved and cannot be set");
      continue;
    }
    std::string note, error;
    if (!SetFieldFromText(*field, record, value, note, error)) {
      errors.push_back(error);
      continue;
    }
    if (!note.empty()) notes.push_back(note);
    if (name == "camera_url") NameAfterAddress(record.settings);
  }
  return errors.empty();
}

bool AssignProgram(ProgramSettings& settings, const std::vector<std::string>& assignments,
                   std::vector<std::string>& notes, std::vector<std::string>& errors) {
  for (const std::string& assignment : assignments) {
    std::string name, value;
    if (!SplitAssignment(assignment, name, value, errors)) continue;
    const ProgramField* field = FindField(ProgramFields(), name);
    if (!field) {
      errors.push_back(UnknownProgramField(name));
      continue;
    }
    if (!field->editable) {
      errors.push_back(name + " is written by the codec choice and cannot be set");
      continue;
    }
    std::string note, error;
    if (!SetFieldFromText(*field, settings, value, note, error)) {
      errors.push_back(error);
    } else if (!note.empty()) {
      notes.push_back(note);
    }
  }
  return errors.empty();
}

int FailAll(const std::vector<std::string>& errors) {
  for (const std::string& error : errors) PrintError(error);
  PrintError("nothing was changed");
  return kFailed;
}

// Opens the folder for reading, or for writing with the instance lock held.
enum class Access { kRead, kWrite };

bool Open(ConfigFolder& folder, Access access, std::string& error) {
  if (access == Access::kWrite && !folder.Lock()) {
    error = kRunningMessage;
    return false;
  }
  if (!folder.Load(error)) return false;
  for (const std::string& warning : folder.warnings()) PrintError("warning: " + warning);
  return true;
}

// The camera number argument: 1 .. number of cameras.
bool CameraNumber(const std::string& text, size_t count, size_t& index, std::string& error) {
  size_t used = 0;
  long number = 0;
  try {
    number = std::stol(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != text.size() || text.empty()) {
    error = "'" + Shortened(text) + "' is no camera number";
    return false;
  }
  if (number < 1 || static_cast<size_t>(number) > count) {
    error = "no camera " + text + "; " +
            (count == 0 ? std::string("there are no cameras")
                        : "the cameras are numbered 1 to " + std::to_string(count));
    return false;
  }
  index = static_cast<size_t>(number - 1);
  return true;
}

// The address with the password of user:password@ replaced by ***.
std::string MaskedAddress(const std::string& url) {
  const size_t scheme = url.find("://");
  const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t end = url.find_first_of("/?#", start);
  const size_t at = url.rfind('@', end == std::string::npos ? std::string::npos : end);
  if (at == std::string::npos || at < start) return url;
  const size_t colon = url.find(':', start);
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon + 1) + "***" + url.substr(at);
}

std::string MaskSummary(ConfigFolder& folder, const std::string& mask_file) {
  if (mask_file.empty()) return "no mask";
  Mask mask;
  if (!ReadMaskFile(folder.Path(mask_file), mask).ok())
    return "no mask (" + mask_file + " unreadable)";
  return "mask " + std::to_string(mask.width) + "x" + std::to_string(mask.height);
}

int List(const Command& command) {
  if (!command.args.empty()) return Usage("list takes no arguments", "list");
  ConfigFolder folder(command.folder);
  std::string error;
  if (!Open(folder, Access::kRead, error)) return Fail(error);
  if (folder.cameras().empty()) {
    std::printf("no cameras\n");
    return kDone;
  }
  int number = 0;
  for (const StoredCamera& record : folder.cameras()) {
    const CameraSettings& s = record.settings;
    const std::string name = s.camera_name.empty() ? "(no name)" : s.camera_name;
    std::printf("%d  %s  %s  preview %s  detection %s  %s\n", ++number, name.c_str(),
                MaskedAddress(s.camera_url).c_str(), s.preview_active ? "on" : "off",
                s.detection_active ? "on" : "off", MaskSummary(folder, s.mask_file).c_str());
  }
  return kDone;
}

// A field's value as show prints it; passwords, and addresses' user and password, as ***
// unless the owner asks for them.
template <class Record>
std::string ShownFieldText(const RecordField<Record>& field, Record& record, bool secrets) {
  if (secrets || field.kind != FieldKind::kText) return FieldText(field, record);
  const std::string_view name = field.name;
  const std::string& value = *std::get<std::string*>(field.ref(record));
  const bool secret = name.find("password") != std::string_view::npos ||
                      name.find("token") != std::string_view::npos;
  if (secret && !value.empty()) return "\"***\"";
  if (name.ends_with("_url") || name.ends_with("_host")) return QuotedText(HideCredentials(value));
  return FieldText(field, record);
}

template <class Record>
void PrintFields(std::span<const RecordField<Record>> fields, Record& record, bool secrets) {
  for (const auto& field : fields) {
    std::printf("%s = %s\n", field.name, ShownFieldText(field, record, secrets).c_str());
  }
}

int Show(const Command& command) {
  std::vector<std::string> args = command.args;
  const auto secrets_flag = std::find(args.begin(), args.end(), "--secrets");
  const bool secrets = secrets_flag != args.end();
  if (secrets) args.erase(secrets_flag);
  if (args.size() != 1) return Usage("show takes a camera number or --program", "show");
  ConfigFolder folder(command.folder);
  std::string error;
  if (!Open(folder, Access::kRead, error)) return Fail(error);
  if (args[0] == "--program") {
    PrintFields(ProgramFields(), folder.program(), secrets);
    return kDone;
  }
  size_t index = 0;
  if (!CameraNumber(args[0], folder.cameras().size(), index, error)) return Fail(error);
  PrintFields(CameraFields(), folder.cameras()[index], secrets);
  return kDone;
}

template <class Record>
void PrintFieldList(std::span<const RecordField<Record>> fields) {
  for (const auto& field : fields) {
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
    return Usage("fields takes nothing or --program", "fields");
  }
  return kDone;
}

int Add(const Command& command) {
  if (command.args.empty()) return Usage("add needs the camera's address", "add");
  const std::string& url = command.args[0];
  const size_t equals = url.find('=');
  if (url.empty() ||
      (equals != std::string::npos && FindField(CameraFields(), url.substr(0, equals)))) {
    return Usage("add needs the camera's address first, then NAME=VALUE", "add");
  }
  ConfigFolder folder(command.folder);
  std::string error;
  if (!Open(folder, Access::kWrite, error)) return Fail(error);
  if (folder.cameras().size() >= static_cast<size_t>(CameraTable::kSlots)) {
    return Fail("all " + std::to_string(CameraTable::kSlots) + " cameras are in use");
  }
  const int number = static_cast<int>(folder.cameras().size()) + 1;
  StoredCamera record = folder.NewCamera(number);
  record.settings.camera_url = url;
  NameAfterAddress(record.settings);
  std::vector<std::string> notes, errors;
  if (!AssignCamera(record, {command.args.begin() + 1, command.args.end()}, notes, errors)) {
    return FailAll(errors);
  }
  folder.cameras().push_back(record);
  if (!folder.Save(false, true, error)) return Fail(error + "; nothing was changed");
  PrintNotes(notes);
  std::printf("added camera %d\n", number);
  return kDone;
}

int Set(const Command& command) {
  if (command.args.size() < 2) return Usage("set needs a camera number and NAME=VALUE", "set");
  ConfigFolder folder(command.folder);
  std::string error;
  if (!Open(folder, Access::kWrite, error)) return Fail(error);
  const std::vector<std::string> assignments(command.args.begin() + 1, command.args.end());
  std::vector<std::string> notes, errors;
  if (command.args[0] == "--program") {
    ProgramSettings changed = folder.program();
    if (!AssignProgram(changed, assignments, notes, errors)) return FailAll(errors);
    folder.program() = changed;
    if (!folder.Save(true, false, error)) return Fail(error + "; nothing was changed");
  } else {
    size_t index = 0;
    if (!CameraNumber(command.args[0], folder.cameras().size(), index, error)) {
      return Fail(error);
    }
    StoredCamera changed = folder.cameras()[index];
    if (!AssignCamera(changed, assignments, notes, errors)) return FailAll(errors);
    folder.cameras()[index] = changed;
    if (!folder.Save(false, true, error)) return Fail(error + "; nothing was changed");
  }
  PrintNotes(notes);
  return kDone;
}

int Remove(const Command& command) {
  if (command.args.size() != 1) return Usage("remove takes one camera number", "remove");
  ConfigFolder folder(command.folder);
  std::string error;
  if (!Open(folder, Access::kWrite, error)) return Fail(error);
  size_t index = 0;
  if (!CameraNumber(command.args[0], folder.cameras().size(), index, error)) return Fail(error);
  folder.cameras().erase(folder.cameras().begin() + static_cast<std::ptrdiff_t>(index));
  if (!folder.Save(false, true, error)) return Fail(error + "; nothing was changed");
  std::printf("removed camera %zu\n", index + 1);
  return kDone;
}

template <class Record>
nlohmann::ordered_json RecordJson(std::span<const RecordField<Record>> fields, Record& record) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto& field : fields) object[field.name] = FieldJson(field, record);
  return object;
}

int Export(const Command& command) {
  if (command.args.size() > 1) return Usage("export takes at most one file", "export");
  ConfigFolder folder(command.folder);
  std::string error;
  if (!Open(folder, Access::kRead, error)) return Fail(error);
  nlohmann::ordered_json document;
  document[kConfigFormatKey] = kConfigFormatVersion;
  document["program"] = RecordJson(ProgramFields(), folder.program());
  document["cameras"] = nlohmann::ordered_json::array();
  for (StoredCamera& record : folder.cameras()) {
    document["cameras"].push_back(RecordJson(CameraFields(), record));
  }
  const std::string text = document.dump(2) + "\n";
  if (command.args.empty() || command.args[0] == "-") {
    std::fputs(text.c_str(), stdout);
    return kDone;
  }
  // The export holds every password: a new file is the owner's alone.
  const Status written = ReplaceFile(command.args[0], text, NewFileMode::kPrivate);
  if (!written.ok()) return Fail("cannot write " + written.message());
  return kDone;
}

int Import(const Command& command) {
  if (command.args.size() != 1) return Usage("import takes one file", "import");
  std::string text;
  std::ifstream file;
  if (command.args[0] != "-") {
    file.open(command.args[0], std::ios::binary);
    if (!file) return Fail("cannot read " + command.args[0]);
  }
  std::istream& in = command.args[0] == "-" ? std::cin : file;
  text.resize(kMaxImportBytes + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > kMaxImportBytes) {
    return Fail(command.args[0] + " is larger than any configuration (" +
                std::to_string(kMaxImportBytes / (1024 * 1024)) +
                " MB at most); nothing was changed");
  }

  ConfigFolder folder(command.folder);
  std::string error;
  if (!Open(folder, Access::kWrite, error)) return Fail(error);
  ImportedConfig imported = ParseConfigImport(
      text, command.args[0], [&folder](int number, const ProgramSettings& program) {
        folder.program().new_window_caption = program.new_window_caption;
        return folder.NewCamera(number);
      });
  if (!imported.errors.empty()) return FailAll(imported.errors);
  folder.program() = imported.program;
  folder.cameras() = imported.cameras;
  if (!folder.Save(true, true, error)) return Fail(error + "; nothing was changed");
  PrintNotes(imported.notes);
  std::printf("imported the program settings and %zu camera(s)\n", imported.cameras.size());
  return kDone;
}

bool ParseSize(const std::string& text, int& width, int& height) {
  const size_t x = text.find_first_of("xX");
  if (x == std::string::npos) return false;
  try {
    size_t used_w = 0, used_h = 0;
    const std::string w = text.substr(0, x), h = text.substr(x + 1);
    width = std::stoi(w, &used_w);
    height = std::stoi(h, &used_h);
    if (used_w != w.size() || used_h != h.size()) return false;
  } catch (const std::exception&) {
    return false;
  }
  return width > 0 && height > 0 && static_cast<int64_t>(width) * height <= kMaxPicturePixels;
}

int MaskCommand(const Command& command) {
  if (command.args.size() < 2) return Usage("mask needs a camera number and an image", "mask");
  std::string image, export_path, size_text;
  bool all = false;
  for (size_t i = 1; i < command.args.size(); ++i) {
    const std::string& arg = command.args[i];
    if (arg == "--all") {
      all = true;
    } else if (arg == "--export" || arg == "--size") {
      if (i + 1 >= command.args.size()) return Usage(arg + " needs a value", "mask");
      (arg == "--export" ? export_path : size_text) = command.args[++i];
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      return Usage("unknown option " + arg, "mask");
    } else if (image.empty()) {
      image = arg;
    } else {
      return Usage("mask takes one image", "mask");
    }
  }
  if ((all ? 1 : 0) + (image.empty() ? 0 : 1) + (export_path.empty() ? 0 : 1) != 1) {
    return Usage("give one of IMAGE, --all or --export FILE", "mask");
  }
  int width = 0, height = 0;
  if (!size_text.empty() && !ParseSize(size_text, width, height)) {
    return Usage("--size takes WIDTHxHEIGHT, for example 640x480", "mask");
  }

  ConfigFolder folder(command.folder);
  std::string error;
  if (!export_path.empty()) {
    if (!Open(folder, Access::kRead, error)) return Fail(error);
    size_t index = 0;
    if (!CameraNumber(command.args[0], folder.cameras().size(), index, error)) {
      return Fail(error);
    }
    const std::string& mask_file = folder.cameras()[index].settings.mask_file;
    Mask mask;
    if (mask_file.empty()) return Fail("camera " + command.args[0] + " has no mask");
    if (!ReadMaskFile(folder.Path(mask_file), mask).ok()) {
      return Fail("cannot read the mask file " + folder.Path(mask_file));
    }
    if (!MaskToImage(mask, export_path, error)) return Fail(error);
    std::printf("wrote the %dx%d mask of camera %s to %s\n", mask.width, mask.height,
                command.args[0].c_str(), export_path.c_str());
    return kDone;
  }

  if (!Open(folder, Access::kWrite, error)) return Fail(error);
  size_t index = 0;
  if (!CameraNumber(command.args[0], folder.cameras().size(), index, error)) return Fail(error);
  StoredCamera& record = folder.cameras()[index];
  Mask mask;
  if (!all && !MaskFromImage(image, mask, error)) return Fail(error + "; nothing was changed");
  if (width == 0) {
    if (!FetchPictureSize(record.settings.camera_url, record.settings.picture_name, width, height,
                          error)) {
      return Fail("cannot take the picture size from camera " + command.args[0] + " (" +
                  MaskedAddress(record.settings.camera_url) + "): " + error +
                  "; give it with --size WxH; nothing was changed");
    }
  }
  if (all) {
    mask.width = width;
    mask.height = height;
    mask.bytes.assign(static_cast<size_t>(width) * height, 1);
  } else if (mask.width != width || mask.height != height) {
    return Fail("the image " + image + " is " + std::to_string(mask.width) + "x" +
                std::to_string(mask.height) + " but the pictures of camera " + command.args[0] +
                " are " + std::to_string(width) + "x" + std::to_string(height) +
                "; nothing was changed");
  }

  // The new mask file first, then the camera that names it; a failure takes both back.
  const CalendarTime now = SystemClock().LocalNow();
  const std::string name =
      MaskFileName(static_cast<int>(index) + 1, now.hour, now.minute, now.second);
  const std::string path = folder.Path(name);
  std::string previous_bytes;
  const bool replaced_existing = ReadWholeFile(path, previous_bytes).ok();
  if (!WriteMaskFile(path, mask).ok()) return Fail("cannot write the mask file " + path);
  const std::string old_mask = record.settings.mask_file;
  record.settings.mask_file = name;
  if (!folder.Save(false, true, error)) {
    if (replaced_existing) {
      // Best effort: the failure above is what gets reported.
      (void)ReplaceFile(path, previous_bytes);
    } else {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
    return Fail(error + "; nothing was changed");
  }
  // The old mask file goes, as when the mask is drawn anew, unless another camera uses it.
  if (!old_mask.empty() && old_mask != name) {
    bool shared = false;
    for (const StoredCamera& other : folder.cameras())
      shared |= other.settings.mask_file == old_mask;
    std::string note;
    if (!shared && !RemoveOldMaskFile(folder.folder(), folder.Path(old_mask), note)) {
      PrintNotes({note});
    }
  }
  size_t tested = 0;
  for (uint8_t cell : mask.bytes) tested += cell == 1 ? 1 : 0;
  std::printf("camera %s: %dx%d mask, %zu of %zu pixels tested, in %s\n", command.args[0].c_str(),
              mask.width, mask.height, tested, mask.bytes.size(), name.c_str());
  return kDone;
}

// Splits off --folder and --help wherever they stand; the first other word is the verb.
bool ParseCommand(const std::vector<std::string>& args, Command& command, std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--folder") {
      if (i + 1 >= args.size()) {
        error = "--folder needs a folder";
        return false;
      }
      command.folder = args[++i];
    } else if (arg.rfind("--folder=", 0) == 0) {
      command.folder = arg.substr(9);
    } else if (arg == "--help" || arg == "-h") {
      command.help = true;
    } else if (command.verb.empty()) {
      command.verb = arg;
    } else {
      command.args.push_back(arg);
    }
  }
  if (!command.folder.empty()) {
    std::error_code status;
    if (!std::filesystem::is_directory(command.folder, status)) {
      error = "no folder " + command.folder;
      return false;
    }
  }
  return true;
}

}  // namespace

int RunConfigCommand(const std::vector<std::string>& args) {
  Command command;
  std::string error;
  if (!ParseCommand(args, command, error)) return Usage(error, "");
  if (command.verb.empty()) {
    std::fputs(kGeneralHelp, command.help ? stdout : stderr);
    return command.help ? kDone : kUsage;
  }
  static const std::map<std::string, int (*)(const Command&)> verbs = {
      {"list", &List},     {"show", &Show},     {"fields", &Fields},
      {"add", &Add},       {"set", &Set},       {"remove", &Remove},
      {"export", &Export}, {"import", &Import}, {"mask", &MaskCommand}};
  const auto verb = verbs.find(command.verb);
  if (verb == verbs.end()) {
    std::vector<std::string> names;
    for (const auto& [name, run] : verbs) names.push_back(name);
    return Usage("unknown verb '" + Shortened(command.verb) +
                     "'; closest: " + JoinNames(ClosestNames(command.verb, names, 2)),
                 "");
  }
  if (command.help) {
    std::fputs(kVerbHelp.at(command.verb).c_str(), stdout);
    return kDone;
  }
  return verb->second(command);
}

}  // namespace korvane
