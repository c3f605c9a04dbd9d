#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/alsa_sound_player.h"
#include "tests/support/fakes.h"
#include "tests/support/test_support.h"
#include "tests/support/wait.h"

namespace korvane {
namespace {

using testing::TempDir;
using testing::WriteFileBytes;

constexpr double kPi = 3.14159265358979323846;

struct Sound {
  int channels = 0;
  int rate = 0;
  std::vector<float> samples;  // interleaved
  size_t frames() const { return channels > 0 ? samples.size() / channels : 0; }
};

Sound ReadSound(const std::string& path) {
  SF_INFO info = {};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  Sound sound;
  if (file == nullptr) return sound;
  sound.channels = info.channels;
  sound.rate = info.samplerate;
  sound.samples.resize(static_cast<size_t>(info.frames) * info.channels);
  sound.samples.resize(sf_readf_float(file, sound.samples.data(), info.frames) * info.channels);
  sf_close(file);
  return sound;
}

// A WAV of sines, one frequency per channel, as libsndfile stores it in the given subtype.
void WriteSine(const std::string& path, int subtype, int channels, int rate, int frames,
               double amplitude = 0.6) {
  SF_INFO info = {};
  info.channels = channels;
  info.samplerate = rate;
  info.format = SF_FORMAT_WAV | subtype;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  std::vector<float> samples(static_cast<size_t>(frames) * channels);
  for (int f = 0; f < frames; ++f) {
    for (int c = 0; c < channels; ++c) {
      samples[f * channels + c] =
          static_cast<float>(amplitude * std::sin(2 * kPi * (440.0 + 110.0 * c) * f / rate));
    }
  }
  ASSERT_EQ(sf_writef_float(file, samples.data(), frames), frames);
  sf_close(file);
}

off_t FileSize(const std::string& path) {
  struct stat st = {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

// Points ALSA at devices of its own, defined in a configuration file it writes: every sample
// played on them lands in capture.wav (ALSA's file plugin, over a null device that takes
// samples as fast as they come). ALSA reads its configuration once, so it is dropped here
// and read again on the next open.
class AlsaCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    capture_ = dir_.File("capture.wav");
    opens_ = dir_.File("opens.txt");
    const std::string config = dir_.File("asound.conf");
    WriteFileBytes(config,
                   "pcm.korvane_capture {\n"
                   "  type file\n"
                   "  file \"" +
                       capture_ +
                       "\"\n"
                       "  format \"wav\"\n"
                       "  slave.pcm { type null }\n"
                       "}\n"
                       // Takes 48000 Hz only (the player allows no conversion by the plug).
                       "pcm.korvane_capture_48k {\n"
                       "  type plug\n"
                       "  slave { pcm korvane_capture rate 48000 }\n"
                       "}\n"
                       // Takes two channels only.
                       "pcm.korvane_capture_stereo {\n"
                       "  type multi\n"
                       "  slaves.a { pcm korvane_capture channels 2 }\n"
                       "  bindings.0 { slave a channel 0 }\n"
                       "  bindings.1 { slave a channel 1 }\n"
                       "}\n"
                       // Notes each stream opened in opens.txt, then passes the samples on.
                       "pcm.korvane_capture_counted {\n"
                       "  type file\n"
                       "  file \"|echo open >> '" +
                       opens_ +
                       "'; exec 3<&0; cat <&3 >/dev/null &\"\n"
                       "  format \"raw\"\n"
                       "  slave.pcm korvane_capture\n"
                       "}\n"
                       "pcm.korvane_no_card {\n"
                       "  type hw\n"
                       "  card 31\n"
                       "}\n");
    setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
    snd_config_update_free_global();
  }
  void TearDown() override {
    unsetenv("ALSA_CONFIG_PATH");
    snd_config_update_free_global();
  }

  // Waits until the capture holds at least bytes; false after a generous bound.
  bool WaitForCapture(off_t bytes) {
    for (int i = 0; i < 6000; ++i) {
      if (FileSize(capture_) >= bytes) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // True when the capture's RIFF header counts the whole file: its device was closed.
  bool CaptureClosed() {
    const std::string bytes = testing::ReadFileBytes(capture_);
    if (bytes.size() < 8) return false;
    uint32_t riff = 0;
    for (int i = 0; i < 4; ++i)
      riff |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[4 + i])) << (8 * i);
    return riff == bytes.size() - 8;
  }

  static void ExpectSameSamples(const Sound& got, const Sound& want, float tolerance) {
    ASSERT_EQ(got.channels, want.channels);
    ASSERT_EQ(got.rate, want.rate);
    ASSERT_EQ(got.samples.size(), want.samples.size());
    size_t differing = 0;
    for (size_t i = 0; i < want.samples.size(); ++i) {
      if (std::fabs(got.samples[i] - want.samples[i]) > tolerance && differing++ < 5) {
        ADD_FAILURE() << "sample " << i << ": " << got.samples[i] << " != " << want.samples[i];
      }
    }
    EXPECT_EQ(differing, 0u);
  }

  TempDir dir_;
  std::string capture_;
  std::string opens_;
};

// PlayOnce returns only after the device has taken the whole sound, unchanged.
TEST_F(AlsaCaptureTest, EveryWavShapeArrivesWholeBeforePlayOnceReturns) {
  struct Case {
    const char* name;
    int subtype;
    int channels;
    int rate;
  } cases[] = {
      {"u8 mono", SF_FORMAT_PCM_U8, 1, 11025},     {"16 mono", SF_FORMAT_PCM_16, 1, 8000},
      {"16 stereo", SF_FORMAT_PCM_16, 2, 44100},   {"24 stereo", SF_FORMAT_PCM_24, 2, 22050},
      {"32 mono", SF_FORMAT_PCM_32, 1, 48000},     {"float stereo", SF_FORMAT_FLOAT, 2, 16000},
      {"double mono", SF_FORMAT_DOUBLE, 1, 96000},
  };
  AlsaSoundPlayer player("korvane_capture");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string wav = dir_.File("sound.wav");
    WriteSine(wav, c.subtype, c.channels, c.rate, 3001);
    std::remove(capture_.c_str());

    ASSERT_TRUE(player.PlayOnce(wav));
    ExpectSameSamples(ReadSound(capture_), ReadSound(wav), 1e-6f);
  }
}

TEST_F(AlsaCaptureTest, RateTheDeviceRefusesIsResampled) {
  const std::string wav = dir_.File("sound.wav");
  WriteSine(wav, SF_FORMAT_PCM_16, 1, 8000, 4000, 0.5);

  AlsaSoundPlayer player("korvane_capture_48k");
  ASSERT_TRUE(player.PlayOnce(wav));

  const Sound got = ReadSound(capture_);
  ASSERT_EQ(got.rate, 48000);
  ASSERT_EQ(got.channels, 1);
  // Six output frames per input frame; the tail holds the last input frame.
  ASSERT_EQ(got.frames(), 24000u);
  double worst = 0;
  for (size_t k = 0; k < 24000 - 6; ++k) {
    const double ideal = 0.5 * std::sin(2 * kPi * 440.0 * k / 48000.0);
    worst = std::max(worst, std::fabs(got.samples[k] - ideal));
  }
  // Linear interpolation of a 440 Hz sine sampled at 8000 Hz is off by at most ~0.0075.
  EXPECT_LT(worst, 0.01);
}

TEST_F(AlsaCaptureTest, MonoSoundOnStereoOnlyDeviceFillsBothChannels) {
  const std::string wav = dir_.File("sound.wav");
  WriteSine(wav, SF_FORMAT_PCM_16, 1, 8000, 2000);

  AlsaSoundPlayer player("korvane_capture_stereo");
  ASSERT_TRUE(player.PlayOnce(wav));

  const Sound mono = ReadSound(wav);
  Sound want{2, mono.rate, {}};
  for (float s : mono.samples) want.samples.insert(want.samples.end(), {s, s});
  ExpectSameSamples(ReadSound(capture_), want, 1e-6f);
}

TEST_F(AlsaCaptureTest, MissingOrUnreadableFilePlaysTheTone) {
  const std::string empty = dir_.File("empty.wav");
  WriteSine(empty, SF_FORMAT_PCM_16, 1, 8000, 0);
  const std::string garbage = dir_.File("garbage.wav");
  WriteFileBytes(garbage, "RIFF....WAVE but nothing a reader can use");
  const std::string odd_rate = dir_.File("odd_rate.wav");
  WriteSine(odd_rate, SF_FORMAT_PCM_16, 1, 10, 100);  // a rate no one plays

  AlsaSoundPlayer player("korvane_capture");
  Sound tone;
  for (const std::string& path :
       {dir_.File("no_such.wav"), dir_.path(), empty, garbage, odd_rate}) {
    SCOPED_TRACE(path);
    std::remove(capture_.c_str());
    ASSERT_TRUE(player.PlayOnce(path));
    const Sound got = ReadSound(capture_);
    if (tone.samples.empty()) {
      tone = got;
      ASSERT_GT(tone.frames(), 0u);
      EXPECT_LT(tone.frames(), static_cast<size_t>(tone.rate));  // short: under a second
      float peak = 0;
      for (float s : tone.samples) peak = std::max(peak, std::fabs(s));
      EXPECT_GT(peak, 0.2f);
    } else {
      ExpectSameSamples(got, tone, 0.0f);
    }
  }
}

// The loop runs on after PlayLoop returned, a second PlayLoop of the same file starts no
// second copy, and the loop ends with StopAll or with the player.
TEST_F(AlsaCaptureTest, LoopRepeatsUntilStopped) {
  const std::string wav = dir_.File("sound.wav");
  constexpr int kFrames = 500;
  WriteSine(wav, SF_FORMAT_PCM_16, 1, 8000, kFrames);
  const Sound once = ReadSound(wav);
  constexpr off_t kWavHeader = 44;

  for (const bool by_destruction : {false, true}) {
    SCOPED_TRACE(by_destruction ? "player destroyed" : "StopAll");
    std::remove(capture_.c_str());
    std::remove(opens_.c_str());
    {
      AlsaSoundPlayer player("korvane_capture_counted");
      ASSERT_TRUE(player.PlayLoop(wav));
      EXPECT_TRUE(player.IsLooping());
      ASSERT_TRUE(player.PlayLoop(wav));
      ASSERT_TRUE(WaitForCapture(kWavHeader + 5 * kFrames * 2));
      EXPECT_TRUE(player.IsLooping());
      if (!by_destruction) {
        player.StopAll();
        EXPECT_FALSE(player.IsLooping());
      }
    }
    // ALSA's file device writes the final sizes into the capture's header when the device
    // is closed; a loop that played on would keep it open.
    ASSERT_TRUE(testing::WaitUntil([&] { return CaptureClosed(); }, 30000)) << "still playing";
    const off_t size = FileSize(capture_);
    // ALSA starts the noting shell without waiting for it.
    EXPECT_TRUE(testing::WaitUntil([&] { return FileSize(opens_) > 0; }, 10000));
    EXPECT_EQ(testing::ReadFileBytes(opens_), "open\n") << "more than one copy played";
    EXPECT_EQ(FileSize(capture_), size) << "played on after the device closed";

    const Sound got = ReadSound(capture_);
    ASSERT_GE(got.frames(), 5u * kFrames);
    size_t differing = 0;
    for (size_t i = 0; i < got.frames(); ++i) {
      if (got.samples[i] != once.samples[i % kFrames]) ++differing;
    }
    EXPECT_EQ(differing, 0u) << "not one clean repetition of the sound";
  }
}

// The sound action of a detection on a real ALSA path: a single sound has reached the device
// when the dispatch returns; a loop plays on across detections until detection stops.
TEST_F(AlsaCaptureTest, DetectionSoundThroughTheDispatch) {
  const std::string wav = dir_.File("alarm.wav");
  constexpr int kFrames = 4000;
  WriteSine(wav, SF_FORMAT_PCM_16, 1, 8000, kFrames);
  const Sound once = ReadSound(wav);

  AlsaSoundPlayer player("korvane_capture");
  testing::TestProgram p;
  p.program.services.sound = &player;
  p.program.program_folder = dir_.path() + "/";
  auto camera = p.AddCamera();
  camera->EditSettings([&](CameraSettings& s) { s.action_sound = true; });
  testing::GiveMask(*camera);
  camera->StartDetection();
  camera->OnMotionDetected();
  EXPECT_TRUE(camera->sound_playing);
  ExpectSameSamples(ReadSound(capture_), once, 0.0f);

  std::remove(capture_.c_str());
  camera->EditSettings([&](CameraSettings& s) { s.sound_loop = true; });
  camera->OnMotionDetected();
  camera->OnMotionDetected();  // the running loop goes on; no second copy
  ASSERT_TRUE(WaitForCapture(44 + 3 * kFrames * 2));
  EXPECT_TRUE(player.IsLooping());
  camera->StopDetection();
  EXPECT_FALSE(player.IsLooping());
  EXPECT_FALSE(camera->sound_playing);
}

TEST_F(AlsaCaptureTest, NoDeviceGivesUpAtOnce) {
  const std::string wav = dir_.File("sound.wav");
  WriteSine(wav, SF_FORMAT_PCM_16, 1, 8000, 8000);
  for (const char* device : {"korvane_no_such_device", "korvane_no_card"}) {
    SCOPED_TRACE(device);
    AlsaSoundPlayer player(device);
    EXPECT_FALSE(player.PlayOnce(wav));
    EXPECT_FALSE(player.PlayOnce(dir_.File("no_such.wav")));
    EXPECT_FALSE(player.PlayLoop(wav));
    EXPECT_FALSE(player.IsLooping());
    player.StopAll();
  }
}

}  // namespace
}  // namespace korvane
