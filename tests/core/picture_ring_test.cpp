// The ring of pictures before a detection on a previewing camera: what it keeps (the bytes the
// camera sent, their times, at most pre_pictures before the newest) and when it forgets them.

#include "core/picture_ring.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/fakes.h"

namespace korvane {
namespace {

using testing::TestProgram;

std::vector<uint8_t> Served(int k, int width = 64) {
  return testing::MakeJpeg(width, 48, static_cast<uint8_t>(10 + 7 * k), 90, 160);
}

class PictureRingTest : public ::testing::Test {
 public:
  PictureRingTest() {
    p.QueueJobs();
    camera = p.AddCamera();
    camera->EditSettings([&](CameraSettings& s) {
      s.preview_interval_s = 1;
      s.pre_pictures = 3;
    });
    camera->StartPreview();
  }
  // One heartbeat a second later: the picture fetched before is taken over and the next fetch
  // started and run. The served pictures are those pushed, in order.
  void Second() {
    p.jobs.RunAll();
    p.TickAll(1000);
    p.jobs.RunAll();
  }
  // The bytes of the pictures the ring holds before the current one, oldest first.
  std::vector<std::vector<uint8_t>> Before(int count) {
    std::vector<std::vector<uint8_t>> bytes;
    for (const RingPicture& kept : camera->pre_ring.Before(camera->current_sequence, count)) {
      bytes.push_back(*kept.bytes);
    }
    return bytes;
  }

  TestProgram p;
  std::shared_ptr<QZ_IPcamera> camera;
};

TEST_F(PictureRingTest, KeepsTheBytesSentBeforeTheCurrentPictureWithTheirTimes) {
  for (int k = 0; k < 8; ++k) p.http.Push(true, Served(k));
  p.http.SetDefault(true, Served(8));
  std::vector<uint32_t> taken_at;
  Second();  // starts the first fetch
  for (int k = 0; k < 7; ++k) {
    Second();  // takes over picture k
    taken_at.push_back(p.clock.NowMs());
  }
  // Picture 6 is current; 3, 4 and 5 before it, and no more are held.
  EXPECT_EQ(camera->pre_ring.size(), 4u);
  EXPECT_EQ(Before(10), (std::vector<std::vector<uint8_t>>{Served(3), Served(4), Served(5)}));
  EXPECT_EQ(Before(2), (std::vector<std::vector<uint8_t>>{Served(4), Served(5)}));
  const std::vector<RingPicture> kept = camera->pre_ring.Before(camera->current_sequence, 3);
  for (size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(kept[i].arrived_ms, taken_at[3 + i]) << i;
    EXPECT_EQ(kept[i].width, 64);
    EXPECT_EQ(kept[i].height, 48);
  }
  // The memory is the bytes themselves: 3 before and the current one.
  size_t bytes = Served(6).size();
  for (int k = 3; k < 6; ++k) bytes += Served(k).size();
  EXPECT_EQ(camera->pre_ring.bytes(), bytes);
  // Exact copies: no download buffer's slack is kept with them.
  for (const RingPicture& picture : kept)
    EXPECT_EQ(picture.bytes->capacity(), picture.bytes->size());

  // Held at 30, however many the setting asks for.
  camera->EditSettings([&](CameraSettings& s) { s.pre_pictures = 500; });
  for (int k = 0; k < 40; ++k) Second();
  EXPECT_EQ(camera->pre_ring.size(), static_cast<size_t>(kMaxPrePictures) + 1);
  // Switched off: nothing is kept, at once.
  camera->EditSettings([&](CameraSettings& s) { s.pre_pictures = 0; });
  Second();
  EXPECT_EQ(camera->pre_ring.size(), 0u);
  EXPECT_EQ(camera->pre_ring.bytes(), 0u);
}

TEST_F(PictureRingTest, IsEmptiedWhenTheSizeChangesPreviewStopsOrTheAddressChanges) {
  const struct {
    const char* name;
    std::function<void(PictureRingTest&)> change;
    size_t kept_after;  // pictures held two seconds after the change
  } cases[] = {
      {"a picture of another size", [](PictureRingTest& t) { t.p.http.Push(true, Served(1, 80)); },
       1},
      {"preview stopped and started",
       [](PictureRingTest& t) {
         t.camera->StopPreview();
         EXPECT_EQ(t.camera->pre_ring.size(), 0u);
         t.camera->StartPreview();
       },
       1},
      {"another address",
       [](PictureRingTest& t) {
         t.camera->SetAddress("http://other/snap.jpg", "snap.jpg", false, 320, 240, 1, false);
         EXPECT_EQ(t.camera->pre_ring.size(), 0u);
       },
       // The picture fetched from the old address arrives after the change and is not kept.
       1},
      {"the same address set again",
       [](PictureRingTest& t) {
         t.camera->SetAddress("http://cam/snap.jpg", "snap.jpg", false, 320, 240, 1, false);
       },
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    p.http.SetDefault(true, Served(0));
    for (int k = 0; k < 6; ++k) Second();
    ASSERT_EQ(camera->pre_ring.size(), 4u);
    c.change(*this);
    Second();
    Second();
    EXPECT_EQ(camera->pre_ring.size(), c.kept_after);
    camera->SetAddress("http://cam/snap.jpg", "snap.jpg", false, 320, 240, 1, false);
    camera->StopPreview();
    camera->StartPreview();
  }
}

// A small JPEG made megabytes large by application segments, as some cameras send them: it
// decodes at once, and the ring must hold its bytes.
std::vector<uint8_t> Padded(size_t megabytes) {
  std::vector<uint8_t> jpeg = Served(1);
  std::vector<uint8_t> padding;
  for (size_t left = megabytes << 20; left > 0;) {
    const size_t payload = std::min<size_t>(left, 65533);
    padding.insert(padding.end(), {0xFF, 0xEF, static_cast<uint8_t>((payload + 2) >> 8),
                                   static_cast<uint8_t>((payload + 2) & 0xFF)});
    padding.insert(padding.end(), payload, 0x55);
    left -= payload;
  }
  jpeg.insert(jpeg.begin() + 2, padding.begin(), padding.end());  // after SOI
  return jpeg;
}

// Thirty pictures of 6 MB before the newest are 186 MB for one camera: a camera's ring keeps
// at most 128 MiB, and all cameras' rings together the program's limit, the oldest picture of
// any camera going first. Each keeps at least its newest picture.
TEST(PictureRingBytes, BoundedPerCameraAndForTheProgram) {
  TestProgram p;
  p.QueueJobs();
  p.http.SetDefault(true, Padded(6));
  std::vector<std::shared_ptr<QZ_IPcamera>> cameras;
  for (int i = 0; i < 2; ++i) {
    cameras.push_back(p.AddCamera("http://cam" + std::to_string(i) + "/snap.jpg"));
    cameras.back()->EditSettings([&](CameraSettings& s) {
      s.preview_interval_s = 1;
      s.pre_pictures = 30;
    });
    cameras.back()->StartPreview();
  }
  auto run = [&](int seconds) {
    for (int s = 0; s < seconds; ++s) {
      p.jobs.RunAll();
      p.TickAll(1000);
      p.jobs.RunAll();
    }
  };
  auto held = [&] {
    size_t bytes = 0;
    for (const auto& camera : cameras) bytes += camera->pre_ring.bytes();
    return bytes;
  };
  const size_t picture = Padded(6).size();

  // Alone, each camera is held by its own bound.
  run(40);
  for (const auto& camera : cameras) {
    EXPECT_LE(camera->pre_ring.bytes(), size_t{128} << 20);
    EXPECT_EQ(camera->pre_ring.size(), (size_t{128} << 20) / picture);
  }
  EXPECT_EQ(p.program.ring_budget.bytes(), held());

  // Together over the program's bound: the oldest go, whichever camera they came from.
  p.program.ring_budget.set_limit(size_t{100} << 20);
  run(3);
  EXPECT_LE(held(), size_t{100} << 20);
  EXPECT_EQ(p.program.ring_budget.bytes(), held());
  EXPECT_LE(cameras[0]->pre_ring.size(), cameras[1]->pre_ring.size() + 1);
  EXPECT_LE(cameras[1]->pre_ring.size(), cameras[0]->pre_ring.size() + 1);
  // The newest picture is still each ring's last.
  for (const auto& camera : cameras) {
    uint64_t current = 0;
    {
      MutexLock guard(camera->picture_lock());
      current = camera->current_sequence;
    }
    const std::vector<RingPicture> kept = camera->pre_ring.Before(current + 1, 1);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].sequence, current);
  }

