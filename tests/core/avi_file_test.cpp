/*
 * Tests CAVIFile, the AVI recorder, and the codec options record kept in the settings. A recording
 * calls Setup, then WriteFrame for each picture, then Release. Setup with append either continues
 * an existing video in place, re-encodes it, or sends the new pictures to a numbered file beside
 * it. The codec comes from the shared program state; when codec_chosen is false the fake
 * codec_chooser is asked, and its count is checked. Each finished file is checked by
 * ExpectPictures against ffmpeg, a fixed-layout checker and GStreamer's demuxer.
 */
#include "core/avi_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "media/avi_codec.h"
#include "media/avi_options.h"
#include "media/avi_reader.h"
#include "tests/support/fakes.h"
#include "tests/support/test_support.h"
#include "tests/support/video_probe.h"

namespace korvane {
namespace {

using testing::DecodeVideo;
using testing::MaxPixelDifference;
using testing::ProbeVideo;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::TestPicture;
using testing::TestProgram;
using testing::WriteFileBytes;

// Fixture: a fake program whose settings and codec chooser every CAVIFile here shares, plus a
// temporary folder for the videos.
class AviFileTest : public ::testing::Test {
 protected:
  // Sets the codec and marks it chosen, so later WriteFrame calls use it without asking the fake
  // chooser.
  void Choose(VideoCodec codec, int quality = 90) {
    program_.program.codec_choice = CodecChoice{codec, quality};
    program_.program.settings.codec_chosen = true;
  }
  // Writes pictures first..first+count-1 and releases.
  void Record(CAVIFile& avi, const std::string& path, int width, int height, int first, int count,
              int fps, int repeat, bool append) {
    avi.Setup(path, fps, repeat, append);
    for (int k = first; k < first + count; ++k) {
      // Each picture is TestPicture with its own index k, which ExpectPictures later compares
      // against.
      ASSERT_TRUE(avi.WriteFrame(TestPicture(width, height, k))) << "picture " << k;
    }
    avi.Release();
  }
  // ffmpeg decodes picture pictures[k] at frame position k x repeat, and ffprobe reports
  // the stream as pictures x repeat frames long; GStreamer's demuxer and the fixed-layout
  // checker agree on every header, list size and index entry.
  void ExpectPictures(const std::string& path, VideoCodec codec, int width, int height, int fps,
                      int repeat, const std::vector<int>& pictures, int tolerance,
                      bool unfinished = false) {
    // Stream length in frames: 4 pictures at repeat 10 give 40 frames, and at 15 fps a duration of
    // 40 / 15, about 2.667 s.
    const int frames = static_cast<int>(pictures.size()) * repeat;
    const testing::DecodedVideo video = DecodeVideo(path, width, height);
    EXPECT_TRUE(video.ok);
    auto facts = video.stream;
    EXPECT_EQ(facts["codec_name"], codec == VideoCodec::kMotionJpeg ? "mjpeg" : "rawvideo");
    EXPECT_EQ(facts["width"], std::to_string(width));
    EXPECT_EQ(facts["height"], std::to_string(height));
    EXPECT_EQ(facts["r_frame_rate"], std::to_string(fps) + "/1");
    EXPECT_EQ(facts["nb_frames"], std::to_string(frames));
    EXPECT_NEAR(std::stod(facts["duration"]), 1.0 * frames / fps, 1e-3);
    ASSERT_EQ(video.pictures.size(), pictures.size());
    ASSERT_EQ(video.positions.size(), pictures.size());
    for (size_t k = 0; k < pictures.size(); ++k) {
      // Picture k sits at frame k x repeat, so at repeat 10 the positions are 0, 10, 20 and 30.
      EXPECT_EQ(video.positions[k], static_cast<int64_t>(k) * repeat);
      const int difference =
          MaxPixelDifference(video.pictures[k], TestPicture(width, height, pictures[k]));
      ASSERT_GE(difference, 0);
      EXPECT_LE(difference, tolerance) << "picture " << k;
    }

    testing::AviExpectation expected;
    expected.width = width;
    expected.height = height;
    expected.fps = fps;
    expected.frames = frames;
    expected.mjpeg = codec == VideoCodec::kMotionJpeg;
    expected.pictures = static_cast<int>(pictures.size());
    expected.repeat = repeat;
    expected.unfinished = unfinished;
    // The checker returns an empty string when the file matches. unfinished is set for a copy
    // taken before Release, which has no index yet.
    EXPECT_EQ(testing::AviLayoutFaults(path, expected), "");

    const testing::DemuxedVideo demuxed = testing::GstreamerDemux(path);
    EXPECT_TRUE(demuxed.ok) << demuxed.messages;
    EXPECT_EQ(demuxed.width, width);
    EXPECT_EQ(demuxed.height, height);
    EXPECT_EQ(demuxed.framerate, std::to_string(fps) + "/1");
    ASSERT_EQ(demuxed.pts_ns.size(), pictures.size());
    for (size_t k = 0; k < pictures.size(); ++k) {
      // Presentation times must fall within 1 ns of k x repeat / fps seconds; at repeat 10 and 15
      // fps, picture 1 comes at about 666,666,667 ns.
      EXPECT_NEAR(static_cast<double>(demuxed.pts_ns[k]), 1e9 * k * repeat / fps, 1.0)
          << "picture " << k;
      if (codec == VideoCodec::kUncompressed) {
        // An uncompressed chunk holds exactly height rows of DibRowStride(width) bytes, so the
        // padding of 33-wide rows is counted.
        EXPECT_EQ(demuxed.sizes[k], DibRowStride(width) * height) << "picture " << k;
      }
    }
  }

