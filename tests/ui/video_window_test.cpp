/*
 * Checks the Qt video window that shows a camera's pictures. It covers painting with no picture,
 * the accessible name, where a bottom-up 24-bit picture lands with or without the band and in two
 * full-screen modes, grey display formats, the overlay, right-drag zoom, the mouse actions that
 * toggle the band, leave full screen and move the window, topmost and show/hide, key forwarding,
 * and removal with the camera. The fixture installs a QtVideoWindowFactory and a QtOverlayPainter
 * before any camera is added. Deliver replays what a decoded picture does. Tests grab the widget
 * into a QImage and check colours at chosen points, or find a colour's box with BoxOf.
 */
#include "ui/video_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <vector>

#include "core/camera.h"
#include "media/picture.h"
#include "tests/support/fakes.h"
#include "ui/overlay_painter.h"

namespace korvane {
namespace {

// Only the first call creates the QApplication; it runs offscreen unless QT_QPA_PLATFORM is
// already set. argc and argv are static because QApplication keeps references to them for its
// whole life.
void EnsureApplication() {
  if (QCoreApplication::instance() != nullptr) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "test_ui";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

// The defaulted == lets EXPECT_EQ compare colours directly.
struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// gtest finds this through the namespace of Rgb and prints failing colours as (r,g,b) instead of
// raw bytes.
void PrintTo(const Rgb& c, std::ostream* out) {
  *out << "(" << c.r << "," << c.g << "," << c.b << ")";
}

constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};

// A 24-bit picture (bottom row first, as the camera holds it) in four quadrants: red top-left,
// green top-right, blue bottom-left, white bottom-right.
Picture Quadrants(int width, int height) {
  Picture picture;
  picture.width = width;
  picture.height = height;
  // Three bytes per pixel with no row padding, so a 320 by 240 picture takes 230400 bytes.
  picture.pixels.resize(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Because of width/2 and height/2, an odd size gives the extra column to the right half and
      // the extra row to the bottom half.
      const bool left = x < width / 2, top = y < height / 2;
      const Rgb c = top ? (left ? kRed : kGreen) : (left ? kBlue : kWhite);
      // Row y as seen, with 0 at the top, is stored at row height-1-y. For a height of 240, the
      // top row goes to stored row 239.
      uint8_t* p = &picture.pixels[(static_cast<size_t>(height - 1 - y) * width + x) * 3];
      // Within each pixel the bytes are blue, green, red.
      p[0] = static_cast<uint8_t>(c.b);
      p[1] = static_cast<uint8_t>(c.g);
      p[2] = static_cast<uint8_t>(c.r);
    }
  }
  return picture;
}

Rgb PixelAt(const QImage& image, int x, int y) {
  const QColor c = image.pixelColor(x, y);
  return Rgb{c.red(), c.green(), c.blue()};
}

// A double-click as the window system delivers it: press, release, double-click, release.
void DoubleClick(QWidget& widget, Qt::MouseButton button, QPoint at) {
  QTest::mousePress(&widget, button, {}, at);
  QTest::mouseRelease(&widget, button, {}, at);
  QTest::mouseDClick(&widget, button, {}, at);
  QTest::mouseRelease(&widget, button, {}, at);
}

QImage Grab(QWidget& widget) { return widget.grab().toImage(); }

// Bounding box of the pixels of one colour inside `area`.
QRect BoxOf(const QImage& image, Rgb colour, QRect area = QRect()) {
  // A null area means the whole image.
  if (area.isNull()) area = image.rect();
  // right stays -1 only when no pixel matched, and then the result is a null QRect, which the
  // tests read as "colour absent".
  int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (!(PixelAt(image, x, y) == colour)) continue;
      left = std::min(left, x);
      top = std::min(top, y);
      right = std::max(right, x);
      bottom = std::max(bottom, y);
    }
  }
  // The box is built from two inclusive corners, so a single matching pixel gives a 1 by 1 box.
  return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// Records the key codes it receives, in order, so a test can see which keys a video window passed
// on.
class KeyRecorder : public QWidget {
 public:
  std::vector<int> keys;

 protected:
  void keyPressEvent(QKeyEvent* event) override { keys.push_back(event->key()); }
};

class VideoWindowTest : public ::testing::Test {
 protected:
  VideoWindowTest() {
    EnsureApplication();
    // Both services are set before any camera exists, so every window and overlay comes from these
    // Qt classes. Host and Window cast on that basis.
    t.program.services.windows = &factory;
    t.program.services.overlay = &overlay;
  }

