// korvane config as a user runs it: the real program in a temporary program folder.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/archive.h"
#include "core/program_state.h"
#include "core/record_fields.h"
#include "core/settings_files.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/korvane_process.h"
#include "tests/support/pil_images.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_support.h"
#include "tests/support/testcam_process.h"

namespace korvane {
namespace {

using testing::ProgramRun;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

ProgramRun Config(const std::string& folder, std::vector<std::string> args) {
  args.insert(args.begin(), "config");
  return testing::RunProgram(KORVANE_PROGRAM_PATH, folder, args);
}

// Runs a command that must succeed.
std::string ConfigOk(const std::string& folder, const std::vector<std::string>& args) {
  const ProgramRun run = Config(folder, args);
  EXPECT_EQ(run.status, 0) << args[0] << ": " << run.err;
  return run.out;
}

// The value `show` prints for name ("name = value"), or "" when the line is missing.
std::string Shown(const std::string& show_output, const std::string& name) {
  const std::string key = "\n" + name + " = ";
  const std::string text = "\n" + show_output;
  const size_t at = text.find(key);
  if (at == std::string::npos) return "";
  const size_t start = at + key.size();
  return text.substr(start, text.find('\n', start) - start);
}

std::set<std::string> FolderEntries(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Both settings files and the folder's list of files, to show that nothing changed.
struct Snapshot {
  explicit Snapshot(const std::string& folder)
      : program(ReadFileBytes(folder + "/korvan.cfg")),
        cameras(ReadFileBytes(folder + "/cameras.dat")),
        entries(FolderEntries(folder)) {}
  bool operator==(const Snapshot&) const = default;
  std::string program, cameras;
  std::set<std::string> entries;
};

std::string MakeImage(const std::string& path, const std::string& size) {
  std::string output;
  EXPECT_EQ(testing::RunTool("convert -size " + size + " xc:black -fill white -draw 'point 1,1' " +
                                 testing::ShellQuote(path) + " 2>&1",
                             output),
            0)
      << output;
  return path;
}

TEST(ConfigCommand, FromNothingToDetectionsWithActionFiles) {
  testing::TestcamProcess camera(KORVANE_TESTCAM_PATH);
  ASSERT_TRUE(camera.running());
  TempDir dir;
  const std::string folder = dir.path();
  EXPECT_EQ(ConfigOk(folder,
                     {"add", camera.Url("/snap.jpg"), "camera_name=Door", "use_camera_name=1",
                      "preview_interval_s=1", "detection_interval_s=1", "difference_threshold=2"}),
            "added camera 1\n");
  ConfigOk(folder, {"set", "1", "detection_active=1", "action_protocol=1",
                    "protocol_file=door_protocol.txt", "action_picture=1", "picture_name_mode=1",
                    "picture_user_text=door", "picture_add_number=1"});
  EXPECT_NE(ConfigOk(folder, {"mask", "1", "--all"}).find("640x480 mask, 307200 of 307200"),
            std::string::npos);
  EXPECT_NE(ConfigOk(folder, {"list"})
                .find("1  Door  " + camera.Url("/snap.jpg") +
                      "  preview off  detection on  mask 640x480"),
            std::string::npos);

  testing::BackgroundProgram korvane(KORVANE_PROGRAM_PATH, folder, {"--headless"});
  ASSERT_TRUE(korvane.WaitForOutput("camera 1 \"Door\": motion detected 2 of")) << korvane.Output();
  korvane.Signal(SIGTERM);
  EXPECT_EQ(korvane.WaitExit(), 0);

  const std::string protocol = ReadFileBytes(dir.File("door_protocol.txt"));
  EXPECT_NE(protocol.find("Camera: Door"), std::string::npos) << protocol;
  EXPECT_NE(protocol.find("Motion detected:    2"), std::string::npos) << protocol;
  const std::vector<testing::PilImage> pictures =
      testing::ReadWithPil({dir.File("door_0.jpg"), dir.File("door_1.jpg")});
  for (const auto& picture : pictures) {
    EXPECT_EQ(picture.format, "JPEG");
    EXPECT_EQ(picture.width, 640);
    EXPECT_EQ(picture.height, 480);
  }
  // Korvane saved the camera as it ran it: still detecting, with its mask.
  EXPECT_EQ(Shown(ConfigOk(folder, {"show", "1"}), "detection_active"), "1");
}

// A value for every field that no other field of the fixture holds, within what the field takes.
template <class Record>
void SetDistinct(std::span<const RecordField<Record>> fields, Record& record, int seed) {
  for (size_t i = 0; i < fields.size(); ++i) {
    const auto& field = fields[i];
    const int64_t k = static_cast<int64_t>(i) + 1;
    FieldRef ref = field.ref(record);
    const auto set_number = [&](int64_t value) {
      std::visit(
          [value](auto* p) {
            using T = std::remove_pointer_t<decltype(p)>;
            if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) *p = static_cast<T>(value);
          },
          ref);
    };
    switch (field.kind) {
      case FieldKind::kFlag:
        set_number((k + seed) % 2);
        break;
      case FieldKind::kChoice:
        set_number(field.choices[(k + seed) % field.choices.size()].value);
        break;
      case FieldKind::kColour:
        set_number((0x010203 * k + seed) & 0xFFFFFF);
        break;
      case FieldKind::kText:
        *std::get<std::string*>(ref) = "camera " + std::to_string(seed) + " " + field.name;
        break;
      case FieldKind::kDecimal:
        *std::get<double*>(ref) =
            std::min<double>(static_cast<double>(field.max), seed + static_cast<double>(k) / 4);
        break;
      case FieldKind::kBytes44:
        for (auto& byte : *std::get<std::array<uint8_t, 44>*>(ref)) {
          byte =
              static_cast<uint8_t>(&byte - std::get<std::array<uint8_t, 44>*>(ref)->data() + seed);
        }
        break;
      case FieldKind::kNumber:
        switch (field.rule) {
          case NumberRule::kPlain:  // the sign survives too, within the field's range
            set_number(std::clamp<int64_t>((k % 2 ? -1 : 1) * (100000 * seed + 3000000 + k),
                                           field.min, field.max - seed));
            break;
          case NumberRule::kAbsoluteAtMost100:
          case NumberRule::kClamp0To100:
            set_number((k + seed) % 101);
            break;
          default:
            set_number(std::min<int64_t>(1000 * seed + k, field.max));
            break;
        }
        break;
    }
  }
}

TEST(ConfigCommand, ExportThenImportGivesByteIdenticalFiles) {
  TempDir source, target, files;
  Services services;
  ProgramState program(services);
  SetDistinct(ProgramFields(), program.settings, 7);
  std::vector<StoredCamera> cameras(3);
  for (int c = 0; c < 3; ++c) SetDistinct(CameraFields(), cameras[c], c + 1);
  // Texts the JSON must carry byte for byte: long, escapes, UTF-8, 8-bit text, a zero byte.
  cameras[0].settings.camera_name = std::string(300, 'n');
  cameras[0].settings.email_body = "line 1\r\nline \"2\"\t\\ end";
  cameras[0].settings.overlay_user_text = "caf\xE9";
  cameras[1].settings.camera_name = "T\xC3\xBCr \xE2\x9C\x93";
  cameras[1].settings.ftp_password = std::string("a\0b", 3);
  WriteFileBytes(source.File("korvan.cfg"),
                 ProgramSettingsBytes(program, MainWindowShown::kNormal));
  WriteFileBytes(source.File("cameras.dat"), CameraRecordsBytes(cameras));

  ConfigOk(source.path(), {"export", files.File("config.json")});
  ConfigOk(target.path(), {"import", files.File("config.json")});
  EXPECT_EQ(ReadFileBytes(target.File("korvan.cfg")), ReadFileBytes(source.File("korvan.cfg")));
  EXPECT_EQ(ReadFileBytes(target.File("cameras.dat")), ReadFileBytes(source.File("cameras.dat")));
  EXPECT_EQ(ConfigOk(target.path(), {"export"}), ReadFileBytes(files.File("config.json")));

  // Python's own JSON reader sees the record names and the texts as they are.
  std::string output;
  ASSERT_EQ(testing::RunPython("import json, sys\n"
                               "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                               "c = d['cameras']\n"
                               "print(len(c), len(d['program']), len(c[0]))\n"
                               "print(c[0]['overlay_user_text'], c[1]['camera_name'] == 'T\\u00fcr "
                               "\\u2713', c[1]['ftp_password'] == 'a\\x00b')\n"
                               "print(c[2]['window_x'], c[0]['detection_active'])\n",
                               testing::ShellQuote(files.File("config.json")), output),
            0)
      << output;
  std::string expected = "3 " + std::to_string(ProgramFields().size()) + " " +
                         std::to_string(CameraFields().size()) +
                         "\n{'hex': '636166e9'} True True\n" + std::to_string(cameras[2].window.x) +
                         " " + (cameras[0].settings.detection_active ? "True" : "False") + "\n";
  EXPECT_EQ(output, expected);
}

// Two cameras (the first at an address where nothing answers) and program settings on disk.
void MakeTwoCameras(const std::string& folder) {
  ConfigOk(folder, {"add", "http://127.0.0.1:1/snap.jpg", "camera_name=one"});
  ConfigOk(folder, {"add", "http://127.0.0.1:1/two.jpg", "camera_name=two"});
  ConfigOk(folder, {"set", "--program", "combine_mode=1"});
}

TEST(ConfigCommand, FailedCommandsSayWhyAndChangeNothing) {
  TempDir dir, files;
  MakeTwoCameras(dir.path());
  WriteFileBytes(files.File("broken.json"), "{\"cameras\": [");
  WriteFileBytes(files.File("unknown.json"), R"({"cameras": [{"actionn_email": true}]})");
  WriteFileBytes(files.File("type.json"), R"({"cameras": [{"detection_active": "yes"}]})");
  WriteFileBytes(files.File("garbage.png"), "no picture at all");
  const std::string small = MakeImage(files.File("small.png"), "4x3");

  const struct {
    std::vector<std::string> args;
    const char* message;
    int status = 1;
  } cases[] = {
      {{"set", "1", "action_mail=1"},
       "unknown camera field 'action_mail'; closest: action_email, "},
      {{"set", "1", "combine_mode=0"}, "combine_mode is a program setting (set --program)"},
      {{"set", "--program", "brush=8"}, "unknown program field 'brush'; closest: mask_brush"},
      {{"set", "--program", "action_email=1"}, "action_email is a camera field"},
      {{"set", "1", "difference_threshold=high"},
       "bad value for difference_threshold: \"high\"; it takes a whole number"},
      {{"set", "1", "action_email=maybe"},
       "bad value for action_email: \"maybe\"; it takes 0 or 1"},
      {{"set", "1", "capture_format=6"}, "it takes one of 0 (JPG 24-bit colour), 1 (JPG 8-bit"},
      {{"set", "1", "display_format=1"}, "it takes one of 0 (24-bit colour), 2 (8-bit grey)"},
      {{"set", "1", "preview_interval_s=40000"}, "a whole number from -32767 to 32767"},
      {{"set", "1", "overlay_text_colour=0x1000000"}, "a colour from 0x000000 to 0xFFFFFF"},
      // Below 0 it could never be reached; a port is at most 65535.
      {{"set", "1", "consecutive_required=-1"}, "a whole number from 0 to 2147483647"},
      {{"set", "1", "ftp_port=70000"}, "a whole number from 0 to 65535"},
      {{"set", "--program", "mask_brush=5"}, "it takes one of 4 (4 pixels), 8 (8 pixels)"},
      // Retention limits: never negative, numbers only; the closest value taken is named.
      {{"set", "1", "keep_days=-0.5"}, "fractions allowed (0.5); the closest valid value is 0"},
      {{"set", "1", "keep_days=1,5"}, "the closest valid value is 1.5"},
      {{"set", "1", "keep_days=nan"}, "bad value for keep_days: \"nan\"; it takes a number from 0"},
      {{"set", "1", "keep_days=12h"}, "bad value for keep_days: \"12h\""},
      {{"set", "1", "keep_mb=-5"}, "from 0 to 2147483647; the closest valid value is 0"},
      {{"set", "--program", "min_free_mb=lots"}, "bad value for min_free_mb: \"lots\""},
      // One bad value among good ones: none is taken.
      {{"set", "1", "action_email=1", "max_failed_fetches=x"}, "bad value for max_failed_fetches"},
      {{"set", "1", "picture_name=a.jpg"}, "picture_name follows camera_url"},
      {{"set", "1", "camera_kind=2"}, "camera_kind is reserved"},
      {{"set", "1", "action_email"}, "expected NAME=VALUE, got 'action_email'"},
      {{"set", "3", "action_email=1"}, "no camera 3; the cameras are numbered 1 to 2"},
      {{"remove", "0"}, "no camera 0"},
      {{"show", "x"}, "'x' is no camera number"},
      {{"add", "http://10.0.0.1/a.jpg", "reference_mode=3"}, "bad value for reference_mode"},
      {{"import", files.File("broken.json")}, "is no JSON"},
      {{"import", files.File("unknown.json")}, "camera 1: unknown camera field 'actionn_email'"},
      {{"import", files.File("type.json")}, "camera 1: bad value for detection_active"},
      {{"import", files.File("missing.json")}, "cannot read"},
      {{"mask", "1", files.File("garbage.png"), "--size", "8x6"}, "cannot read the image"},
      {{"mask", "1", files.File("missing.png"), "--size", "8x6"}, "cannot read the image"},
      {{"mask", "1", small, "--size", "8x6"}, "is 4x3 but the pictures of camera 1 are 8x6"},
      {{"mask", "1", "--all"}, "cannot take the picture size from camera 1"},
      {{"mask", "2", "--export", files.File("m.png")}, "camera 2 has no mask"},
      {{"sett", "1"}, "unknown verb 'sett'; closest: set", 2},
  };
  const Snapshot before(dir.path());
  for (const auto& c : cases) {
    const ProgramRun run = Config(dir.path(), c.args);
    EXPECT_EQ(run.status, c.status) << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_TRUE(Snapshot(dir.path()) == before) << c.message;
  }
  EXPECT_FALSE(std::filesystem::exists(files.File("m.png")));
}

TEST(ConfigCommand, HostileImportsAreRefusedBeforeAnyWork) {
  // A field name of 10 MB (the closest-name search would take its length times every
  // name's), a text far over what any page takes, and a file larger than any configuration:
  // each is refused with a short message and nothing changes.
  TempDir dir, files;
  MakeTwoCameras(dir.path());
  WriteFileBytes(files.File("long_name.json"),
                 "{\"cameras\": [{\"" + std::string(10u << 20, 'n') + "\": 1}]}");
  WriteFileBytes(files.File("long_text.json"),
                 "{\"cameras\": [{\"camera_name\": \"" + std::string(5000, 't') + "\"}]}");
  WriteFileBytes(files.File("huge.json"),
                 "{\"cameras\": [{\"camera_name\": \"" + std::string(20u << 20, 't') + "\"}]}");
  WriteFileBytes(files.File("deep.json"),
                 "{\"cameras\": [{\"camera_name\": " + std::string(200000, '[') +
                     std::string(200000, ']') + "}]}");
  const struct {
    const char* file;
    const char* message;
  } cases[] = {
      {"long_name.json", "field names are at most 64 characters"},
      {"long_text.json", "bad value for camera_name: 5000 bytes; texts are at most 4096 bytes"},
      {"huge.json", "is larger than any configuration"},
      {"deep.json", "values nested deeper than 64 levels"},
  };
  const Snapshot before(dir.path());
  for (const auto& c : cases) {
    const ProgramRun run = Config(dir.path(), {"import", files.File(c.file)});
    EXPECT_EQ(run.status, 1) << c.file;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err.substr(0, 500);
    EXPECT_LT(run.err.size(), 1000u) << c.file;
    EXPECT_TRUE(Snapshot(dir.path()) == before) << c.file;
  }
}

// korvane.json nested 200,000 levels deep, as a camera's entry and as a setting: every
// program that reads it says so, none crashes, and the file stays as it was.
TEST(ConfigCommand, AKorvaneJsonNestedTooDeepIsRefusedNotACrash) {
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  for (const std::string& bytes :
       {R"({"korvane_settings": 1, "cameras": [)" + deep + "]}",
        R"({"korvane_settings": 1, "program": {"events_keep_days": )" + deep + "}}"}) {
    TempDir dir;
    MakeTwoCameras(dir.path());
    WriteFileBytes(dir.File("korvane.json"), bytes);
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"list"}, {"set", "1", "keep_days=3"}}) {
      const ProgramRun run = Config(dir.path(), args);
      EXPECT_LT(run.status, 128) << args[0];
      EXPECT_NE(run.err.find("values nested deeper than 64 levels"), std::string::npos)
          << args[0] << ": " << run.err.substr(0, 500);
    }
    testing::BackgroundProgram korvane(KORVANE_PROGRAM_PATH, dir.path(), {"--headless"});
    EXPECT_TRUE(korvane.WaitForOutput("values nested deeper than 64 levels"))
        << korvane.Output().substr(0, 500);
    korvane.Signal(SIGTERM);
    EXPECT_LT(korvane.WaitExit(), 128);
    EXPECT_TRUE(ReadFileBytes(dir.File("korvane.json")) == bytes);
  }
}

