// A camera that sends every picture cut short (a flaky link, a full buffer on the camera) is not
// working: such a picture counts as failed with the reason "damaged picture", so the health
// watch says the camera is lost, instead of showing half-grey pictures as if all were well.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/camera.h"
#include "core/detection_actions.h"
#include "media/jpeg_writer.h"
#include "tests/support/fakes.h"

namespace korvane {
namespace {

class HealthSeen : public testing::SilentDetectionActions {
 public:
  void HealthChanged(QZ_IPcamera&, const HealthChange& change) override {
    seen.push_back(std::string(HealthEventName(change.event)) +
                   (change.reason.empty() ? "" : ":" + change.reason));
  }
  std::vector<std::string> seen;
};

// A picture of noise: nearly all of its bytes are scan data, so a cut lands inside it.
std::vector<uint8_t> NoisyJpeg() {
  Picture noisy;
  noisy.width = noisy.height = 128;
  noisy.pixels.resize(128 * 128 * 3);
  uint32_t seed = 99;
  for (auto& byte : noisy.pixels) {
    seed = seed * 1103515245 + 12345;
    byte = static_cast<uint8_t>(seed >> 24);
  }
  std::vector<uint8_t> jpeg;
  EncodeJpeg(noisy, 90, false, jpeg);
  return jpeg;
}

TEST(DamagedPictures, CountAsFailedPicturesWithTheirReason) {
  const std::vector<uint8_t> whole = NoisyJpeg();
  const struct {
    const char* what;
    std::vector<uint8_t> body;
    std::vector<std::string> seen;
  } cases[] = {
      {"every picture cut to 40 %",
       std::vector<uint8_t>(whole.begin(), whole.begin() + whole.size() * 2 / 5),
       {"lost:damaged picture"}},
      {"no picture at all", {'<', 'h', 't', 'm', 'l', '>'}, {"lost:not a picture"}},
      {"whole pictures", whole, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HealthSeen actions;
    testing::TestProgram p;
    p.QueueJobs();
    p.program.services.actions = &actions;
    p.http.SetDefault(true, c.body);
    auto camera = p.AddCamera();
    camera->EditSettings([&](CameraSettings& s) {
      s.preview_interval_s = 1;
      s.health_alerts = true;
    });
    camera->StartPreview();
    for (int second = 0; second < 90; ++second) {
      p.TickAll(1000);
      p.jobs.RunAll();
      p.TickAll(0);
    }
    EXPECT_EQ(actions.seen, c.seen);
    // What the window shows: a damaged picture is no picture.
    EXPECT_EQ(p.HostOf(*camera)->has_picture, c.seen.empty());
    camera->StopPreview();
  }
}

}  // namespace
}  // namespace korvane