  TestProgram program_;
  TempDir dir_;
};

// One recording to check. ffmpeg_codec only labels the trace; tolerance is the largest per-pixel
// difference allowed, 0 for uncompressed and 12 for Motion JPEG.
struct VideoCase {
  VideoCodec codec;
  int width, height, fps, repeat;
  const char* ffmpeg_codec;
  int tolerance;
};

TEST_F(AviFileTest, FfmpegDecodesEveryPictureAtItsPosition) {
  const VideoCase cases[] = {
      {VideoCodec::kUncompressed, 64, 48, 15, 10, "rawvideo", 0},
      {VideoCodec::kUncompressed, 33, 21, 7, 3, "rawvideo", 0},  // rows padded to 4 bytes
      {VideoCodec::kUncompressed, 20, 10, 25, 1, "rawvideo", 0},
      {VideoCodec::kMotionJpeg, 64, 48, 15, 10, "mjpeg", 12},
      {VideoCodec::kMotionJpeg, 35, 17, 5, 2, "mjpeg", 12},
  };
  for (const VideoCase& c : cases) {
    SCOPED_TRACE(std::string(c.ffmpeg_codec) + " " + std::to_string(c.width) + "x" +
                 std::to_string(c.height) + " repeat " + std::to_string(c.repeat));
    Choose(c.codec);
    const std::string path = dir_.File("video.avi");
    CAVIFile avi(program_.program);
    // Each case writes pictures 0 to 3 into the same video.avi, starting afresh because append is
    // false.
    Record(avi, path, c.width, c.height, 0, 4, c.fps, c.repeat, false);
    ExpectPictures(path, c.codec, c.width, c.height, c.fps, c.repeat, {0, 1, 2, 3}, c.tolerance);
  }
}

TEST_F(AviFileTest, UncompressedVideoOfTheSameSizeIsContinuedInPlace) {
  // The chosen codec is Motion JPEG, yet the old stream goes on without compression.
  Choose(VideoCodec::kUncompressed);
  const std::string path = dir_.File("video.avi");
  CAVIFile avi(program_.program);
  Record(avi, path, 33, 21, 0, 3, 15, 4, false);
  const std::string old_bytes = ReadFileBytes(path);
  Choose(VideoCodec::kMotionJpeg);
  // Although Motion JPEG is now chosen, the uncompressed 33 x 21 stream of the same size is
  // continued as it is.
  avi.Setup(path, 15, 4, true);
  ASSERT_TRUE(avi.append());
  ASSERT_TRUE(avi.WriteFrame(TestPicture(33, 21, 3)));
  // Old length 12 with repeat 4: the next picture slot is 3.
  EXPECT_EQ(avi.frame_index(), 4);
  ASSERT_TRUE(avi.WriteFrame(TestPicture(33, 21, 4)));
  avi.Release();
  // CreatedFile is false because the existing file was continued, not made anew.
  EXPECT_FALSE(avi.CreatedFile());
  // The old frames were not rewritten: the file starts with the old movi data.
  const std::string new_bytes = ReadFileBytes(path);
  AviReader reader;
  ASSERT_TRUE(reader.Open(path));
  // Frame 0 and frame 11, the last of the 12 old frames, bound the old movi data, which must match
  // the old file byte for byte.
  const int64_t first = reader.frames()[0].data_offset;
  const int64_t old_end = reader.frames()[11].data_offset;
  EXPECT_EQ(new_bytes.compare(first, old_end - first, old_bytes, first, old_end - first), 0);
  ExpectPictures(path, VideoCodec::kUncompressed, 33, 21, 15, 4, {0, 1, 2, 3, 4}, 0);
}

TEST_F(AviFileTest, AppendSlotFollowsTheOldLengthRoundedUpToAPictureSlot) {
  // A stream whose length is not a whole number of slots (as other writers leave it) goes on
  // at (length / repeat + 1) x repeat; with repeat 1 the next position is the length itself.
  struct Case {
    // next_slot is the old length in frames divided by the new repeat, rounded up. 3 pictures at
    // repeat 2 make 6 frames, and 6 / 5 rounds up to 2. 2 pictures at repeat 3 also make 6, and 6
    // / 2 is exactly 3. frame_index is one past the slot after one picture.
    int old_repeat, new_repeat, pictures, next_slot;
  } cases[] = {{1, 1, 3, 3}, {3, 3, 3, 3}, {3, 2, 2, 3}, {2, 5, 3, 2}};
  Choose(VideoCodec::kUncompressed);
  for (const Case& c : cases) {
    const std::string path = dir_.File("slot.avi");
    // Removed so each case starts from a fresh file and not from the previous case's video.
    std::filesystem::remove(path);
    CAVIFile avi(program_.program);
    Record(avi, path, 16, 8, 0, c.pictures, 10, c.old_repeat, false);
    avi.Setup(path, 10, c.new_repeat, true);
    ASSERT_TRUE(avi.WriteFrame(TestPicture(16, 8, 9)));
    EXPECT_EQ(avi.frame_index(), c.next_slot + 1)
        << c.old_repeat << " " << c.new_repeat << " " << c.pictures;
    avi.Release();
  }
}

TEST_F(AviFileTest, MotionJpegVideoIsReencodedWithTheCurrentCodecThenContinued) {
  // The old pictures go through JPEG once more when the current codec is Motion JPEG too.
  const struct {
    VideoCodec codec;
    int tolerance;
  } cases[] = {{VideoCodec::kUncompressed, 12}, {VideoCodec::kMotionJpeg, 16}};
  // Tolerance 12 covers one JPEG pass into uncompressed output; 16 covers the old pictures being
  // JPEG-encoded twice when the new codec is Motion JPEG too.
  for (const auto& c : cases) {
    SCOPED_TRACE(CodecName(c.codec));
    Choose(VideoCodec::kMotionJpeg, 95);
    const std::string path = dir_.File("motion.avi");
    CAVIFile avi(program_.program);
    Record(avi, path, 48, 32, 0, 3, 10, 5, false);
    Choose(c.codec);
    avi.Setup(path, 10, 5, true);
    ASSERT_TRUE(avi.WriteFrame(TestPicture(48, 32, 3)));
    avi.Release();
    // The re-encode uses __temp.dat in the same folder, and it must be gone after Release.
    EXPECT_FALSE(std::filesystem::exists(dir_.File("__temp.dat")));
    ExpectPictures(path, c.codec, 48, 32, 10, 5, {0, 1, 2, 3}, c.tolerance);
  }
}

TEST_F(AviFileTest, FailedReencodeLeavesTheOldVideoUnderItsOwnName) {
  Choose(VideoCodec::kMotionJpeg);
  const std::string path = dir_.File("keep.avi");
  CAVIFile avi(program_.program);
  Record(avi, path, 48, 32, 0, 2, 10, 2, false);
  const std::string old_bytes = ReadFileBytes(path);

  struct Case {
    const char* what;
    std::function<void()> arrange;
    int width;
  } cases[] = {
      {"codec dialog cancelled",
       [this] {
         // codec_chosen false makes WriteFrame ask, and confirm false cancels the dialog.
         program_.program.settings.codec_chosen = false;
         program_.codec_chooser.confirm = false;
       },
       48},
      // A folder in the way of the temporary name makes the rename fail.
      {"rename fails",
       [this] {
         // A non-empty folder named __temp.dat blocks the rename of the re-encoded video.
         std::filesystem::create_directory(dir_.File("__temp.dat"));
         WriteFileBytes(dir_.File("__temp.dat/x"), "x");
       },
       48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    // The old Motion JPEG video is 48 x 32 at repeat 2, so re-encoding is needed, and each case
    // fails before any new data reaches the old file.
    avi.Setup(path, 10, 2, true);
    EXPECT_FALSE(avi.WriteFrame(TestPicture(c.width, 32, 5)));
    EXPECT_FALSE(avi.IsUsable());
    EXPECT_FALSE(avi.CreatedFile());
    avi.Release();
    EXPECT_EQ(ReadFileBytes(path), old_bytes);
  }
  EXPECT_EQ(program_.codec_chooser.asked, 1);  // a cancelled dialog is not shown twice
}

// An old video that cannot take the new pictures stays untouched; they go to the first free
// numbered name beside it, and one line on standard error says so.
TEST_F(AviFileTest, AppendTheOldVideoCannotTakeGoesToANumberedFileBeside) {
  const std::string path = dir_.File("cam.avi");
  struct Case {
    const char* what;
    std::function<void()> make_old;
    const char* new_name;
  } cases[] = {
      {"Motion JPEG of another size",
       [&] {
         Choose(VideoCodec::kMotionJpeg);
         CAVIFile old(program_.program);
         Record(old, path, 128, 96, 0, 2, 10, 2, false);
       },
       "cam1.avi"},
      {"the next one takes the next number", [] {}, "cam2.avi"},
      {"uncompressed of another size",
       [&] {
         std::filesystem::remove(dir_.File("cam1.avi"));
         std::filesystem::remove(dir_.File("cam2.avi"));
         Choose(VideoCodec::kUncompressed);
         CAVIFile old(program_.program);
         Record(old, path, 128, 96, 0, 2, 10, 2, false);
       },
       "cam1.avi"},
      {"not a video", [&] { WriteFileBytes(path, "not a video"); }, "cam2.avi"},
  };
  // The cases run in order and share the folder. cam1.avi from the first case stays, so the second
  // gets cam2.avi. The third removes both and gets cam1.avi again, and the fourth then gets
  // cam2.avi.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make_old();
    const std::string old_bytes = ReadFileBytes(path);
    Choose(VideoCodec::kMotionJpeg);
    CAVIFile avi(program_.program);
    // The new pictures are 64 x 48, unlike the 128 x 96 old videos, so neither old video nor the
    // text file can be continued.
    avi.Setup(path, 10, 2, true);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(avi.WriteFrame(TestPicture(64, 48, 7)));
    ASSERT_TRUE(avi.WriteFrame(TestPicture(64, 48, 8)));
    const std::string said = ::testing::internal::GetCapturedStderr();
    avi.Release();
    // file_name reports the numbered name actually written, while the original path keeps its old
    // bytes.
    EXPECT_EQ(avi.file_name(), dir_.File(c.new_name));
    EXPECT_TRUE(avi.CreatedFile());
    EXPECT_EQ(ReadFileBytes(path), old_bytes);
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find(c.new_name), std::string::npos) << said;
    ExpectPictures(dir_.File(c.new_name), VideoCodec::kMotionJpeg, 64, 48, 10, 2, {7, 8}, 12);
    EXPECT_FALSE(std::filesystem::exists(dir_.File("__temp.dat")));
  }
}

TEST_F(AviFileTest, AppendToAMissingFileCreatesIt) {
  Choose(VideoCodec::kMotionJpeg);
  const std::string path = dir_.File("new.avi");
  CAVIFile avi(program_.program);
  avi.Setup(path, 15, 3, true);
  // append() is false because there is no file to continue, and the first frame creates the file.
  EXPECT_FALSE(avi.append());
  ASSERT_TRUE(avi.WriteFrame(TestPicture(32, 16, 0)));
  EXPECT_TRUE(avi.CreatedFile());
  avi.Release();
  ExpectPictures(path, VideoCodec::kMotionJpeg, 32, 16, 15, 3, {0}, 12);
}

TEST_F(AviFileTest, CodecIsAskedOnceAndRememberedUnlessTheRecordingMustNotAsk) {
  program_.codec_chooser.answer = CodecChoice{VideoCodec::kUncompressed, 60};
  CAVIFile avi(program_.program);
  // A recording that must not ask uses Motion JPEG and leaves the choice open.
  avi.Setup(dir_.File("a.avi"), 15, 1, false, CodecPrompt::kNever);
  ASSERT_TRUE(avi.WriteFrame(TestPicture(16, 16, 0)));
  avi.Release();
  EXPECT_EQ(program_.codec_chooser.asked, 0);
  EXPECT_FALSE(program_.program.settings.codec_chosen);
  EXPECT_EQ(ProbeVideo(dir_.File("a.avi"))["codec_name"], "mjpeg");

  // b.avi asks the chooser and stores the answer, and c.avi reuses it, so asked ends at 1 for
  // both.
  for (const char* name : {"b.avi", "c.avi"}) {
    avi.Setup(dir_.File(name), 15, 1, false);
    ASSERT_TRUE(avi.WriteFrame(TestPicture(16, 16, 0)));
    avi.Release();
    EXPECT_EQ(ProbeVideo(dir_.File(name))["codec_name"], "rawvideo");
  }
  EXPECT_EQ(program_.codec_chooser.asked, 1);
  EXPECT_TRUE(program_.program.settings.codec_chosen);
  CodecChoice stored;
  // The choice is also kept as an encoded record in settings.codec_options, which must decode back
  // to the answered codec and quality.
  ASSERT_TRUE(DecodeCodecOptions(program_.program.settings.codec_options, stored));
  EXPECT_EQ(stored.codec, VideoCodec::kUncompressed);
  EXPECT_EQ(stored.quality, 60);
}

TEST_F(AviFileTest, CancelledCodecChoiceFailsTheFirstFrameWithoutAFile) {
  program_.codec_chooser.confirm = false;
  CAVIFile avi(program_.program);
  avi.Setup(dir_.File("x.avi"), 15, 1, false);
  // After the cancel, the writer is unusable. The next frame fails without asking again, since
  // asked reaches only 2 after the second Setup, and no file is created.
  EXPECT_FALSE(avi.WriteFrame(TestPicture(16, 16, 0)));
  EXPECT_FALSE(avi.IsUsable());
  EXPECT_FALSE(avi.WriteFrame(TestPicture(16, 16, 1)));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("x.avi")));
  // Setup makes the writer usable again; the dialog comes back.
  program_.codec_chooser.confirm = true;
  avi.Setup(dir_.File("x.avi"), 15, 1, false);
  EXPECT_TRUE(avi.WriteFrame(TestPicture(16, 16, 0)));
  EXPECT_EQ(program_.codec_chooser.asked, 2);
}

