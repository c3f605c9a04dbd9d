#include "core/camera.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace korvane
