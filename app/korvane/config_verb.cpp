/*
 * Shared helpers for the config verbs: errors go to standard error with a "korvane config:" prefix
 * and the helpers that fail return the exit status, so a verb can end with "return Fail(...)". The
 * Assign loop splits each NAME=VALUE text, looks the name up in a field table, refuses fields that
 * are not editable and stores the value through SetFieldFromText. AssignCamera and AssignProgram
 * differ only in the wording of refusals and in what runs after a value is stored. Open takes the
 * instance lock before loading when writing, and CameraNumber turns a 1-based argument into an
 * index.
 */
#include "app/korvane/config_verb.h"

#include <cstdio>
#include <exception>
#include <span>

#include "app/korvane/config_values.h"
#include "core/camera.h"
#include "core/camera_address.h"
#include "core/record_fields.h"

namespace korvane::config {

namespace {

// Returned by Open when the lock for writing cannot be taken.
constexpr char kRunningMessage[] = "Korvane is running in this folder; stop it first";

}  // namespace

void PrintError(const std::string& text) {
  std::fprintf(stderr, "korvane config: %s\n", text.c_str());
}

int Fail(const std::string& text) {
  PrintError(text);
  return kFailed;
}

int Fail(const Status& failure) { return Fail(failure.message()); }

int FailUnchanged(const Status& failure) {
  return Fail(failure.message() + "; nothing was changed");
}

int Usage(const std::string& text, const char* help) {
  PrintError(text);
  std::fputs(help, stderr);
  return kUsage;
}

void PrintNotes(const std::vector<std::string>& notes) {
  for (const std::string& note : notes)
    std::fprintf(stderr, "korvane config: note: %s\n", note.c_str());
}

namespace {

// "NAME=VALUE" split at its first "="; an assignment without a name is an error.
bool SplitAssignment(const std::string& assignment, std::string& name, std::string& value,
                     std::vector<std::string>& errors) {
  const size_t equals = assignment.find('=');
  // A missing "=" or an empty name is refused; "a=" passes with an empty value, and "a=b=c" gives
  // name "a" and value "b=c".
  if (equals == std::string::npos || equals == 0) {
    errors.push_back("expected NAME=VALUE, got '" + Shortened(assignment) + "'");
    return false;
  }
  name = assignment.substr(0, equals);
  value = assignment.substr(equals + 1);
  return true;
}

// The loop both assigners share. unknown(name) and refused(name) word the errors for a name
// that is no field and for a field not set by hand; taken(name) runs after a value was stored.
template <class Record, class Unknown, class Refused, class Taken>
bool Assign(std::span<const RecordField<Record>> fields, Record& record,
            const std::vector<std::string>& assignments, std::vector<std::string>& notes,
            std::vector<std::string>& errors, Unknown unknown, Refused refused, Taken taken) {
  // An error does not stop the loop, so every bad assignment is reported in one run. Values stored
  // by earlier assignments stay in the record, so a caller must drop the record when false comes
  // back.
  for (const std::string& assignment : assignments) {
    std::string name, value;
    if (!SplitAssignment(assignment, name, value, errors)) continue;
    const RecordField<Record>* field = FindField(fields, name);
    if (!field) {
      errors.push_back(unknown(name));
      continue;
    }
    if (!field->editable) {
      errors.push_back(refused(name));
      continue;
    }
    std::string note;
    if (const Status set = SetFieldFromText(*field, record, value, note); !set.ok()) {
      errors.push_back(set.message());
      continue;
    }
    if (!note.empty()) notes.push_back(note);
    taken(name);
  }
  // The result is false also when errors already held entries before the call.
  return errors.empty();
}

}  // namespace

bool AssignCamera(StoredCamera& record, const std::vector<std::string>& assignments,
                  std::vector<std::string>& notes, std::vector<std::string>& errors) {
  return Assign(
      CameraFields(), record, assignments, notes, errors, &UnknownCameraField,
      [](const std::string& name) {
        // picture_name is derived from the address, so the refusal points the user to camera_url.
        return name == "picture_name"
                   ? std::string("picture_name follows camera_url; set camera_url")
                   : name + " is reserved and cannot be set";
      },
      [&record](const std::string& name) {
        // Runs only after camera_url was stored, so the picture name follows the new address.
        if (name == "camera_url") NameAfterAddress(record.settings);
      });
}

bool AssignProgram(ProgramSettings& settings, const std::vector<std::string>& assignments,
                   std::vector<std::string>& notes, std::vector<std::string>& errors) {
  return Assign(
      ProgramFields(), settings, assignments, notes, errors, &UnknownProgramField,
      [](const std::string& name) {
        return name + " is written by the codec choice and cannot be set";
      },
      [](const std::string&) {});
}

int FailAll(const std::vector<std::string>& errors) {
  for (const std::string& error : errors) PrintError(error);
  PrintError("nothing was changed");
  return kFailed;
}

Status Open(ConfigFolder& folder, Access access) {
  // The lock is taken before loading, so nothing else can write between load and save; reading
  // takes no lock.
  if (access == Access::kWrite && !folder.Lock()) return Status::Error(kRunningMessage);
  if (Status loaded = folder.Load(); !loaded.ok()) return loaded;
  // Warnings from loading are printed but do not fail the open.
  for (const std::string& warning : folder.warnings()) PrintError("warning: " + warning);
  return Status::Ok();
}

Status CameraNumber(const std::string& text, size_t count, size_t& index) {
  size_t used = 0;
  long number = 0;
  try {
    // std::stol skips leading blanks and takes a sign; used counts the characters it read, so "3x"
    // gives used 1 against size 2 and is refused. Empty or overflowing text throws, and used is
    // set to 0.
    number = std::stol(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // The empty check is needed because empty text leaves used at 0, which equals its size.
  if (used != text.size() || text.empty()) {
    // append, not "'" + text: GCC's -O3 sees a false overlap (-Wrestrict) in the latter.
    return Status::Error(std::string("'").append(Shortened(text)).append("' is no camera number"));
  }
  // With 4 cameras, "5" and "0" are both refused with "the cameras are numbered 1 to 4".
  if (number < 1 || static_cast<size_t>(number) > count) {
    return Status::Error("no camera " + text + "; " +
                         (count == 0 ? std::string("there are no cameras")
                                     : "the cameras are numbered 1 to " + std::to_string(count)));
  }
  // Camera "1" becomes index 0.
  index = static_cast<size_t>(number - 1);
  return Status::Ok();
}

}  // namespace korvane::config
