#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/application.h"
#include "media/bmp.h"
#include "tests/support/fakes.h"
#include "tests/support/test_support.h"

namespace korvane {
namespace {

using testing::TestProgram;

// Number of GETs once the fetch started (if any) has run. The programs here queue their jobs.
int Calls(TestProgram& p) {
  p.jobs.RunAll();
  return p.http.calls();
}

// Runs the fetch started (if any) and ticks once to pick up its result.
void SettleFetch(TestProgram& p) {
  p.jobs.RunAll();
  p.TickAll(0);
}

class SchedulingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    p.QueueJobs();
    p.http.SetDefault(true, testing::MakeJpeg(64, 48, 200, 10, 10));
    camera = p.AddCamera();
  }
  TestProgram p;
  std::shared_ptr<QZ_IPcamera> camera;
};

TEST_F(SchedulingTest, FirstFetchFollowsOneIntervalAfterStartAndIntervalIsHonoured) {
  camera->StartPreview();
  EXPECT_EQ(camera->state, kStatePreview);
  p.TickAll(29950);
  EXPECT_EQ(p.http.calls(), 0);
  p.TickAll(50);
  EXPECT_EQ(Calls(p), 1);
  SettleFetch(p);
  EXPECT_TRUE(camera->picture_ready);
  EXPECT_EQ(camera->picture_width, 64);
  EXPECT_EQ(p.HostOf(*camera)->new_pictures, 1);
  p.TickAll(29000);
  EXPECT_EQ(Calls(p), 1);
  p.TickAll(1000);
  EXPECT_EQ(Calls(p), 2);
  SettleFetch(p);
}

TEST_F(SchedulingTest, MillisecondCounterWrapsAround) {
  p.clock.SetMs(0xFFFFFFFFu - 10000);
  camera->StartPreview();
  p.TickAll(25000);  // the counter has wrapped; 25 s have passed
  EXPECT_EQ(p.http.calls(), 0);
  p.TickAll(5000);
  EXPECT_EQ(Calls(p), 1);
  SettleFetch(p);
}

TEST_F(SchedulingTest, FetchDueAtOnceRightAfterStart) {
  camera->StartPreview();
  camera->MakeFetchDueNow();
  p.TickAll(0);
  EXPECT_EQ(Calls(p), 1);
  SettleFetch(p);
}

TEST_F(SchedulingTest, WatchdogGivesUpAHungFetchAfter300Seconds) {
  camera->StartPreview();
  camera->MakeFetchDueNow();
  p.TickAll(0);  // a fetch that never returns: its job is not run
  ASSERT_EQ(p.jobs.Pending(), 1u);
  p.TickAll(299000);
  EXPECT_EQ(p.jobs.Pending(), 1u);
  EXPECT_EQ(p.HostOf(*camera)->no_pictures, 0);
  p.TickAll(1000);
  EXPECT_EQ(p.HostOf(*camera)->no_pictures, 1);
  EXPECT_EQ(p.jobs.Pending(), 2u);  // a new fetch starts at once
  SettleFetch(p);
}

// A fetch that never returns is a failed fetch at the give-up, counted then and only then: a
// camera allowed one failure stops at once, and the abandoned thread ending later (with a
// failure, or a picture, of its own) adds nothing.
TEST_F(SchedulingTest, HungFetchCountsOnceWhenGivenUp) {
  const std::pair<bool, std::vector<uint8_t>> hung_replies[] = {
      {false, {}}, {true, testing::MakeJpeg(96, 72, 10, 10, 200)}};
  for (const int32_t limit : {1, 2})
    for (const auto& hung_reply : hung_replies) {
      SCOPED_TRACE(::testing::Message() << limit << (hung_reply.first ? " picture" : " failure"));
      TestProgram program;
      program.QueueJobs();
      // The hung fetch ends at last; the one started after the give-up works.
      program.http.Push(hung_reply.first, hung_reply.second);
      program.http.Push(true, testing::MakeJpeg(64, 48, 200, 10, 10));
      auto cam = program.AddCamera();
      cam->EditSettings([&](CameraSettings& s) {
        s.stop_preview_on_failures = true;
        s.max_failed_fetches = limit;
      });
      cam->StartPreview();
      program.TickAll(30000);
      ASSERT_EQ(program.jobs.Pending(), 1u);
      program.TickAll(299950);
      EXPECT_EQ(cam->failed_fetches, 0u);
      EXPECT_FALSE(cam->unreachable);

      program.TickAll(50);  // 300 s: given up, and a new fetch starts
      {
        MutexLock guard(cam->picture_lock());
        EXPECT_EQ(cam->failed_fetches, 1u);
      }
      EXPECT_EQ(cam->unreachable.load(), limit == 1);

      ASSERT_EQ(program.jobs.Pending(), 2u);
      program.jobs.RunAll();
      program.TickAll(0);
      MutexLock guard(cam->picture_lock());
      EXPECT_EQ(cam->failed_fetches, 1u);
      EXPECT_EQ(cam->unreachable.load(), limit == 1);
      EXPECT_EQ(cam->picture_width, 64);  // the new fetch's picture, not the abandoned one's
    }
}

