// What a camera holds after one huge picture: its buffers follow the picture size back down.

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <mutex>

#include "tests/support/fakes.h"

namespace korvane {
namespace {

using testing::TestProgram;

size_t HeldBytes(QZ_IPcamera& camera) {
  MutexLock guard(camera.picture_lock());
  size_t bytes = camera.fetch_buffer.capacity();
  const DecodedPicture& waiting = camera.WaitingPicture();
  for (const Picture* picture : std::initializer_list<const Picture*>{
           &camera.picture_fetched, &*camera.picture_current, &camera.picture_detected,
           &*camera.picture_test, &*camera.picture_reference, &camera.picture_previous_reference,
           &camera.picture_difference, &waiting.full, &waiting.display, &waiting.test}) {
    bytes += picture->pixels.capacity();
  }
  // Spare decode buffers are the program's, but they came from this camera's pictures.
  return bytes + camera.program.decode_buffers->SpareBytes();
}

// Ticks a second at a time, running the jobs started between ticks, until done() holds. The
// jobs are queued: a huge picture's decode takes as long as it takes, with nothing to time out.
bool RunUntil(TestProgram& p, const std::function<bool()>& done) {
  for (int tick = 0; tick < 50 && !done(); ++tick) {
    p.jobs.RunAll();
    p.TickAll(1000);
  }
  return done();
}

TEST(CameraMemory, AfterAHugePictureTheBuffersFollowThePictureSizeBackDown) {
  const struct {
    const char* name;
    int display_format, test_format;
    bool detect, show_difference;
    int32_t reference_mode;
    bool stop_detection_at_huge;  // its pictures of the huge size are left behind
  } cases[] = {
      {"preview in full colour", 0, 0, false, false, 0, false},
      {"fixed reference, grey test", 0, 2, true, false, 0, false},
      {"grey display and test, difference shown", 2, 2, true, true, 2, false},
      {"16 greys shown, full-colour test", 3, 0, true, false, 1, false},
      {"detection stopped at the huge picture", 0, 0, true, true, 2, true},
  };
  const size_t huge_picture_bytes = 7000u * 7000u * 3u;
  const std::vector<uint8_t> huge = testing::MakeJpegDeclaring(7000, 7000);
  const std::vector<uint8_t> small = testing::MakeJpeg(320, 240, 40, 90, 160);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestProgram p;
    p.QueueJobs();
    p.http.Push(true, small);
    p.http.Push(true, huge);
    p.http.SetDefault(true, small);
    auto camera = p.AddCamera();
    camera->EditSettings([&](CameraSettings& s) {
      s.preview_interval_s = 1;
      s.display_format = static_cast<PictureFormat>(c.display_format);
      s.test_format = static_cast<PictureFormat>(c.test_format);
      s.show_difference = c.show_difference;
      s.reference_mode = static_cast<ReferenceMode>(c.reference_mode);
      s.detection_fast = true;  // every picture is tested, the huge one too
    });
    {
      MutexLock guard(camera->picture_lock());
      camera->mask.Edit().width = 320;
      camera->mask.Edit().height = 240;
      camera->mask.Edit().bytes.assign(320 * 240, 1);
    }
    camera->StartPreview();
    if (c.detect) camera->StartDetection();
    ASSERT_TRUE(RunUntil(p, [&] { return camera->picture_width == 7000; }));
    if (c.stop_detection_at_huge) {
      // The huge picture's test took it as the reference; preview goes on.
      p.jobs.RunAll();
      camera->StopDetection();
    }
    EXPECT_GE(HeldBytes(*camera), huge_picture_bytes);

    // Three small pictures after the huge one were processed once the sixth fetch started.
    ASSERT_TRUE(RunUntil(p, [&] { return p.http.calls() >= 6; }));
    EXPECT_EQ(camera->picture_width, 320);
    // Ten pictures and a byte buffer of a 320 x 240 camera, with room to spare.
    EXPECT_LT(HeldBytes(*camera), 16u << 20);
    p.jobs.RunAll();
  }
}

}  // namespace
}  // namespace korvane
