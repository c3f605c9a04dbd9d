// The decode buffers shared by all cameras: places, spares, and cameras polled together.

#include "core/decode_buffers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/application.h"
#include "tests/support/fakes.h"
#include "tests/support/test_support.h"
#include "tests/support/wait.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using testing::TestProgram;
using testing::WaitUntil;

TEST(DecodeBufferPool, APlaceIsHeldUntilThePictureIsGivenBackOrDropped) {
  auto pool = std::make_shared<DecodeBufferPool>(2, 60s);
  auto first = std::make_unique<DecodedPicture>(pool->Take());
  DecodedPicture second = pool->Take();
  second.full.ResizePixels(1000);
  const uint8_t* second_pixels = second.full.pixels.data();
  EXPECT_EQ(pool->PlacesTaken(), 2);

  std::atomic<bool> third_taken{false};
  std::thread waiter([&] {
    DecodedPicture third = pool->Take();
    third_taken = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(third_taken);
  first.reset();  // a picture dropped anywhere gives its place back
  waiter.join();
  EXPECT_EQ(pool->PlacesTaken(), 1);  // the third was dropped at the end of the thread too

  pool->Give(std::move(second));
  EXPECT_EQ(pool->PlacesTaken(), 0);
  EXPECT_EQ(pool->SpareBytes(), 1000u);
  // The spare given back last comes first, with its memory.
  DecodedPicture again = pool->Take();
  EXPECT_EQ(again.full.pixels.data(), second_pixels);
  EXPECT_FALSE(again.decoded);
  EXPECT_EQ(pool->SpareBytes(), 0u);
}

TEST(DecodeBufferPool, ADecodeGoesAheadWhenNoPlaceFreesInTime) {
  auto pool = std::make_shared<DecodeBufferPool>(1, 10ms);
  DecodedPicture held = pool->Take();
  DecodedPicture late = pool->Take();
  EXPECT_EQ(pool->PlacesTaken(), 2);
  // Spares beyond the number of places are not kept.
  for (DecodedPicture* picture : {&held, &late}) {
    picture->full.ResizePixels(100);
    pool->Give(std::move(*picture));
  }
  EXPECT_EQ(pool->PlacesTaken(), 0);
  EXPECT_EQ(pool->SpareBytes(), 100u);
}

struct Fleet {
  explicit Fleet(int count) : app(fakes.program.services, dir.path()) {
    fakes.http.SetDefault(true, testing::MakeJpeg(64, 48, 200, 10, 10));
    app.program().decode_buffers = std::make_shared<DecodeBufferPool>(kPlaces, 60s);
    for (int i = 0; i < count; ++i) {
      cams.push_back(app.cameras().CreateCamera());
      cams.back()->SetAddress("http://cam/" + std::to_string(i) + ".jpg", "snap.jpg", false, 320,
                              240, 30, false);
      cams.back()->StartPreview();
      cams.back()->MakeFetchDueNow();
    }
  }
  // Cameras whose picture waits for the heartbeat, once `waiting` of them do.
  bool PicturesWait(int waiting) {
    return WaitUntil([&] {
      int count = 0;
      for (auto& cam : cams) {
        MutexLock guard(cam->picture_lock());
        count += cam->PictureWaiting() ? 1 : 0;
      }
      return count == waiting;
    });
  }
  bool FetchesEnded() {
    return WaitUntil([&] {
      for (auto& cam : cams) {
        MutexLock guard(cam->picture_lock());
        if (cam->FetchBusy()) return false;
      }
      return true;
    });
  }
  int Shown() {
    int shown = 0;
    for (auto& cam : cams) shown += fakes.HostOf(*cam)->new_pictures;
    return shown;
  }

  static constexpr int kPlaces = 4;
  TestProgram fakes;
  testing::TempDir dir;
  Application app;
  std::vector<std::shared_ptr<QZ_IPcamera>> cams;
};

// Six cameras fetched in one heartbeat: four pictures wait for the next heartbeat while two
// decodes wait for their places; every picture is shown all the same, a heartbeat or two later.
TEST(DecodeBuffers, CamerasPolledTogetherShareAFewSetsOfBuffers) {
  Fleet fleet(6);
  DecodeBufferPool& pool = *fleet.app.program().decode_buffers;
  fleet.app.TickAll();
  ASSERT_TRUE(fleet.PicturesWait(Fleet::kPlaces));
  EXPECT_EQ(pool.PlacesTaken(), Fleet::kPlaces);
  EXPECT_EQ(fleet.Shown(), 0);
  for (int tick = 0; tick < 10 && fleet.Shown() < 6; ++tick) {
    fleet.app.TickAll();
    EXPECT_LE(pool.PlacesTaken(), Fleet::kPlaces);
    fleet.FetchesEnded();
  }
  EXPECT_EQ(fleet.Shown(), 6);
  EXPECT_EQ(pool.PlacesTaken(), 0);
  EXPECT_LE(pool.SpareBytes(), Fleet::kPlaces * 64u * 48u * 3u);
  for (auto& cam : fleet.cams) {
    MutexLock guard(cam->picture_lock());
    EXPECT_EQ(cam->picture_current->width, 64);
    EXPECT_FALSE(cam->WaitingPicture().full.HasData());
  }
}

// A picture that arrives after preview stopped is never shown; its place is not kept from the
// cameras still running.
TEST(DecodeBuffers, APictureArrivedAfterPreviewStoppedGivesItsPlaceBack) {
  Fleet fleet(1);
  QZ_IPcamera& cam = *fleet.cams[0];
  fleet.app.TickAll();
  ASSERT_TRUE(fleet.PicturesWait(1));
  cam.StopPreview();
  fleet.app.TickAll();
  EXPECT_EQ(fleet.app.program().decode_buffers->PlacesTaken(), 0);
  EXPECT_EQ(fleet.Shown(), 0);
  cam.StartPreview();
  cam.MakeFetchDueNow();
  fleet.app.TickAll();
  ASSERT_TRUE(fleet.PicturesWait(1));
  fleet.app.TickAll();
  EXPECT_EQ(fleet.Shown(), 1);
}

}  // namespace
}  // namespace korvane
