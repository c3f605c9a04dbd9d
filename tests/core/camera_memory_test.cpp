// What a camera holds after one huge picture: its buffers follow the picture size back down.

#include <gtest/gtest.h>

#include <mutex>

#include "tests/support/fakes.h"
#include "tests/support/wait.h"

namespace korvane {
namespace {

using testing::TestProgram;
using testing::WaitUntil;

size_t HeldBytes(QZ_IPcamera& camera) {
  std::lock_guard<std::recursive_mutex> guard(camera.lock);
  size_t bytes = camera.fetch_buffer.capacity() + camera.download_buffer.capacity();
  for (const Picture* picture :
       {&camera.picture_fetched, &camera.picture_current, &camera.picture_detected,
        &camera.picture_test, &camera.picture_reference, &camera.picture_previous_reference,
        &camera.picture_difference}) {
    bytes += picture->pixels.capacity();
  }
  return bytes;
}

// Ticks a second at a time until the window was handed `count` pictures in all.
bool RunUntilPictures(TestProgram& p, QZ_IPcamera& camera, int count) {
  for (int tick = 0; tick < 50 && p.HostOf(camera)->new_pictures < count; ++tick) {
    if (!WaitUntil([&] {
          std::lock_guard<std::recursive_mutex> guard(camera.lock);
          return camera.fetch_threads_running == 0 && !camera.test_busy;
        })) {
      return false;
    }
    p.TickAll(1000);
  }
  return p.HostOf(camera)->new_pictures == count;
}

TEST(CameraMemory, AfterAHugePictureTheBuffersFollowThePictureSizeBackDown) {
  const struct {
    const char* name;
    int display_format, test_format;
    bool detect, show_difference;
    int32_t reference_mode;
  } cases[] = {
      {"preview in full colour", 0, 0, false, false, 0},
      {"fixed reference, grey test", 0, 2, true, false, 0},
      {"grey display and test, difference shown", 2, 2, true, true, 2},
      {"16 greys shown, full-colour test", 3, 0, true, false, 1},
  };
  const size_t huge_picture_bytes = 7000u * 7000u * 3u;
  const std::vector<uint8_t> huge = testing::MakeJpegDeclaring(7000, 7000);
  const std::vector<uint8_t> small = testing::MakeJpeg(320, 240, 40, 90, 160);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestProgram p;
    p.http.Push(true, small);
    p.http.Push(true, huge);
    p.http.SetDefault(true, small);
    auto camera = p.AddCamera();
    camera->preview_interval_s = 1;
    camera->display_format = c.display_format;
    camera->test_format = c.test_format;
    camera->show_difference = c.show_difference;
    camera->reference_mode = c.reference_mode;
    {
      std::lock_guard<std::recursive_mutex> guard(camera->lock);
      camera->mask.width = 320;
      camera->mask.height = 240;
      camera->mask.bytes.assign(320 * 240, 1);
    }
    if (c.detect) {
      camera->StartDetection();
    } else {
      camera->StartPreview();
    }
    ASSERT_TRUE(RunUntilPictures(p, *camera, 2));
    EXPECT_EQ(camera->picture_width, 7000);
    EXPECT_GE(HeldBytes(*camera), huge_picture_bytes);

    ASSERT_TRUE(RunUntilPictures(p, *camera, 5));
    EXPECT_EQ(camera->picture_width, 320);
    // Seven pictures and two byte buffers of a 320 x 240 camera, with room to spare.
    EXPECT_LT(HeldBytes(*camera), 16u << 20);
    ASSERT_TRUE(WaitUntil([&] {
      std::lock_guard<std::recursive_mutex> guard(camera->lock);
      return camera->fetch_threads_running == 0 && !camera->test_busy;
    }));
  }
}

}  // namespace
}  // namespace korvane