TEST_F(AviFileTest, ChooseCodecRemembersTheChoiceAndRemovesTheTestFile) {
  // The program folder is the temporary folder, where ChooseCodec's test file __test.avi must not
  // be left behind.
  program_.program.program_folder = dir_.path() + "/";
  program_.codec_chooser.answer = CodecChoice{VideoCodec::kMotionJpeg, 40};
  CAVIFile avi(program_.program);
  EXPECT_TRUE(avi.ChooseCodec());
  EXPECT_TRUE(program_.program.settings.codec_chosen);
  EXPECT_EQ(program_.program.codec_choice.quality, 40);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("__test.avi")));
  program_.codec_chooser.confirm = false;
  // A cancelled second choice returns false and makes the writer unusable, but the earlier quality
  // of 40 stays.
  EXPECT_FALSE(avi.ChooseCodec());
  EXPECT_FALSE(avi.IsUsable());
  EXPECT_EQ(program_.program.codec_choice.quality, 40);
}

TEST_F(AviFileTest, FileStoppedWithoutReleaseStillPlays) {
  Choose(VideoCodec::kUncompressed);
  const std::string path = dir_.File("live.avi");
  CAVIFile avi(program_.program);
  avi.Setup(path, 15, 2, false);
  for (int k = 0; k < 4; ++k) ASSERT_TRUE(avi.WriteFrame(TestPicture(24, 16, k)));
  // What a crash at this point leaves behind: no index yet.
  const std::string crashed = ReadFileBytes(path);
  WriteFileBytes(dir_.File("crashed.avi"), crashed);
  ExpectPictures(dir_.File("crashed.avi"), VideoCodec::kUncompressed, 24, 16, 15, 2, {0, 1, 2, 3},
                 0, true);
  // Cut inside the last picture, as a lost disk tail would: the whole pictures still decode.
  WriteFileBytes(dir_.File("cut.avi"), crashed.substr(0, crashed.size() - 2 * 8 - 100));
  const testing::DecodedVideo cut = DecodeVideo(dir_.File("cut.avi"), 24, 16, false);
  ASSERT_GE(cut.pictures.size(), 3u);
  for (int k = 0; k < 3; ++k)
    EXPECT_EQ(MaxPixelDifference(cut.pictures[k], TestPicture(24, 16, k)), 0);
  avi.Release();
  // After Release the same file passes every check as a finished video.
  ExpectPictures(path, VideoCodec::kUncompressed, 24, 16, 15, 2, {0, 1, 2, 3}, 0);
}