TEST(ConfigCommand, FilesThatHoldPasswordsAreTheOwnersAlone) {
  // Every way a file with passwords comes into being makes it 0600 whatever the umask; a
  // file that exists keeps the mode its owner gave it.
  TempDir dir, files;
  const auto mode = [](const std::string& path) {
    return std::filesystem::status(path).permissions() & std::filesystem::perms::all;
  };
  using std::filesystem::perms;
  const perms owner = perms::owner_read | perms::owner_write;
  ConfigOk(dir.path(), {"add", "http://admin:CamPass1@127.0.0.1:1/a.jpg", "ftp_password=FtpPass1"});
  EXPECT_EQ(mode(dir.File("cameras.dat")), owner);
  ConfigOk(dir.path(), {"set", "--program", "combine_mode=1"});
  EXPECT_EQ(mode(dir.File("korvan.cfg")), owner);
  ConfigOk(dir.path(), {"export", files.File("config.json")});
  EXPECT_EQ(mode(files.File("config.json")), owner);
  TempDir imported;
  ConfigOk(imported.path(), {"import", files.File("config.json")});
  EXPECT_EQ(mode(imported.File("cameras.dat")), owner);
  EXPECT_EQ(mode(imported.File("korvan.cfg")), owner);
  // The headless runner writes both at its end.
  TempDir headless;
  testing::BackgroundProgram korvane(KORVANE_PROGRAM_PATH, headless.path(), {"--headless"});
  ASSERT_TRUE(korvane.WaitForOutput("running headless")) << korvane.Output();
  korvane.Signal(SIGTERM);
  EXPECT_EQ(korvane.WaitExit(), 0);
  EXPECT_EQ(mode(headless.File("cameras.dat")), owner);
  // A mode chosen by the owner stays.
  std::filesystem::permissions(dir.File("cameras.dat"), owner | perms::group_read);
  ConfigOk(dir.path(), {"set", "1", "action_email=1"});
  EXPECT_EQ(mode(dir.File("cameras.dat")), owner | perms::group_read);

  // show hides passwords unless asked.
  const std::string shown = ConfigOk(dir.path(), {"show", "1"});
  EXPECT_EQ(shown.find("CamPass1"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("FtpPass1"), std::string::npos) << shown;
  EXPECT_EQ(Shown(shown, "camera_url"), "\"http://***@127.0.0.1:1/a.jpg\"");
  EXPECT_EQ(Shown(shown, "ftp_password"), "\"***\"");
  EXPECT_EQ(Shown(ConfigOk(dir.path(), {"show", "1", "--secrets"}), "ftp_password"),
            "\"FtpPass1\"");
}

TEST(ConfigCommand, MaskNeverDeletesAFileThatIsNoMaskOfTheFolder) {
  // mask_file set to someone else's file, outside the folder or inside it: a new mask leaves
  // that file alone and says so.
  TempDir dir, elsewhere;
  MakeTwoCameras(dir.path());
  WriteFileBytes(elsewhere.File("victim.txt"), "precious");
  WriteFileBytes(dir.File("notes.txt"), "mine");
  for (const std::string& victim : {elsewhere.File("victim.txt"), dir.File("notes.txt")}) {
    SCOPED_TRACE(victim);
    ConfigOk(dir.path(), {"set", "1", "mask_file=" + victim});
    const ProgramRun run = Config(dir.path(), {"mask", "1", "--all", "--size", "4x4"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("left in place"), std::string::npos) << run.err;
    EXPECT_TRUE(std::filesystem::exists(victim));
  }
  EXPECT_EQ(ReadFileBytes(elsewhere.File("victim.txt")), "precious");
  EXPECT_EQ(ReadFileBytes(dir.File("notes.txt")), "mine");
  // A mask of its own in the folder is replaced as before.
  const std::string own = Shown(ConfigOk(dir.path(), {"show", "1"}), "mask_file");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the next name has a new second
  ConfigOk(dir.path(), {"mask", "1", "--all", "--size", "4x4"});
  EXPECT_FALSE(std::filesystem::exists(dir.File(own.substr(1, own.size() - 2))));
}

TEST(ConfigCommand, AFailedWriteTakesBackTheFilesAlreadyWritten) {
  TempDir dir, files;
  MakeTwoCameras(dir.path());
  ConfigOk(dir.path(), {"export", files.File("config.json")});
  ConfigOk(dir.path(), {"set", "--program", "combine_mode=2"});  // the import would change it
  const std::string image = MakeImage(files.File("mask.png"), "8x6");
  const Snapshot before(dir.path());
  // korvan.cfg (248 bytes) and the mask file (56) can be written, cameras.dat (two cameras) not.
  const std::vector<std::vector<std::string>> commands = {
      {"import", files.File("config.json")},
      {"mask", "1", image, "--size", "8x6"},
  };
  for (const auto& args : commands) {
    ProgramRun run;
    {
      testing::FileSizeLimit limit(600);
      run = Config(dir.path(), args);
    }
    EXPECT_EQ(run.status, 1) << args[0];
    EXPECT_NE(run.err.find("cannot write"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("nothing was changed"), std::string::npos) << run.err;
    EXPECT_TRUE(Snapshot(dir.path()) == before) << args[0];
  }
}

TEST(ConfigCommand, FiftyCamerasAreTheMost) {
  TempDir dir, files;
  std::string fifty = "{\"cameras\": [{}";
  for (int i = 1; i < 50; ++i) fifty += ", {}";
  WriteFileBytes(files.File("fifty.json"), fifty + "]}");
  ConfigOk(dir.path(), {"import", files.File("fifty.json")});
  const Snapshot before(dir.path());
  const ProgramRun run = Config(dir.path(), {"add", "http://10.0.0.1/a.jpg"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("all 50 cameras are in use"), std::string::npos) << run.err;
  EXPECT_TRUE(Snapshot(dir.path()) == before);
}

TEST(ConfigCommand, WritingIsRefusedWhileKorvaneRunsInTheFolder) {
  TempDir dir, files;
  MakeTwoCameras(dir.path());
  ConfigOk(dir.path(), {"export", files.File("config.json")});
  const std::string image = MakeImage(files.File("mask.png"), "8x6");
  testing::BackgroundProgram korvane(KORVANE_PROGRAM_PATH, dir.path(), {"--headless"});
  ASSERT_TRUE(korvane.WaitForOutput("running headless")) << korvane.Output();

  const Snapshot before(dir.path());
  const std::vector<std::vector<std::string>> writes = {
      {"set", "1", "action_email=1"},        {"set", "--program", "combine_mode=0"},
      {"add", "http://10.0.0.1/a.jpg"},      {"remove", "1"},
      {"import", files.File("config.json")}, {"mask", "1", image, "--size", "8x6"},
  };
  for (const auto& args : writes) {
    const ProgramRun run = Config(dir.path(), args);
    EXPECT_EQ(run.status, 1) << args[0];
    EXPECT_NE(run.err.find("Korvane is running in this folder; stop it first"), std::string::npos)
        << run.err;
    EXPECT_TRUE(Snapshot(dir.path()) == before) << args[0];
  }
  // Reading works at any time.
  EXPECT_NE(ConfigOk(dir.path(), {"list"}).find("2  two"), std::string::npos);
  EXPECT_EQ(Shown(ConfigOk(dir.path(), {"show", "2"}), "camera_name"), "\"two\"");
  EXPECT_EQ(ConfigOk(dir.path(), {"export"}), ReadFileBytes(files.File("config.json")));
  korvane.Signal(SIGTERM);
  EXPECT_EQ(korvane.WaitExit(), 0);
  // Once it has stopped, writing works again.
  ConfigOk(dir.path(), {"set", "1", "action_email=1"});
}

TEST(ConfigCommand, ValuesGetTheRulesOfTheSettingsPages) {
  TempDir dir;
  MakeTwoCameras(dir.path());
  const struct {
    const char* assignment;
    const char* shown;  // what show prints for the field afterwards
  } camera_cases[] = {
      {"preview_interval_s=-15", "15"},
      {"detection_interval_s=-7", "7"},
      {"difference_threshold=250", "100"},
      {"difference_threshold=-30", "30"},
      {"max_failed_fetches=0", "1"},
      {"window_width=-200", "200"},
      {"pixel_threshold_24=-12", "12"},
      {"consecutive_required=3", "3"},
      {"capture_quality=500", "500"},
      {"detection_fast=on", "1"},
      {"ftp_passive=false", "0"},
      {"test_format=4", "4"},
      {"overlay_text_colour=0x0000ff", "0x0000FF"},
      {"camera_name=Front door", "\"Front door\""},
  };
  for (const auto& c : camera_cases) {
    const std::string assignment = c.assignment;
    ConfigOk(dir.path(), {"set", "2", assignment});
    const std::string name = assignment.substr(0, assignment.find('='));
    EXPECT_EQ(Shown(ConfigOk(dir.path(), {"show", "2"}), name), c.shown) << c.assignment;
  }
  const struct {
    const char* assignment;
    const char* shown;
  } program_cases[] = {
      {"combine_per_row=0", "1"},    {"mask_transparency=150", "100"},
      {"mask_transparency=-5", "0"}, {"mask_brush=16", "16"},
      {"list_sort_column=-1", "-1"}, {"mask_colour=0xFF0000", "0xFF0000"},
  };
  for (const auto& c : program_cases) {
    const std::string assignment = c.assignment;
    ConfigOk(dir.path(), {"set", "--program", assignment});
    const std::string name = assignment.substr(0, assignment.find('='));
    EXPECT_EQ(Shown(ConfigOk(dir.path(), {"show", "--program"}), name), c.shown) << c.assignment;
  }
  // A changed value is reported; the address brings its picture name; the list hides passwords.
  const ProgramRun clamped = Config(dir.path(), {"set", "1", "difference_threshold=250"});
  EXPECT_NE(clamped.err.find("difference_threshold: 250 stored as 100"), std::string::npos);
  ConfigOk(dir.path(), {"set", "1", "camera_url=http://cam:secret@10.0.0.9/cgi/image.bmp?x=1"});
  EXPECT_EQ(Shown(ConfigOk(dir.path(), {"show", "1"}), "picture_name"), "\"image.bmp\"");
  const std::string list = ConfigOk(dir.path(), {"list"});
  EXPECT_NE(list.find("1  one  http://***@10.0.0.9/cgi/image.bmp?x=1  preview off  "
                      "detection off  no mask"),
            std::string::npos)
      << list;
  EXPECT_EQ(list.find("secret"), std::string::npos);
  EXPECT_NE(ConfigOk(dir.path(), {"list", "--secrets"}).find("http://cam:secret@10.0.0.9"),
            std::string::npos);
  // Secrets in the queries of the program's addresses too.
  ConfigOk(dir.path(), {"set", "--program", "webhook_url=https://hook.test/in?token=Tok3n",
                        "ntfy_url=https://ntfy.test/topic?auth=Tok3n"});
  const std::string program = ConfigOk(dir.path(), {"show", "--program"});
  EXPECT_EQ(program.find("Tok3n"), std::string::npos) << program;
  EXPECT_EQ(Shown(program, "webhook_url"), "\"https://hook.test/in?token=***\"");
  EXPECT_EQ(Shown(ConfigOk(dir.path(), {"show", "--program", "--secrets"}), "ntfy_url"),
            "\"https://ntfy.test/topic?auth=Tok3n\"");
}

TEST(ConfigCommand, MasksFromImagesAndBack) {
  TempDir dir, files;
  MakeTwoCameras(dir.path());
  // 8 x 6 pictures drawn by PIL; each marks other pixels, in different ways of being non-black.
  std::string output;
  ASSERT_EQ(
      testing::RunPython("import sys\n"
                         "from PIL import Image\n"
                         "d = sys.argv[1]\n"
                         "a = Image.new('RGBA', (8, 6), (0, 0, 0, 255))\n"
                         "a.putpixel((1, 0), (255, 255, 255, 255))\n"
                         "a.putpixel((7, 5), (255, 0, 0, 255))\n"
                         "a.putpixel((3, 3), (1, 1, 1, 255))\n"
                         "a.putpixel((2, 2), (255, 255, 255, 0))\n"  // transparent: not tested
                         "a.save(d + '/a.png')\n"
                         "b = Image.new('L', (8, 6), 0)\n"
                         "b.putpixel((0, 0), 255)\n"
                         "b.putpixel((5, 4), 1)\n"
                         "b.save(d + '/b.pgm')\n"
                         "c = Image.new('RGB', (8, 6), (0, 0, 0))\n"
                         "c.putpixel((6, 1), (0, 0, 200))\n"
                         "c.save(d + '/c.bmp')\n",
                         testing::ShellQuote(files.path()), output),
      0)
      << output;
  const struct {
    const char* image;
    std::vector<int> tested;  // y * 8 + x, top row first
  } cases[] = {
      {"a.png", {1, 3 * 8 + 3, 5 * 8 + 7}},
      {"b.pgm", {0, 4 * 8 + 5}},
      {"c.bmp", {1 * 8 + 6}},
  };
  for (const auto& c : cases) {
    ConfigOk(dir.path(), {"mask", "1", files.File(c.image), "--size", "8x6"});
    std::string mask_file = Shown(ConfigOk(dir.path(), {"show", "1"}), "mask_file");
    ASSERT_GT(mask_file.size(), 2u);
    mask_file = mask_file.substr(1, mask_file.size() - 2);
    EXPECT_EQ(mask_file.rfind("mask_id1_", 0), 0u) << mask_file;
    std::string expected = std::string("\x08\0\0\0\x06\0\0\0", 8) + std::string(48, '\0');
    for (int i : c.tested) expected[8 + i] = 1;
    EXPECT_EQ(ReadFileBytes(dir.File(mask_file)), expected) << c.image;
    // The mask before it is gone: one mask file in the folder.
    int masks = 0;
    for (const std::string& name : FolderEntries(dir.path())) masks += name.rfind("mask_", 0) == 0;
    EXPECT_EQ(masks, 1) << c.image;

    ConfigOk(dir.path(), {"mask", "1", "--export", files.File("export.png")});
    const auto exported = testing::ReadWithPil({files.File("export.png")}, "L");
    ASSERT_EQ(exported.size(), 1u);
    EXPECT_EQ(exported[0].format, "PNG");
    std::vector<uint8_t> white(48, 0);
    for (int i : c.tested) white[i] = 255;
    EXPECT_EQ(exported[0].data, white) << c.image;
  }
  EXPECT_NE(ConfigOk(dir.path(), {"list"})
                .find("1  one  http://127.0.0.1:1/snap.jpg  preview off  "
                      "detection off  mask 8x6"),
            std::string::npos);
  EXPECT_NE(ConfigOk(dir.path(), {"mask", "2", "--all", "--size", "4x2"})
                .find("4x2 mask, 8 of 8 pixels tested"),
            std::string::npos);
}

TEST(ConfigCommand, HelpForEveryVerb) {
  TempDir dir;
  for (const char* verb :
       {"list", "show", "fields", "add", "set", "remove", "export", "import", "mask"}) {
    const ProgramRun run = Config(dir.path(), {verb, "--help"});
    EXPECT_EQ(run.status, 0) << verb;
    EXPECT_EQ(run.out.rfind(std::string("Usage: korvane config ") + verb, 0), 0u) << run.out;
  }
  const ProgramRun general = Config(dir.path(), {"--help"});
  EXPECT_EQ(general.status, 0);
  EXPECT_NE(general.out.find("export [FILE]"), std::string::npos);
  EXPECT_TRUE(FolderEntries(dir.path()).empty());
  // The field list tells what each field takes.
  const std::string fields = ConfigOk(dir.path(), {"fields"});
  EXPECT_NE(fields.find("difference_threshold"), std::string::npos);
  EXPECT_NE(fields.find("stored as its absolute value, at most 100"), std::string::npos);
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

TEST(ConfigCommand, OwnFieldsGoToKorvaneJsonAndStayWithTheirCamera) {
  TempDir dir;
  for (const char* name : {"one", "two", "three"}) {
    ConfigOk(dir.path(), {"add", std::string("http://127.0.0.1:1/") + name + ".jpg",
                          std::string("camera_name=") + name});
  }
  ConfigOk(dir.path(), {"set", "--program", "combine_mode=2"});
  const std::string program_bytes = ReadFileBytes(dir.File("korvan.cfg"));
  const std::string camera_bytes = ReadFileBytes(dir.File("cameras.dat"));
  ConfigOk(dir.path(), {"set", "1", "mark_motion=1"});
  ConfigOk(dir.path(), {"set", "3", "mark_motion=on"});
  ConfigOk(dir.path(), {"set", "--program", "events_keep_days=7", "events_enabled=0"});
  // The binary files stay as they were with every own field at its default.
  EXPECT_TRUE(ReadFileBytes(dir.File("korvan.cfg")) == program_bytes);
  EXPECT_TRUE(ReadFileBytes(dir.File("cameras.dat")) == camera_bytes);

  ConfigOk(dir.path(), {"remove", "1"});
  EXPECT_EQ(Shown(ConfigOk(dir.path(), {"show", "1"}), "mark_motion"), "0");
  EXPECT_EQ(Shown(ConfigOk(dir.path(), {"show", "2"}), "mark_motion"), "1");
  EXPECT_EQ(Shown(ConfigOk(dir.path(), {"show", "--program"}), "events_keep_days"), "7");
  EXPECT_NE(Config(dir.path(), {"set", "--program", "events_keep_days=0"}).status, 0);
  EXPECT_NE(Config(dir.path(), {"set", "1", "mark_motion=2"}).status, 0);
  ConfigOk(dir.path(), {"add", "http://127.0.0.1:1/four.jpg", "camera_name=four"});

  std::string output;
  ASSERT_EQ(testing::RunPython("import json, sys\n"
                               "d = json.load(open(sys.argv[1]))\n"
                               "p = d['program']\n"
                               "print(p['events_enabled'], p['events_keep_days'], d['last_id'])\n"
                               "print([(c['camera_name'], c['id'], c['mark_motion']) "
                               "for c in d['cameras']])\n",
                               testing::ShellQuote(dir.File("korvane.json")), output),
            0)
      << output;
  EXPECT_EQ(output,
            "0 7 4\n"
            "[('two', 2, 0), ('three', 3, 1), ('four', 4, 0)]\n");
  // An export carries them; an import into an empty folder gives the same korvane.json.
  TempDir copy, files;
  ConfigOk(dir.path(), {"export", files.File("all.json")});
  ConfigOk(copy.path(), {"import", files.File("all.json")});
  EXPECT_EQ(Shown(ConfigOk(copy.path(), {"show", "2"}), "mark_motion"), "1");
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// The false-alarm guards' settings: in range they are stored in korvane.json; out of range
// the command fails with a message naming the field and what it takes, and writes nothing.
TEST(ConfigCommand, GuardSettingsOutOfRangeAreRefused) {
  TempDir dir;
  ConfigOk(dir.path(), {"add", "http://127.0.0.1:1/a.jpg"});
  ConfigOk(dir.path(), {"set", "1", "lightswitch_percent=60", "lightswitch_skip=5",
                        "max_difference_percent=90", "despeckle=3", "largest_blob_only=1"});
  const std::string before = ReadFileBytes(dir.File("korvane.json"));
  const struct {
    const char* setting;
    const char* takes;
  } refused[] = {
      {"lightswitch_percent=101", "from 0 to 100"},    {"lightswitch_percent=-1", "from 0 to 100"},
      {"max_difference_percent=250", "from 0 to 100"}, {"despeckle=4", "from 0 to 3"},
      {"lightswitch_skip=-3", "from 0 to 100"},        {"largest_blob_only=2", "0 or 1"},
  };
  for (const auto& r : refused) {
    const ProgramRun run = Config(dir.path(), {"set", "1", "despeckle=1", r.setting});
    EXPECT_NE(run.status, 0) << r.setting;
    EXPECT_NE(run.err.find(std::string(r.setting).substr(0, std::string(r.setting).find('='))),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(r.takes), std::string::npos) << run.err;
  }
  EXPECT_TRUE(ReadFileBytes(dir.File("korvane.json")) == before);
  std::string output;
  ASSERT_EQ(testing::RunPython("import json, sys\n"
                               "c = json.load(open(sys.argv[1]))['cameras'][0]\n"
                               "print([c[k] for k in ('lightswitch_percent', 'lightswitch_skip',"
                               " 'max_difference_percent', 'despeckle', 'largest_blob_only')])\n",
                               testing::ShellQuote(dir.File("korvane.json")), output),
            0)
      << output;
  EXPECT_EQ(output, "[60, 5, 90, 3, 1]\n");
}

}  // namespace
}  // namespace korvane
