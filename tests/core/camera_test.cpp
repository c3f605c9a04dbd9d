#include "core/camera.h"

#include <gtest/gtest.h>

#include "core/overlay_painter.h"
#include "tests/support/fakes.h"

namespace korvane {
namespace {

TEST(PictureNameFromAddress, TakesTheNameBeforeTheFirstExtension) {
  const struct {
    const char* url;
    const char* name;
    bool jpeg;
  } cases[] = {
      {"http://10.0.0.5/cgi/snap.jpg?res=1", "snap.jpg", true},
      {"http://cam/image", "", true},
      {"http://cam/a-b/shot1.bmp", "shot1.bmp", false},
      {"http://cam/pic.JPG", "pic.JPG", true},
      {"http://cam/x.BMP", "x.BMP", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PictureNameFromAddress(c.url), c.name) << c.url;
    EXPECT_EQ(IsJpegPictureName(PictureNameFromAddress(c.url)), c.jpeg) << c.url;
  }
}

TEST(HideCredentials, ShowsNoUserOrPasswordOfAnAddress) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"http://admin:secret@10.0.0.5/snap.jpg", "http://***@10.0.0.5/snap.jpg"},
      {"http://admin@cam/snap.jpg", "http://***@cam/snap.jpg"},
      {"rtsp://a:b@c:554/x?u=v@w", "rtsp://***@c:554/x?u=v@w"},  // an "@" after the host stays
      {"http://cam/snap.jpg", "http://cam/snap.jpg"},
      {"admin:secret@cam/snap.jpg", "***@cam/snap.jpg"},  // an address typed without scheme
      {"Front door", "Front door"},
      {"Garage@Home", "Garage@Home"},  // a camera name, no password in it
      {"camera http://u:p@a/x.jpg and https://v:q@b/y.jpg failed",
       "camera http://***@a/x.jpg and https://***@b/y.jpg failed"},
      // Secrets in the query, whatever the case of their names; other values stay.
      {"http://cam/snap.jpg?user=admin&pwd=s3cret", "http://cam/snap.jpg?user=admin&pwd=***"},
      {"http://cam/cgi?Password=s3cret;x=1", "http://cam/cgi?Password=***;x=1"},
      {"https://hook.test/x?token=abc#top", "https://hook.test/x?token=***#top"},
      {"http://u:p@cam/a.jpg?passwd=s&api_key=k", "http://***@cam/a.jpg?passwd=***&api_key=***"},
      {"admin:secret@cam/snap.jpg?pwd=s", "***@cam/snap.jpg?pwd=***"},
      {"http://cam/a.jpg?pwd=&x=1 ok? key=2", "http://cam/a.jpg?pwd=&x=1 ok? key=2"},
      {"Where? Here", "Where? Here"},
  };
  for (const auto& c : cases) EXPECT_EQ(HideCredentials(c.text), c.shown) << c.text;
}

// Paints the top-left pixel white, as a text would.
class MarkingPainter : public OverlayPainter {
 public:
  void Draw(Picture& picture, const CameraSettings&, const CalendarTime&) override {
    ASSERT_EQ(picture.bits, 24);
    const size_t top_left = static_cast<size_t>(picture.height - 1) * picture.RowBytes();
    picture.pixels[top_left] = picture.pixels[top_left + 1] = picture.pixels[top_left + 2] = 255;
  }
};

// The grey display formats show the text in the window too, in their own grey levels; every
// other pixel keeps its level and the camera's picture stays clean.
TEST(ShowDisplayPicture, GreyDisplayFormatsCarryTheWindowOverlay) {
  testing::TestProgram p;
  MarkingPainter painter;
  p.program.services.overlay = &painter;
  auto camera = p.AddCamera();
  camera->EditSettings([&](CameraSettings& s) {
    s.overlay_in_window = true;
    s.overlay_show_text = true;
  });
  const struct {
    PictureFormat format;
    uint8_t background;
    uint8_t white;
  } cases[] = {{PictureFormat::kGrey8, 100, 255},
               {PictureFormat::kGrey4, 7, 15},
               {PictureFormat::kGrey1, 0, 1}};
  for (const auto& c : cases) {
    Picture grey;
    grey.width = 3;
    grey.height = 2;
    grey.bits = BitsOfFormat(c.format);
    SetGreyPalette(grey, GreyLevelsOfFormat(c.format));
    grey.pixels.assign(6, c.background);
    camera->ShowDisplayPicture(grey);
    const Picture& shown = p.HostOf(*camera)->last_picture;
    ASSERT_EQ(shown.bits, grey.bits);
    std::vector<uint8_t> expected(6, c.background);
    expected[3] = c.white;  // top row, left: the rows run bottom first
    EXPECT_EQ(shown.pixels, expected) << "format " << static_cast<int>(c.format);
    EXPECT_EQ(grey.pixels, std::vector<uint8_t>(6, c.background));
  }
}

}  // namespace
}  // namespace korvane
