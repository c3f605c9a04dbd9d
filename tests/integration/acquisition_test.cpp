// A camera fetching from the demo camera over real HTTP, driven by the fake clock.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/http_getter.h"
#include "tests/support/fakes.h"
#include "tests/support/test_support.h"
#include "tests/support/testcam_process.h"
#include "tests/support/wait.h"

namespace korvane {
namespace {

using testing::FakeWindowHost;
using testing::TestcamProcess;
using testing::TestProgram;
using testing::WaitUntil;

// Generous: sanitizer builds fetch slowly; only a broken fetch path ever waits this long.
constexpr int kWaitMs = 60000;

// The real getter, counting the GETs it was asked for.
class CountingGetter : public HttpGetter {
 public:
  bool Get(const std::string& url, ByteBuffer& body) override {
    ++calls;
    return real.Get(url, body);
  }
  CurlHttpGetter real;
  std::atomic<int> calls{0};
};

// A camera of a test program whose GETs go to a demo camera started with `args`.
struct CameraOnTestcam {
  explicit CameraOnTestcam(const std::vector<std::string>& args, int16_t interval_s = 1)
      : testcam(KORVANE_TESTCAM_PATH, args) {
    program.program.services.http = &http;
    camera = program.AddCamera(testcam.Url("/cgi/snap.jpg?res=1"));
    camera->EditSettings([&](CameraSettings& s) { s.preview_interval_s = interval_s; });
    host = program.HostOf(*camera);
  }

  // No fetch thread may outlive the program it reads from: stop the demo camera (so hung
  // fetches fail at once), drop the camera and wait until its last worker let go of it.
  ~CameraOnTestcam() {
    testcam.Stop();
    std::weak_ptr<QZ_IPcamera> watch = camera;
    if (camera) program.cameras.DeleteCamera(camera);
    camera.reset();
    EXPECT_TRUE(WaitUntil([&] { return watch.expired(); }, kWaitMs));
  }

  // True once no fetch thread of the camera runs.
  bool WaitForFetchThreads() {
    return WaitUntil(
        [&] {
          MutexLock guard(camera->picture_lock());
          return camera->FetchesRunning() == 0;
        },
        kWaitMs);
  }
  uint32_t FailedFetches() {
    MutexLock guard(camera->picture_lock());
    return camera->failed_fetches;
  }
  bool FetchBusy() {
    MutexLock guard(camera->picture_lock());
    return camera->FetchBusy();
  }