// The fetch thread decodes for the formats the fetch started with; formats changed while the
// picture was on its way are what the tick shows and tests.
TEST(PictureOnItsWay, TakesTheFormatsOfItsHandOver) {
  using enum PictureFormat;
  const struct {
    PictureFormat display_before, test_before, display_after, test_after;
  } cases[] = {{kColour24, kColour24, kGrey8, kGrey4},
               {kGrey8, kGrey4, kColour24, kColour24},
               {kGrey4, kGrey8, kGrey8, kGrey8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << static_cast<int>(c.display_after) << "/" << static_cast<int>(c.test_after));
    TestProgram program;
    program.QueueJobs();
    program.http.SetDefault(true, testing::MakeJpeg(64, 48, 200, 10, 10));
    auto cam = program.AddCamera();
    cam->EditSettings([&](CameraSettings& s) {
      s.display_format = c.display_before;
      s.test_format = c.test_before;
    });
    cam->StartPreview();
    cam->MakeFetchDueNow();
    program.TickAll(0);
    ASSERT_EQ(program.jobs.Pending(), 1u);  // the picture is on its way
    cam->EditSettings([&](CameraSettings& s) {
      s.display_format = c.display_after;
      s.test_format = c.test_after;
    });
    SettleFetch(program);

    MutexLock guard(cam->picture_lock());
    ASSERT_TRUE(cam->picture_ready);
    EXPECT_EQ(cam->picture_current->bits, 24);
    EXPECT_EQ(program.HostOf(*cam)->last_picture_bits, BitsOfFormat(c.display_after));
    Picture expected;
    ConvertToFormatFrom(cam->picture_current, expected, c.test_after);
    EXPECT_EQ(cam->TestedPicture().bits, expected.bits);
    EXPECT_EQ(cam->TestedPicture().pixels, expected.pixels);
    ConvertToFormatFrom(cam->picture_current, expected, c.display_after);
    EXPECT_EQ(program.HostOf(*cam)->last_picture.pixels, expected.pixels);
  }
}

// A picture decoded after its camera stopped previewing is not shown when preview starts
// again; one decoded after its camera was deleted goes with the camera.
TEST(PictureOnItsWay, CameraStoppedOrDeletedMeanwhile) {
  for (const bool deleted : {false, true}) {
    SCOPED_TRACE(deleted ? "deleted" : "stopped");
    TestProgram program;
    program.QueueJobs();
    program.http.SetDefault(true, testing::MakeJpeg(64, 48, 200, 10, 10));
    auto cam = program.AddCamera();
    std::weak_ptr<QZ_IPcamera> weak = cam;
    cam->StartPreview();
    cam->MakeFetchDueNow();
    program.TickAll(0);
    ASSERT_EQ(program.jobs.Pending(), 1u);
    if (deleted) {
      program.cameras.DeleteCamera(cam);
      cam.reset();
      EXPECT_FALSE(weak.expired());
      program.jobs.RunAll();
      EXPECT_TRUE(weak.expired());
      continue;
    }
    cam->StopPreview();
    SettleFetch(program);
    cam->StartPreview();
    program.TickAll(0);
    EXPECT_EQ(program.HostOf(*cam)->new_pictures, 0);
    EXPECT_FALSE(cam->picture_ready);
    // The next fetch's picture is shown.
    program.TickAll(30000);
    SettleFetch(program);
    EXPECT_EQ(program.HostOf(*cam)->new_pictures, 1);
    EXPECT_EQ(cam->picture_width, 64);
  }
}