TEST_F(AviFileTest, RecordingEndsCleanlyBeforeTheSizeLimit) {
  Choose(VideoCodec::kUncompressed);
  const std::string path = dir_.File("big.avi");
  CAVIFile avi(program_.program);
  avi.Setup(path, 15, 3, false);
  const int64_t limit = 40000;  // room for a few 64 x 48 frames
  avi.SetMaxFileBytes(limit);
  int written = 0;
  while (avi.WriteFrame(TestPicture(64, 48, written))) ++written;
  EXPECT_GE(written, 3);
  EXPECT_FALSE(avi.IsUsable());
  avi.Release();
  EXPECT_LE(static_cast<int64_t>(std::filesystem::file_size(path)), limit);
  std::vector<int> pictures;
  for (int k = 0; k < written; ++k) pictures.push_back(k);
  ExpectPictures(path, VideoCodec::kUncompressed, 64, 48, 15, 3, pictures, 0);
}

TEST_F(AviFileTest, PictureOfAnotherSizeEndsTheVideoWhichStaysPlayable) {
  Choose(VideoCodec::kMotionJpeg);
  const std::string path = dir_.File("resized.avi");
  CAVIFile avi(program_.program);
  avi.Setup(path, 15, 2, false);
  ASSERT_TRUE(avi.WriteFrame(TestPicture(32, 24, 0)));
  ASSERT_TRUE(avi.WriteFrame(TestPicture(32, 24, 1)));
  // A larger picture fails, and so does an 8-bit picture of the old size. The two earlier pictures
  // stay in a file that still passes every check.
  EXPECT_FALSE(avi.WriteFrame(TestPicture(64, 48, 2)));
  Picture grey = TestPicture(32, 24, 2);
  grey.bits = 8;
  EXPECT_FALSE(avi.WriteFrame(grey));
  avi.Release();
  ExpectPictures(path, VideoCodec::kMotionJpeg, 32, 24, 15, 2, {0, 1}, 12);
}

