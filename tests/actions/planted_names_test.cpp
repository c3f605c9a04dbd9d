// Pictures, videos and protocols go to folders other users or programs may write to. A FIFO or
// a symlink put under the name Korvane writes next is never written into or through: the
// program goes on at once, the thing planted and what a link points at stay as they were, and
// the refusal is said (the action's row, or standard error once).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "actions/file_naming.h"
#include "actions/picture_saving.h"
#include "actions/protocol_file.h"
#include "actions/recording.h"
#include "core/camera.h"
#include "core/program_state.h"
#include "tests/support/fakes.h"
#include "tests/support/test_support.h"

namespace korvane {
namespace {

using testing::ReadFileBytes;
using testing::WriteFileBytes;

// Builds a picture of width × height pixels at three bytes each, every byte 90. Width is cast to
// size_t first, so the whole product is computed in size_t: 16 × 16 gives 768 bytes.
Picture Flat(int width, int height) {
  Picture picture;
  picture.width = width;
  picture.height = height;
  picture.pixels.assign(static_cast<size_t>(width) * height * 3, 90);
  return picture;
}

// The three things planted at the target name. kLinkToFile points at a real file with known
// contents. kDanglingLink points at a path that never exists.
enum class Planted { kFifo, kLinkToFile, kDanglingLink };

// Crosses every writer with every plant, 5 × 3 = 15 runs. Each run gets a fresh temporary folder
// and program, so no run sees another's plant.
TEST(PlantedNames, NeitherFifoNorLinkIsWrittenAndTheRefusalIsSaid) {
  enum class Writer { kJpegPicture, kBmpPicture, kVideo, kNewProtocol, kProtocolLine };
  const struct {
    const char* what;
    Writer writer;
  } writers[] = {{"jpeg picture", Writer::kJpegPicture},
                 {"bmp picture", Writer::kBmpPicture},
                 {"video", Writer::kVideo},
                 {"protocol of a new run", Writer::kNewProtocol},
                 {"protocol line", Writer::kProtocolLine}};
  const struct {
    const char* what;
    Planted planted;
    // The wording expected right after the planted name in the refusal message.
    const char* said;
  } plants[] = {
      {"fifo", Planted::kFifo, "is a FIFO, not a regular file"},
      {"link to a file", Planted::kLinkToFile, "is a symbolic link, not a regular file"},
      {"dangling link", Planted::kDanglingLink, "is a symbolic link, not a regular file"}};
  for (const auto& w : writers) {
    for (const auto& plant : plants) {
      SCOPED_TRACE(std::string(w.what) + " / " + plant.what);
      testing::TempDir dir;
      testing::TestProgram p;
      p.program.program_folder = dir.path() + "/";
      auto camera = p.AddCamera("http://cam/snap.jpg");
      ASSERT_NE(camera, nullptr);
      camera->picture_current = Flat(16, 16);
      camera->picture_detected = Flat(16, 16);
      // Bmp is chosen only for the bmp writer. A new protocol per run with a line for each test
      // lets both protocol writers aim at protocol.txt.
      camera->EditSettings([&](CameraSettings& s) {
        s.capture_format =
            w.writer == Writer::kBmpPicture ? CaptureFormat::kBmp24 : CaptureFormat::kJpegColour;
        s.protocol_file = "protocol.txt";
        s.protocol_mode = ProtocolMode::kNewPerRun;
        s.protocol_each_test = true;
      });
      p.program.settings.codec_chosen = true;  // Motion JPEG, no dialog

      // The path each writer would use next is worked out before anything is planted, so the plant
      // sits exactly where the writer goes.
      std::string name;
      switch (w.writer) {
        case Writer::kJpegPicture:
        case Writer::kBmpPicture:
          name = MotionPictureName(*camera);
          break;
        case Writer::kVideo:
          name = ManualVideoName(*camera);
          break;
        case Writer::kNewProtocol:
        case Writer::kProtocolLine:
          name = dir.File("protocol.txt");
          break;
      }
      const std::string outside = dir.File("outside.txt");
      const std::string nowhere = dir.File("nowhere.txt");
      int reader = -1;
      switch (plant.planted) {
        case Planted::kFifo:
          ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
          // A reader is there, so a writer that opens it at all gets through at once.
          reader = open(name.c_str(), O_RDONLY | O_NONBLOCK);
          ASSERT_GE(reader, 0);
          break;
        case Planted::kLinkToFile:
          WriteFileBytes(outside, "someone else's");
          // The link target gets known contents so the end of the run can prove nothing was
          // written through the link.
          std::filesystem::create_symlink(outside, name);
          break;
        case Planted::kDanglingLink:
          // nowhere.txt is never made, so its absence at the end shows no writer followed the link
          // and created the target.
          std::filesystem::create_symlink(nowhere, name);
          break;
      }

      // Pictures give the refusal in result.why and video through RecordingNotStartedWhy. The
      // protocol writers return nothing, so their refusal is read from the program's refused_files
      // below.
      std::string said;
      switch (w.writer) {
        case Writer::kJpegPicture:
        case Writer::kBmpPicture: {
          const PictureResult result = PictureActionOnDetection(*camera);
          EXPECT_FALSE(result.written);
          said = result.why;
          break;
        }
        case Writer::kVideo:
          // CodecPrompt::kNever keeps recording from asking for a codec, so the refusal comes only
          // from the planted name.
          EXPECT_FALSE(StartRecording(*camera, CodecPrompt::kNever));
          said = RecordingNotStartedWhy(*camera);
          break;
        case Writer::kNewProtocol:
          ProtocolDetectionStart(*camera);
          break;
        case Writer::kProtocolLine:
          ProtocolTested(*camera);
          break;
      }
      if (w.writer == Writer::kNewProtocol || w.writer == Writer::kProtocolLine) {
        // Exactly one entry: the refusal is said once, not repeated.
        EXPECT_EQ(p.program.refused_files.size(), 1u);
        if (!p.program.refused_files.empty()) said = *p.program.refused_files.begin();
      }
      // For example, "<name> is a FIFO, not a regular file" must appear somewhere in the message.
      EXPECT_NE(said.find(name + " " + plant.said), std::string::npos) << said;

      struct stat info {};
      // lstat does not follow links, so it checks the planted object itself, not what a link
      // points at.
      ASSERT_EQ(lstat(name.c_str(), &info), 0);
      EXPECT_EQ(S_ISFIFO(info.st_mode), plant.planted == Planted::kFifo);
      EXPECT_EQ(S_ISLNK(info.st_mode), plant.planted != Planted::kFifo);
      if (reader >= 0) {
        char byte = 0;
        // On the non-blocking reader, 0 means end of input and -1 means nothing is waiting. Only a
        // positive count means a byte arrived.
        EXPECT_LE(read(reader, &byte, 1), 0) << "something was written into the FIFO";
        close(reader);
      }
      if (plant.planted == Planted::kLinkToFile) {
        EXPECT_EQ(ReadFileBytes(outside), "someone else's");
      }
      EXPECT_FALSE(std::filesystem::exists(nowhere));
    }
  }
}

}  // namespace
}  // namespace korvane