  std::shared_ptr<QZ_IPcamera> AddCamera() { return t.AddCamera(); }
  static QtVideoWindowHost& Host(QZ_IPcamera& camera) {
    return static_cast<QtVideoWindowHost&>(*camera.video_window);
  }
  static CVDialog& Window(QZ_IPcamera& camera) { return *Host(camera).Window(); }

  // What a decoded picture does to the window: hand-over (with the overlay), size, refresh.
  static void Deliver(QZ_IPcamera& camera, const Picture& picture) {
    // Keeps the camera's order: the picture is handed over first, then the picture size fields are
    // set, and only then is the window refreshed.
    camera.ShowDisplayPicture(picture);
    camera.picture_width = picture.width;
    camera.picture_height = picture.height;
    camera.RefreshWindow();
  }

  QtVideoWindowFactory factory;
  QtOverlayPainter overlay;
  testing::TestProgram t;
};

TEST_F(VideoWindowTest, WindowWithoutPictureShowsTheMessageAndTheTitleBand) {
  auto camera = AddCamera();
  Host(*camera).SetTitle("Garden");
  CVDialog& window = Window(*camera);
  // With no picture yet, the window is 320 by 240 plus the band.
  ASSERT_EQ(window.size(), QSize(320, 240 + kVideoCaptionHeight));
  const QImage image = Grab(window);

  // Yellow over blue one pixel to the right, from (8, 32) down.
  const QRect yellow = BoxOf(image, Rgb{255, 255, 0});
  const QRect blue = BoxOf(image, Rgb{0, 0, 250});
  ASSERT_FALSE(yellow.isNull());
  ASSERT_FALSE(blue.isNull());
  EXPECT_EQ(blue.right(), yellow.right() + 1);
  EXPECT_GE(yellow.left(), 7);
  EXPECT_LE(yellow.left(), 9);
  EXPECT_GE(yellow.top(), 32);
  EXPECT_LT(yellow.bottom(), 32 + 24);
  // The title in light grey inside the black band; the rest black.
  const QRect title = BoxOf(image, Rgb{200, 200, 200});
  ASSERT_FALSE(title.isNull());
  EXPECT_LT(title.bottom(), kVideoCaptionHeight);
  // Both points are away from the title and the message, and both must be black: one in the band,
  // one in the picture area.
  EXPECT_EQ(PixelAt(image, 300, 5), kBlack);
  EXPECT_EQ(PixelAt(image, 300, 200), kBlack);
}

TEST_F(VideoWindowTest, AccessibleNameSaysCameraStateAndLastPicture) {
  auto camera = AddCamera();
  Host(*camera).SetTitle("Garden");
  const QString dash = QString::fromUtf8(" \u2014 ");
  // The name is the title, a spaced dash, and the camera's state.
  EXPECT_EQ(Window(*camera).accessibleName(), "Garden" + dash + "offline");
  Deliver(*camera, Quadrants(320, 240));
  // After a picture, ", last picture" and an hh:mm:ss time are added. A pattern is used because
  // the time varies.
  const QRegularExpression named("^Garden" + dash + "offline, last picture \\d\\d:\\d\\d:\\d\\d$");
  EXPECT_TRUE(named.match(Window(*camera).accessibleName()).hasMatch())
      << Window(*camera).accessibleName().toStdString();
}