TEST(CodecOptionsTest, RecordRoundTripsAndForeignRecordsAreRefused) {
  for (const CodecChoice& choice :
       {CodecChoice{VideoCodec::kUncompressed, 75}, CodecChoice{VideoCodec::kMotionJpeg, 1},
        CodecChoice{VideoCodec::kMotionJpeg, 100}}) {
    // Quality 1 and 100 are the ends of the range. back starts at another codec and quality, so a
    // decode that left it alone would show.
    CodecChoice back{VideoCodec::kUncompressed, 5};
    ASSERT_TRUE(DecodeCodecOptions(EncodeCodecOptions(choice), back));
    EXPECT_EQ(back.codec, choice.codec);
    EXPECT_EQ(back.quality, choice.quality);
  }
  const CodecOptionsRecord record = EncodeCodecOptions({VideoCodec::kMotionJpeg, 80});
  // The first eight bytes hold vids and the handler MJPG; the handler starts at byte 4, which the
  // foreign record below changes.
  EXPECT_EQ(std::string(record.begin(), record.begin() + 8), "vidsMJPG");
  CodecChoice untouched{VideoCodec::kUncompressed, 33};
  CodecOptionsRecord zero{};
  CodecOptionsRecord other = record;
  other[4] = 'X';  // a handler we do not have
  CodecOptionsRecord bad_quality = record;
  bad_quality[12] = 0;
  // A zeroed record, another handler and a quality byte of 0 are each refused, and untouched keeps
  // quality 33 every time.
  for (const CodecOptionsRecord& refused : {zero, other, bad_quality}) {
    EXPECT_FALSE(DecodeCodecOptions(refused, untouched));
    EXPECT_EQ(untouched.quality, 33);
  }

  // Loading korvan.cfg: a record of ours becomes the choice, any other is asked for again.
  TestProgram test;
  ProgramState& program = test.program;
  program.settings.codec_chosen = true;
  program.settings.codec_options = EncodeCodecOptions({VideoCodec::kUncompressed, 64});
  // A record of ours becomes codec_choice and codec_chosen stays set; the foreign record below
  // clears codec_chosen, so the chooser is asked again.
  ApplyLoadedCodecOptions(program);
  EXPECT_TRUE(program.settings.codec_chosen);
  EXPECT_EQ(program.codec_choice.codec, VideoCodec::kUncompressed);
  EXPECT_EQ(program.codec_choice.quality, 64);
  program.settings.codec_options = other;
  ApplyLoadedCodecOptions(program);
  EXPECT_FALSE(program.settings.codec_chosen);
}

}  // namespace
}  // namespace korvane
