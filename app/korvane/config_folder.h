#pragma once
// The settings files of one program folder as korvane config edits them: korvan.cfg and the
// camera records of cameras.dat read and written with the engine's own layout, the instance
// lock of a running Korvane, and writes that leave every file as it was when one of them fails.
// Thread-safety: one object, one thread.

#include <string>
#include <vector>

#include "core/application.h"
#include "core/record_fields.h"
#include "platform/clock.h"
#include "platform/status.h"

namespace korvane {

class ConfigFolder {
 public:
  // folder: the program folder; empty for the working folder.
  explicit ConfigFolder(const std::string& folder);

  // The lock a running Korvane holds; false while one runs in this folder. Kept until the
  // object goes, so no instance starts between loading and writing.
  bool Lock();

  // Reads the three files (korvane.json for Korvane's own fields); missing files give the
  // defaults and no cameras. Fails when a file exists but cannot be read (it is then never
  // written over).
  Status Load();

  ProgramSettings& program() { return app_.program().settings; }
  std::vector<StoredCamera>& cameras() { return cameras_; }
  // Things worth knowing that do not stop the command (a file that ends early).
  const std::vector<std::string>& warnings() const { return warnings_; }

  // A camera record with every default of a camera created now as number `number`, its list
  // and protocol file names included.
  StoredCamera NewCamera(int number);

  // Writes the chosen files through the engine's savers; korvane.json goes with cameras.dat
  // or korvan.cfg, since it holds fields of both. When one write fails, the files
  // already written are put back as they were and the failure says which file failed.
  Status Save(bool program_file, bool cameras_file);

  // A name as the program opens it: relative names in the program folder.
  std::string Path(const std::string& name);
  const std::string& folder() { return app_.program().program_folder; }

 private:
  struct Original {
    bool existed = false;
    std::string bytes;
  };

  SystemClock clock_;
  Services services_;
  Application app_;
  std::vector<StoredCamera> cameras_;
  Original program_original_, cameras_original_, own_original_;
  // korvane.json was there but is no file of ours: it is not written over.
  std::string own_refused_;
  std::vector<std::string> warnings_;
};

}  // namespace korvane