// Where each quadrant lands for the three placement rules.
TEST_F(VideoWindowTest, QuadrantsLandWhereThePlacementRulePutsThem) {
  auto camera = AddCamera();
  Host(*camera).SetTitle("Garden");
  Deliver(*camera, Quadrants(320, 240));
  CVDialog& window = Window(*camera);

  struct Case {
    const char* name;
    bool caption;
    int full_screen;  // 0 no, 1 stretched, 2 centred
  };
  // The screen's full geometry is the expected area for both full-screen modes.
  const QRect screen = window.screen()->geometry();
  for (const Case& c : {Case{"band", true, 0}, Case{"no band", false, 0},
                        Case{"full screen", true, 1}, Case{"centred", true, 2}}) {
    SCOPED_TRACE(c.name);
    QtVideoWindowHost& host = Host(*camera);
    host.SetCaption(c.caption);
    // An argument of true picks the centred mode; false picks the stretched one.
    if (c.full_screen != 0) host.EnterFullScreen(c.full_screen == 2);
    const QImage image = Grab(window);
    // A normal window shows the picture at 320 by 240 below the band. In the centred mode on a
    // 1024 by 768 screen, for example, the area starts at (352, 264): (1024-320)/2 and
    // (768-240)/2.
    QRect area(0, c.caption ? kVideoCaptionHeight : 0, 320, 240);
    if (c.full_screen == 1) {
      area = QRect(QPoint(0, 0), screen.size());
    } else if (c.full_screen == 2) {
      area = QRect((screen.width() - 320) / 2, (screen.height() - 240) / 2, 320, 240);
    }
    // In full screen the grab is the whole screen; otherwise it is 320 wide and ends at the
    // picture's last row.
    ASSERT_EQ(image.size(), c.full_screen ? screen.size() : QSize(320, area.bottom() + 1));
    // Sampling at quarter points stays clear of the quadrant borders. On a 320 by 240 area the
    // points are 80 and 60 in from the edges.
    const int qx = area.width() / 4, qy = area.height() / 4;
    EXPECT_EQ(PixelAt(image, area.left() + qx, area.top() + qy), kRed);
    EXPECT_EQ(PixelAt(image, area.right() - qx, area.top() + qy), kGreen);
    EXPECT_EQ(PixelAt(image, area.left() + qx, area.bottom() - qy), kBlue);
    EXPECT_EQ(PixelAt(image, area.right() - qx, area.bottom() - qy), kWhite);
    // The picture's first and last rows are at the edges of its area.
    EXPECT_EQ(PixelAt(image, area.left(), area.top()), kRed);
    EXPECT_EQ(PixelAt(image, area.right(), area.bottom()), kWhite);
    if (c.caption && c.full_screen == 0) {
      // Point (300, 1) lies in the band, so the picture must not reach it.
      EXPECT_EQ(PixelAt(image, 300, 1), kBlack);  // the band, not the picture
      EXPECT_FALSE(
          BoxOf(image, Rgb{200, 200, 200}, QRect(0, 0, 320, kVideoCaptionHeight)).isNull());
    }
    if (c.full_screen == 2) {
      // In centred mode the pixel just outside the picture's corner is black.
      EXPECT_EQ(PixelAt(image, area.left() - 1, area.top() - 1), kBlack);
    }
    // Full screen is left before the next case, so every case starts from the normal window.
    if (c.full_screen != 0) host.LeaveFullScreen(true, 320, 240);
  }
}

TEST_F(VideoWindowTest, GreyDisplaysShowTheirPaletteGreys) {
  struct Case {
    int format;
    Rgb dark, bright;
  };
  // A dark and a bright half turned into the display format the camera would use.
  for (const Case& c :
       {Case{2, Rgb{40, 40, 40}, Rgb{210, 210, 210}}, Case{4, Rgb{0, 0, 0}, Rgb{255, 255, 255}}}) {
    SCOPED_TRACE(c.format);
    auto camera = AddCamera();
    Host(*camera).SetCaption(false);
    Picture picture;
    picture.width = 64;
    picture.height = 48;
    picture.pixels.resize(64 * 48 * 3);
    for (int i = 0; i < 64 * 48; ++i) {
      // The left 32 columns are 40 and the right 32 are 210, with equal channel bytes, so both
      // halves are grey.
      const uint8_t v = (i % 64) < 32 ? 40 : 210;
      picture.pixels[i * 3] = picture.pixels[i * 3 + 1] = picture.pixels[i * 3 + 2] = v;
    }
    // The test expects format 2 to show greys of 40 and 210, and format 4 to show black and white.
    ConvertToFormat(picture, static_cast<PictureFormat>(c.format));
    // The conversion must have left 24 bits, or the test would not reach the grey display path.
    ASSERT_NE(picture.bits, 24);
    Deliver(*camera, picture);
    const QImage image = Grab(Window(*camera));
    // The band is off, so y 20 is in the picture. x 10 is in the dark half and x 50 in the bright
    // half.
    EXPECT_EQ(PixelAt(image, 10, 20), c.dark);
    EXPECT_EQ(PixelAt(image, 50, 20), c.bright);
  }
}