TEST_F(SchedulingTest, ThreeAbandonedFetchesBlockNewOnes) {
  camera->StartPreview();
  camera->MakeFetchDueNow();
  p.TickAll(0);
  // Fetches that never return: two are given up, each followed by a new one.
  p.TickAll(300000);
  p.TickAll(300000);
  ASSERT_EQ(p.jobs.Pending(), 3u);
  const int given_up = p.HostOf(*camera)->no_pictures;
  EXPECT_EQ(given_up, 2);
  p.TickAll(400000);
  EXPECT_EQ(p.jobs.Pending(), 3u);
  EXPECT_EQ(p.HostOf(*camera)->no_pictures, given_up);
  p.jobs.RunAll();
}

TEST_F(SchedulingTest, FailureLimitMarksTheCameraUnreachable) {
  p.http.SetDefault(false, {});
  camera->EditSettings([&](CameraSettings& s) {
    s.stop_preview_on_failures = true;
    s.max_failed_fetches = 3;
  });
  camera->StartPreview();
  for (int i = 1; i <= 3; ++i) {
    EXPECT_FALSE(camera->unreachable);
    p.TickAll(30000);
    SettleFetch(p);
    EXPECT_EQ(camera->failed_fetches, static_cast<uint32_t>(i));
  }
  EXPECT_TRUE(camera->unreachable);
  EXPECT_GE(p.HostOf(*camera)->no_pictures, 3);
}

TEST_F(SchedulingTest, FailuresWithoutTheSwitchAreOnlyCounted) {
  p.http.SetDefault(false, {});
  camera->StartPreview();
  for (int i = 0; i < 5; ++i) {
    p.TickAll(30000);
    SettleFetch(p);
  }
  EXPECT_EQ(camera->failed_fetches, 5u);
  EXPECT_FALSE(camera->unreachable);
  EXPECT_TRUE(camera->settings().preview_active);
}

TEST_F(SchedulingTest, UndecodablePictureEmptiesTheDisplayAndIsNoFailure) {
  p.http.SetDefault(true, {});  // 0 bytes: fetched, but nothing to decode
  camera->StartPreview();
  p.TickAll(30000);
  SettleFetch(p);
  EXPECT_EQ(camera->failed_fetches, 0u);
  EXPECT_FALSE(camera->picture_ready);
  EXPECT_EQ(p.HostOf(*camera)->no_pictures, 1);
}

TEST_F(SchedulingTest, StateTransitionsOfPreviewAndDetection) {
  EXPECT_EQ(camera->state, kStateOffline);
  testing::GiveMask(*camera);
  camera->StartPreview();
  camera->StartDetection();
  EXPECT_EQ(camera->state, kStateDetectingPreview);
  camera->StopDetection();
  EXPECT_EQ(camera->state, kStatePreview);
  EXPECT_TRUE(camera->settings().preview_active);
  camera->StopPreview();
  EXPECT_EQ(camera->state, kStateOffline);
  camera->StartDetection();
  EXPECT_EQ(camera->state, kStateDetecting);
  camera->StopDetection();
  EXPECT_EQ(camera->state, kStateOffline);
  EXPECT_FALSE(camera->settings().preview_active);
  EXPECT_TRUE(p.HostOf(*camera)->hidden);
}

// Every way of starting detection (the list, the menu, MQTT, loading) goes through
// StartDetection, so it is the one place that refuses a camera that could never detect.
TEST_F(SchedulingTest, DetectionStartsOnlyWithATestedPixelInTheMask) {
  const struct {
    const char* what;
    int width, height;
    uint8_t tested;
    bool starts;
  } cases[] = {
      {"no mask", 0, 0, 1, false},
      {"a mask without a tested pixel", 8, 6, 0, false},
      {"a mask with tested pixels", 8, 6, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      MutexLock guard(camera->picture_lock());
      Mask& mask = camera->mask.Replace();
      mask.width = c.width;
      mask.height = c.height;
      mask.bytes.assign(static_cast<size_t>(c.width) * c.height, c.tested);
    }
    EXPECT_EQ(camera->StartDetection(), c.starts);
    EXPECT_EQ(camera->IsDetectionActive(), c.starts);
    EXPECT_EQ(camera->IsPreviewActive(), c.starts);
    EXPECT_EQ(camera->state, c.starts ? kStateDetecting : kStateOffline);
    if (c.starts) camera->StopDetection();
  }
}