  // A camera that stops frees its share for the other.
  cameras[1]->StopPreview();
  EXPECT_EQ(p.program.ring_budget.bytes(), cameras[0]->pre_ring.bytes());
  run(10);
  EXPECT_EQ(cameras[0]->pre_ring.size(), (size_t{100} << 20) / picture);
  // A ring that ends with pictures in it (its camera let go by its last worker) leaves the
  // program's count.
  {
    PictureRing ring;
    ring.Join(&p.program.ring_budget);
    RingPicture kept;
    kept.bytes = std::make_shared<const std::vector<uint8_t>>(Served(2));
    ring.Add(kept, 3);
    EXPECT_EQ(p.program.ring_budget.bytes(), cameras[0]->pre_ring.bytes() + Served(2).size());
  }
  EXPECT_EQ(p.program.ring_budget.bytes(), cameras[0]->pre_ring.bytes());
}

TEST(RingPictureDecode, RefusesBytesThatAreNoPictureOfItsSize) {
  RingPicture kept;
  kept.width = 64;
  kept.height = 48;
  Picture out;
  EXPECT_FALSE(DecodeRingPicture(kept, out));  // no bytes
  kept.bytes = std::make_shared<const std::vector<uint8_t>>(Served(2));
  EXPECT_TRUE(DecodeRingPicture(kept, out));
  EXPECT_EQ(out.bits, 24);
  const std::vector<uint8_t> half(kept.bytes->begin(), kept.bytes->begin() + 20);
  kept.bytes = std::make_shared<const std::vector<uint8_t>>(half);
  EXPECT_FALSE(DecodeRingPicture(kept, out));
  kept.bytes = std::make_shared<const std::vector<uint8_t>>(Served(2, 80));
  EXPECT_FALSE(DecodeRingPicture(kept, out));  // a size the ring was not holding
}

}  // namespace
}  // namespace korvane