// Full colour and grey displays alike: the window's copy carries the text.
TEST_F(VideoWindowTest, OverlayIsDrawnWhereItsPositionPutsIt) {
  // The same overlay is checked on a full-colour display (0) and a grey one (2).
  for (int format : {0, 2}) {
    SCOPED_TRACE(format);
    auto camera = AddCamera();
    camera->EditSettings([&](CameraSettings& s) {
      s.overlay_in_window = true;
      s.overlay_show_text = true;
      s.overlay_user_text = "Gate";
      s.overlay_text_position = 5;  // bottom/right
      s.overlay_text_colour = 0xFF00FF;
      s.overlay_back_colour = 0x00FFFF;  // red in the low byte: yellow
    });
    Picture dark = Quadrants(320, 240);
    // All-zero pixels make the picture black, so the only yellow and magenta in the grab come from
    // the overlay.
    std::fill(dark.pixels.begin(), dark.pixels.end(), 0);
    ConvertToFormat(dark, static_cast<PictureFormat>(format));
    Deliver(*camera, dark);
    const QImage image = Grab(Window(*camera));

    // The text's background box ends at the picture's right and bottom edges, below the band.
    const QRect box = BoxOf(image, Rgb{255, 255, 0});
    ASSERT_FALSE(box.isNull());
    // Position 5 puts the box against the picture's last column, 319, and its last row, band plus
    // 239.
    EXPECT_EQ(box.right(), 319);
    EXPECT_EQ(box.bottom(), kVideoCaptionHeight + 239);
    EXPECT_GT(box.width(), 10);
    // The magenta text colour must appear inside the yellow box.
    EXPECT_FALSE(BoxOf(image, Rgb{255, 0, 255}, box).isNull());
    // A point near the picture's top-left, far from the box, stays black.
    EXPECT_EQ(PixelAt(image, 10, kVideoCaptionHeight + 10), kBlack);
  }
}