TEST_F(SchedulingTest, DetectionIntervalShortensPreviewAndStopRestoresIt) {
  camera->EditSettings([&](CameraSettings& s) {
    s.preview_interval_s = 30;
    s.detection_interval_s = 10;
  });
  testing::GiveMask(*camera);
  camera->StartPreview();
  camera->StartDetection();
  EXPECT_EQ(camera->settings().preview_interval_s, 10);
  p.TickAll(10000);
  EXPECT_EQ(Calls(p), 1);
  SettleFetch(p);
  p.TickAll(10000);
  EXPECT_EQ(Calls(p), 2);
  SettleFetch(p);
  camera->StopDetection();
  EXPECT_EQ(camera->settings().preview_interval_s, 30);
}

TEST_F(SchedulingTest, FastDetectionFetchesAtTheFirstTickAfterProcessing) {
  camera->EditSettings([&](CameraSettings& s) { s.detection_fast = true; });
  testing::GiveMask(*camera);
  camera->StartDetection();
  EXPECT_EQ(camera->settings().preview_interval_s, 0);
  p.TickAll(50);
  EXPECT_EQ(Calls(p), 1);
  SettleFetch(p);  // processes the picture; the next fetch starts in the same tick
  EXPECT_EQ(Calls(p), 2);
  SettleFetch(p);
}