  CountingGetter http;
  TestcamProcess testcam;
  TestProgram program;
  std::shared_ptr<QZ_IPcamera> camera;
  FakeWindowHost* host = nullptr;
};

TEST(Acquisition, FetchesAtItsIntervalAndDecodesEveryPicture) {
  CameraOnTestcam f({"--size", "320x240"}, 2);
  ASSERT_TRUE(f.testcam.running());
  f.camera->StartPreview();
  Picture previous;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    // Due 2000 ms after the last fetch started (or after StartPreview).
    f.program.TickAll(round == 0 ? 1950 : 1900);
    ASSERT_TRUE(f.WaitForFetchThreads());
    EXPECT_EQ(f.http.calls, round);
    f.program.TickAll(50);
    ASSERT_TRUE(f.WaitForFetchThreads());
    EXPECT_EQ(f.http.calls, round + 1);
    f.program.TickAll(50);  // picks the picture up

    MutexLock guard(f.camera->picture_lock());
    EXPECT_EQ(f.host->new_pictures, round + 1);
    EXPECT_TRUE(f.host->has_picture);
    EXPECT_EQ(f.camera->failed_fetches, 0u);
    EXPECT_TRUE(f.camera->picture_ready);
    const Picture& current = f.camera->picture_current.Edit();
    ASSERT_EQ(current.width, 320);
    ASSERT_EQ(current.height, 240);
    EXPECT_EQ(current.bits, 24);
    EXPECT_NE(current.pixels, previous.pixels);  // the object moved
    previous = current;
  }
}

// Each fault of the demo camera, twice in a row, with the failure limit at two.
TEST(Acquisition, FaultsGiveCountedFailuresOrAnEmptyDisplay) {
  enum Outcome { kCountedFailure, kEmptyDisplay, kPicture };
  const struct {
    const char* fault;
    Outcome outcome;
  } cases[] = {
      {"close", kCountedFailure},
      {"404", kCountedFailure},
      {"truncated", kCountedFailure},
      {"empty", kEmptyDisplay},
      {"garbage", kEmptyDisplay},
      {"halfjpeg", kEmptyDisplay},  // a picture cut short is damaged, never half shown
      {"slow", kPicture},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    CameraOnTestcam f({"--size", "96x64", "--fault", c.fault});
    ASSERT_TRUE(f.testcam.running());
    f.camera->EditSettings([&](CameraSettings& s) {
      s.stop_preview_on_failures = true;
      s.max_failed_fetches = 2;
    });
    f.camera->StartPreview();
    for (int round = 1; round <= 2; ++round) {
      SCOPED_TRACE(round);
      f.program.TickAll(1000);
      ASSERT_TRUE(f.WaitForFetchThreads());
      EXPECT_EQ(f.http.calls, round);
      f.program.TickAll(50);
      const bool counted = c.outcome == kCountedFailure;
      EXPECT_EQ(f.FailedFetches(), counted ? static_cast<uint32_t>(round) : 0u);
      EXPECT_EQ(f.host->no_pictures, c.outcome == kPicture ? 0 : round);
      EXPECT_EQ(f.host->new_pictures, c.outcome == kPicture ? round : 0);
      EXPECT_EQ(f.host->has_picture, c.outcome == kPicture);
      EXPECT_EQ(f.camera->unreachable.load(), counted && round == 2);
      if (c.outcome == kPicture) {
        EXPECT_EQ(f.camera->picture_width, 96);
      }
    }
  }
}

TEST(Acquisition, HungFetchesAreAbandonedAfterFiveMinutesButAtMostThree) {
  CameraOnTestcam f({"--fault", "hang"});
  ASSERT_TRUE(f.testcam.running());
  // Only the watchdog on the fake clock gives up here, however slowly the test runs.
  f.http.real.stall_timeout_s = 0;
  f.camera->StartPreview();
  f.program.TickAll(1000);  // fetch 1
  f.program.TickAll(299950);
  EXPECT_TRUE(f.FetchBusy());
  EXPECT_EQ(f.host->no_pictures, 0);
  f.program.TickAll(50);  // 300 s: abandoned; fetch 2 starts in the same tick
  EXPECT_EQ(f.host->no_pictures, 1);
  f.program.TickAll(300000);  // abandoned; fetch 3
  EXPECT_EQ(f.host->no_pictures, 2);
  f.program.TickAll(300000);  // three outstanding: fetch 3 is kept, nothing new starts
  f.program.TickAll(300000);
  EXPECT_EQ(f.host->no_pictures, 2);
  EXPECT_TRUE(f.FetchBusy());
  {
    MutexLock guard(f.camera->picture_lock());
    EXPECT_EQ(f.camera->FetchesRunning(), 3);
    EXPECT_EQ(f.camera->failed_fetches, 2u);  // each give-up counts as it happens
  }
  EXPECT_TRUE(WaitUntil([&] { return f.http.calls == 3; }, kWaitMs));  // each reached the camera

  // The camera going away ends the three hung transfers as failures; only the one still
  // waited for adds to the count.
  f.testcam.Stop();
  ASSERT_TRUE(f.WaitForFetchThreads());
  EXPECT_EQ(f.FailedFetches(), 3u);
  EXPECT_FALSE(f.FetchBusy());
  f.program.TickAll(50);
  EXPECT_EQ(f.host->no_pictures, 3);
}

TEST(Acquisition, FileModePicturesFollowTheFileIncludingGreyOnes) {
  testing::TempDir dir;
  const std::string path = dir.File("picture.jpg");
  const std::vector<uint8_t> red = testing::MakeJpeg(40, 30, 255, 0, 0);
  const std::vector<uint8_t> grey = testing::MakeJpeg(24, 16, 128, 0, 0, true);
  testing::WriteFileBytes(path, std::string(red.begin(), red.end()));
  CameraOnTestcam f({"--file", path});
  ASSERT_TRUE(f.testcam.running());
  f.camera->StartPreview();
  for (const bool is_grey : {false, true}) {
    SCOPED_TRACE(is_grey);
    if (is_grey) testing::WriteFileBytes(path, std::string(grey.begin(), grey.end()));
    f.program.TickAll(1000);
    ASSERT_TRUE(f.WaitForFetchThreads());
    f.program.TickAll(50);
    MutexLock guard(f.camera->picture_lock());
    const Picture& p = f.camera->picture_current.Edit();
    ASSERT_EQ(p.width, is_grey ? 24 : 40);
    ASSERT_EQ(p.height, is_grey ? 16 : 30);
    ASSERT_EQ(p.bits, 24);
    const uint8_t* pixel = &p.pixels[(p.pixels.size() / 6) * 3];  // a pixel in the middle
    if (is_grey) {
      EXPECT_EQ(pixel[0], pixel[1]);
      EXPECT_EQ(pixel[1], pixel[2]);
      EXPECT_NEAR(pixel[0], 128, 2);
    } else {
      EXPECT_LT(pixel[0], 8);    // blue
      EXPECT_LT(pixel[1], 8);    // green
      EXPECT_GT(pixel[2], 247);  // red
    }
  }
}

// The fetch thread holds the camera: deleting it mid-fetch must not free it under the thread
// (run under ASan to see a use after free).
TEST(Acquisition, CameraDeletedDuringAFetchLivesUntilTheFetchEnds) {
  for (const char* fault : {"hang", "slow"}) {
    SCOPED_TRACE(fault);
    CameraOnTestcam f({"--size", "64x48", "--fault", fault});
    ASSERT_TRUE(f.testcam.running());
    f.camera->StartPreview();
    f.program.TickAll(1000);
    EXPECT_TRUE(f.FetchBusy());
    std::weak_ptr<QZ_IPcamera> weak = f.camera;
    f.program.cameras.DeleteCamera(f.camera);
    f.camera.reset();
    EXPECT_EQ(f.program.cameras.Count(), 0);
    EXPECT_FALSE(weak.expired());
    // A slow fetch completes into the deleted camera; a hung one fails when the server goes.
    if (std::string(fault) == "hang") f.testcam.Stop();
    EXPECT_TRUE(WaitUntil([&] { return weak.expired(); }, kWaitMs));
  }
}

}  // namespace
}  // namespace korvane