// Right-button drags, in window pixels, and the zoom they leave in picture pixels.
TEST_F(VideoWindowTest, ZoomDragGivesPictureRectangle) {
  struct Case {
    const char* name;
    bool caption;
    QSize picture;  // shown at 320 x 240
    QPoint from, to;
    int state;
    std::array<int, 4> rect;
  };
  const int b = kVideoCaptionHeight;
  // Worked cases. The 640 by 480 picture is shown at half size, so the drag (10,20) to (111,71)
  // becomes 20,40,222,142. Corners are ordered whichever way the drag goes. The band's height is
  // taken off y, and a start inside the band becomes 0. A drag past the window stops at 320,240. A
  // drag of zero width or zero height leaves zoom_state at 1 and sets no rectangle.
  const Case cases[] = {
      {"plain", false, {320, 240}, {10, 20}, {110, 70}, 2, {10, 20, 110, 70}},
      {"corners ordered", false, {320, 240}, {110, 70}, {10, 20}, 2, {10, 20, 110, 70}},
      {"band taken off", true, {320, 240}, {10, b + 20}, {110, b + 70}, 2, {10, 20, 110, 70}},
      {"start in band", true, {320, 240}, {10, 3}, {110, b + 70}, 2, {10, 0, 110, 70}},
      {"scaled to picture", false, {640, 480}, {10, 20}, {111, 71}, 2, {20, 40, 222, 142}},
      {"held inside window", false, {320, 240}, {300, 200}, {900, 900}, 2, {300, 200, 320, 240}},
      {"zero width", false, {320, 240}, {50, 20}, {50, 90}, 1, {}},
      {"zero height", true, {320, 240}, {10, b + 40}, {90, b + 40}, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto camera = AddCamera();
    camera->EditSettings([&](CameraSettings& edited) {
      edited.own_window_size = true;  // display size 320 x 240 whatever the picture's size
    });
    Host(*camera).SetCaption(c.caption);
    Deliver(*camera, Quadrants(c.picture.width(), c.picture.height()));
    CVDialog& window = Window(*camera);
    // The window must have the fixed display size, so window pixels map to picture pixels only by
    // the picture's scale.
    ASSERT_EQ(window.size(), QSize(320, 240 + (c.caption ? b : 0)));
    QTest::mousePress(&window, Qt::RightButton, {}, c.from);
    QTest::mouseMove(&window, c.to);
    QTest::mouseRelease(&window, Qt::RightButton, {}, c.to);
    EXPECT_FALSE(window.IsDragging());
    // The rectangle is compared only when a zoom took place.
    EXPECT_EQ(camera->zoom_state, c.state);
    if (c.state == 2) {
      EXPECT_EQ((std::array<int, 4>{camera->zoom_rect[0], camera->zoom_rect[1],
                                    camera->zoom_rect[2], camera->zoom_rect[3]}),
                c.rect);
    }
  }
}

TEST_F(VideoWindowTest, ZoomShowsTheChosenPartWithRedOutlineWhileDragging) {
  auto camera = AddCamera();
  Host(*camera).SetCaption(false);
  Deliver(*camera, Quadrants(320, 240));
  CVDialog& window = Window(*camera);

  // The drag starts and ends inside the white quadrant, which begins at 160,120 at this size.
  QTest::mousePress(&window, Qt::RightButton, {}, QPoint(170, 130));
  QTest::mouseMove(&window, QPoint(300, 220));
  const QImage dragging = Grab(window);
  // The outline is searched for only inside the white quadrant, so the red quadrant of the picture
  // does not count as outline.
  EXPECT_EQ(BoxOf(dragging, kRed, QRect(160, 120, 160, 120)),
            QRect(QPoint(170, 130), QPoint(300, 220)));
  EXPECT_EQ(PixelAt(dragging, 200, 180), kWhite);  // inside the outline the picture as it was

  QTest::mouseRelease(&window, Qt::RightButton, {}, QPoint(300, 220));
  // Only the white quadrant, stretched over the window.
  const QImage zoomed = Grab(window);
  // The zoom rectangle lies wholly in the white quadrant, so every corner and the centre of the
  // window must be white.
  for (QPoint p :
       {QPoint(0, 0), QPoint(319, 0), QPoint(0, 239), QPoint(319, 239), QPoint(160, 120)}) {
    EXPECT_EQ(PixelAt(zoomed, p.x(), p.y()), kWhite) << p.x() << "," << p.y();
  }

  // A right double-click shows the whole picture again.
  DoubleClick(window, Qt::RightButton, QPoint(100, 100));
  // The state is back to 1, the same value the zero-size drags left, and the red quadrant is
  // visible again.
  EXPECT_EQ(camera->zoom_state, 1);
  EXPECT_EQ(PixelAt(Grab(window), 10, 10), kRed);
}

TEST_F(VideoWindowTest, ZoomNeedsAPicture) {
  auto camera = AddCamera();
  CVDialog& window = Window(*camera);
  // No picture has been delivered, so this drag must neither leave a drag running nor zoom.
  QTest::mousePress(&window, Qt::RightButton, {}, QPoint(10, 30));
  QTest::mouseMove(&window, QPoint(100, 100));
  QTest::mouseRelease(&window, Qt::RightButton, {}, QPoint(100, 100));
  EXPECT_FALSE(window.IsDragging());
  EXPECT_EQ(camera->zoom_state, 1);
}

TEST_F(VideoWindowTest, DoubleClickTogglesTheBandExceptInFullScreen) {
  auto camera = AddCamera();
  QtVideoWindowHost& host = Host(*camera);
  CVDialog& window = Window(*camera);
  // The move gives a known top-left, so the band toggles can be seen keeping it.
  host.MoveTo(40, 50);

  DoubleClick(window, Qt::LeftButton, QPoint(100, 100));
  EXPECT_FALSE(host.HasCaption());
  // Dropping the band shrinks the window to the picture's height and keeps its top-left.
  EXPECT_EQ(window.geometry(), QRect(40, 50, 320, 240));
  DoubleClick(window, Qt::LeftButton, QPoint(100, 100));
  EXPECT_TRUE(host.HasCaption());
  EXPECT_EQ(window.geometry(), QRect(40, 50, 320, 240 + kVideoCaptionHeight));

  // Full screen: the double-click's first click leaves full-screen, the band stays.
  camera->WindowFullScreen();
  ASSERT_TRUE(host.IsFullScreen());
  EXPECT_EQ(window.geometry(), window.screen()->geometry());
  // The first click of the double-click leaves full screen, so the band is not toggled.
  DoubleClick(window, Qt::LeftButton, QPoint(100, 100));
  EXPECT_FALSE(host.IsFullScreen());
  EXPECT_TRUE(host.HasCaption());
  EXPECT_EQ(window.geometry(), QRect(40, 50, 320, 240 + kVideoCaptionHeight));
}

TEST_F(VideoWindowTest, LeftClickLeavesFullScreenBackToItsPlace) {
  auto camera = AddCamera();
  QtVideoWindowHost& host = Host(*camera);
  CVDialog& window = Window(*camera);
  host.MoveTo(70, 80);
  // The title is set through the camera, so leaving full screen can be checked to retitle from the
  // camera's display name.
  camera->SetWindowTitle("< REC > Garden");

  // Fit gives the centred kind of full screen.
  camera->WindowFit();
  ASSERT_TRUE(host.IsFullScreen());
  EXPECT_TRUE(host.IsCentredFullScreen());
  QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_FALSE(host.IsFullScreen());
  EXPECT_FALSE(host.IsCentredFullScreen());
  EXPECT_EQ(window.geometry(), QRect(70, 80, 320, 240 + kVideoCaptionHeight));
  EXPECT_EQ(host.Title(), camera->GetDisplayName());  // retitled through the camera
  EXPECT_EQ(window.windowTitle().toStdString(), camera->GetDisplayName());

  // A click on a normal window leaves it where it is.
  QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(window.geometry(), QRect(70, 80, 320, 240 + kVideoCaptionHeight));
}

TEST_F(VideoWindowTest, LeavingWithoutSavedPositionCentresOnTheWorkArea) {
  // The host is built with neither arguments nor a camera, so no position has been saved.
  QtVideoWindowHost host(nullptr, nullptr);
  CVDialog& window = *host.Window();
  host.LeaveFullScreen(false, 100, 100);  // not full-screen: nothing
  EXPECT_EQ(window.size(), QSize(320, 240 + kVideoCaptionHeight));
  // The window comes out 200 by 118 and centred on the work area: its top-left is the centre less
  // 100 and 59.
  host.LeaveFullScreen(true, 200, 100);
  const QRect area = window.screen()->availableGeometry();
  EXPECT_EQ(window.geometry(),
            QRect(area.x() + area.width() / 2 - 100, area.y() + area.height() / 2 - 59, 200, 118));
}

TEST_F(VideoWindowTest, LeftDragMovesTheWindow) {
  auto camera = AddCamera();
  CVDialog& window = Window(*camera);
  Host(*camera).MoveTo(100, 100);
  QTest::mousePress(&window, Qt::LeftButton, {}, QPoint(50, 50));
  QTest::mouseMove(&window, QPoint(90, 70));
  // A drag of 40 right and 20 down moves the window from 100,100 to 140,120.
  QTest::mouseRelease(&window, Qt::LeftButton, {}, QPoint(90, 70));
  EXPECT_EQ(window.pos(), QPoint(140, 120));
}

TEST_F(VideoWindowTest, TopmostKeepsPlaceAndShowHideKeepsTheFlag) {
  auto camera = AddCamera();
  QtVideoWindowHost& host = Host(*camera);
  CVDialog& window = Window(*camera);
  // The window is placed and shown first, so topmost changes can be checked to keep it visible and
  // in place.
  host.MoveResize(WindowRect{30, 40, 200, 150});
  host.Show();
  ASSERT_TRUE(window.isVisible());
  camera->SetTopmost();
  EXPECT_TRUE(host.IsTopmost());
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.geometry(), QRect(30, 40, 200, 150));
  camera->ClearTopmost();
  EXPECT_FALSE(host.IsTopmost());
  EXPECT_EQ(window.geometry(), QRect(30, 40, 200, 150));

  host.Hide();
  EXPECT_TRUE(host.IsHidden());
  EXPECT_FALSE(window.isVisible());
  // Raise also shows a hidden window.
  host.Raise();
  EXPECT_FALSE(host.IsHidden());
  EXPECT_TRUE(window.isVisible());
}

TEST_F(VideoWindowTest, KeysGoToTheMainWindow) {
  KeyRecorder main_window;
  // The key target is set before the camera is added, so the camera's window forwards to the
  // recorder.
  factory.SetKeyTarget(&main_window);
  auto camera = AddCamera();
  QTest::keyClick(&Window(*camera), Qt::Key_F5);
  QTest::keyClick(&Window(*camera), Qt::Key_Escape);
  // Both keys arrive in order, Escape included.
  EXPECT_EQ(main_window.keys, (std::vector<int>{Qt::Key_F5, Qt::Key_Escape}));
}

TEST_F(VideoWindowTest, DeletedCameraTakesItsWindowAlong) {
  auto camera = AddCamera();
  camera->StartPreview();
  // The window is later counted by its object name among the top-level widgets.
  const QString name = Window(*camera).objectName();
  auto named = [&] {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) n += w->objectName() == name;
    return n;
  };
  EXPECT_EQ(named(), 1);
  t.cameras.DeleteCamera(camera);
  // Deleting the camera destroys its top-level window.
  EXPECT_EQ(named(), 0);
}

}  // namespace
}  // namespace korvane