TEST_F(SchedulingTest, DeletedCameraLivesUntilItsFetchEnds) {
  std::weak_ptr<QZ_IPcamera> weak = camera;
  camera->StartPreview();
  camera->MakeFetchDueNow();
  p.TickAll(0);
  p.cameras.DeleteCamera(camera);
  camera.reset();
  EXPECT_EQ(p.cameras.Count(), 0);
  EXPECT_FALSE(weak.expired());
  p.jobs.RunAll();
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// A detecting camera outside its schedule (window 1: 08:30 AM to 10:45 AM, every weekday) on
// the fake clock: it waits offline, or in preview when it was previewing, and takes up
// detection when the window opens.
TEST(TimeWindowGating, DetectionWaitsOutsideTheWindowAndResumesInside) {
  const struct {
    const char* what;
    bool previewing;
    int waiting;
    const char* waiting_text;
    int inside;
    int stopped;
  } cases[] = {
      {"from offline", false, kStateWaitingOffline, "waiting-offline", kStateDetecting,
       kStateOffline},
      {"from preview", true, kStateWaitingPreview, "waiting-preview", kStateDetectingPreview,
       kStatePreview},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestProgram p;
    p.QueueJobs();
    p.http.SetDefault(true, testing::MakeJpeg(64, 48, 200, 10, 10));
    auto camera = p.AddCamera();
    camera->EditSettings([&](CameraSettings& s) {
      s.time_always = false;
      s.preview_interval_s = 1;
      s.detection_fast = true;
    });
    p.clock.SetCalendar(CalendarTime{2012, 5, 1, 7, 0, 0, 2});
    // Ticks one second on, once the fetch and test jobs of the last tick have run.
    const auto tick_second = [&] {
      p.jobs.RunAll();
      p.TickAll(1000);
    };
    const auto tested = [&] {
      MutexLock guard(camera->picture_lock());
      return camera->tested_count;
    };

    testing::GiveMask(*camera);
    if (c.previewing) camera->StartPreview();
    camera->StartDetection();
    EXPECT_EQ(camera->state, c.inside);
    p.TickAll(0);
    EXPECT_EQ(camera->state, c.waiting);
    EXPECT_STREQ(StateText(camera->state), c.waiting_text);
    EXPECT_EQ(camera->settings().preview_active, c.previewing);
    EXPECT_EQ(p.HostOf(*camera)->hidden, !c.previewing);
    // The first tick's preview work comes before its time-window step and may start one fetch.
    const int fetched_before = Calls(p);
    for (int i = 0; i < 5; ++i) tick_second();
    tick_second();
    if (c.previewing) {
      EXPECT_GE(p.http.calls(), fetched_before + 4);  // the window keeps its pictures coming
      MutexLock guard(camera->picture_lock());
      EXPECT_TRUE(camera->picture_ready);
    } else {
      EXPECT_EQ(p.http.calls(), fetched_before);  // nothing fetched while waiting offline
    }
    EXPECT_EQ(tested(), 0u);

    p.clock.SetCalendar(CalendarTime{2012, 5, 1, 9, 0, 0, 2});
    p.TickAll(0);
    EXPECT_EQ(camera->state, c.inside);
    EXPECT_TRUE(camera->settings().preview_active);
    EXPECT_FALSE(p.HostOf(*camera)->hidden);
    for (int i = 0; i < 5 && tested() == 0; ++i) tick_second();
    tick_second();
    EXPECT_GT(tested(), 0u);
    camera->StopDetection();
    EXPECT_EQ(camera->state, c.stopped);
  }
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

TEST(BmpCamera, PicturesOfABmpAddressAreDecodedToo) {
  testing::TempDir dir;
  // Bottom row blue, top row red, in the camera format.
  const std::vector<uint8_t> rows = {255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255};
  CBMPFile writer;
  ASSERT_TRUE(writer.WriteBmp24(dir.File("shot.bmp"), rows.data(), 2, 2));
  const std::string bytes = testing::ReadFileBytes(dir.File("shot.bmp"));
  TestProgram p;
  p.QueueJobs();
  p.http.Push(true, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  p.http.Push(true, {'n', 'o'});
  auto camera = p.AddCamera("http://cam/shot.bmp");
  EXPECT_FALSE(camera->picture_is_jpeg);
  camera->StartPreview();
  camera->MakeFetchDueNow();
  p.TickAll(0);
  SettleFetch(p);
  {
    MutexLock guard(camera->picture_lock());
    EXPECT_EQ(camera->picture_current->pixels, rows);
    EXPECT_EQ(camera->picture_width, 2);
  }
  camera->MakeFetchDueNow();
  p.TickAll(0);
  SettleFetch(p);
  EXPECT_EQ(p.HostOf(*camera)->no_pictures, 1);  // a broken BMP empties the display
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// With a heartbeat too short for more than one picture, each heartbeat takes one picture or
// starts one fetch, starting with the camera left waiting: a camera with work at every
// heartbeat does not starve the others. Without a limit every arrived picture is taken at once.
TEST(PictureBudget, PicturesThatDoNotFitAreTakenFirstNextTime) {
  for (const bool limited : {true, false}) {
    SCOPED_TRACE(limited ? "limited" : "no limit");
    TestProgram fakes;
    fakes.QueueJobs();
    fakes.http.SetDefault(true, testing::MakeJpeg(64, 48, 200, 10, 10));
    testing::TempDir dir;
    Application app(fakes.program.services, dir.path());
    std::vector<std::shared_ptr<QZ_IPcamera>> cams;
    for (int i = 0; i < 3; ++i) {
      cams.push_back(app.cameras().CreateCamera());
      cams.back()->SetAddress("http://cam/" + std::to_string(i) + ".jpg", "snap.jpg", false, 320,
                              240, 30, false);
      cams.back()->StartPreview();
      cams.back()->MakeFetchDueNow();
    }
    // Runs the fetches started; whether cam's picture then waits to be taken over.
    auto arrived = [&](QZ_IPcamera& cam) {
      fakes.jobs.RunAll();
      MutexLock guard(cam.picture_lock());
      return cam.PictureWaiting() && !cam.FetchBusy();
    };
    auto shown = [&] {
      std::vector<int> counts;
      for (auto& cam : cams) counts.push_back(fakes.HostOf(*cam)->new_pictures);
      return counts;
    };
    app.TickAll();  // all three fetch
    for (auto& cam : cams) ASSERT_TRUE(arrived(*cam));
    if (limited) app.program().picture_budget.SetLimit(std::chrono::nanoseconds(1));
    app.TickAll();
    if (!limited) {
      EXPECT_EQ(shown(), (std::vector<int>{1, 1, 1}));
      continue;
    }
    EXPECT_EQ(shown(), (std::vector<int>{1, 0, 0}));
    // The first camera's next fetch is due, but the cameras left waiting go first.
    cams[0]->MakeFetchDueNow();
    app.TickAll();
    EXPECT_EQ(shown(), (std::vector<int>{1, 1, 0}));
    app.TickAll();
    EXPECT_EQ(shown(), (std::vector<int>{1, 1, 1}));
    app.TickAll();  // now its fetch starts
    ASSERT_TRUE(arrived(*cams[0]));
    app.TickAll();
    EXPECT_EQ(shown(), (std::vector<int>{2, 1, 1}));
  }
}

}  // namespace
}  // namespace korvane
