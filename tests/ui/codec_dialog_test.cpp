/*
 * Checks the codec dialog and its chooser by driving their widgets through object names. The
 * table-driven test clicks a codec radio button, types a quality and reads back the CodecChoice.
 * The chooser test answers its modal dialog from a WhenModal callback. It checks that Choose fills
 * the choice on OK and leaves it as it was on cancel.
 */
#include "ui/codec_dialog.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "tests/ui/ui_test_support.h"

namespace korvane {
namespace {

TEST(CodecDialog, ChoiceFromTheControls) {
  testing::EnsureApplication();
  struct Case {
    const char* radio;
    const char* quality;
    VideoCodec codec;
    int stored_quality;
    bool quality_enabled;
  };
  // The stored quality is expected clamped: "250" stores 100, and text that is not a number
  // ("abc") stores 1. The uncompressed case expects the quality box disabled, yet the typed 60 is
  // still stored.
  const Case cases[] = {
      {"codec_mjpeg", "60", VideoCodec::kMotionJpeg, 60, true},
      {"codec_mjpeg", "250", VideoCodec::kMotionJpeg, 100, true},
      {"codec_mjpeg", "abc", VideoCodec::kMotionJpeg, 1, true},
      {"codec_uncompressed", "60", VideoCodec::kUncompressed, 60, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.radio) + " " + c.quality);
    // A fresh dialog for each case, so one case's radio button and text cannot carry into the
    // next.
    CodecDialog dialog(CodecChoice{});
    dialog.findChild<QRadioButton*>(c.radio)->click();
    auto* quality = dialog.findChild<QLineEdit*>("codec_quality");
    quality->setText(c.quality);
    EXPECT_EQ(quality->isEnabled(), c.quality_enabled);
    const CodecChoice choice = dialog.Choice();
    EXPECT_EQ(choice.codec, c.codec);
    EXPECT_EQ(choice.quality, c.stored_quality);
  }
}

TEST(CodecDialog, ChooserShowsTheCurrentChoiceAndReportsCancel) {
  testing::EnsureApplication();
  QtCodecChooser chooser;
  CodecChoice choice{VideoCodec::kUncompressed, 40};
  bool shown_uncompressed = false;
  // The callback is queued before Choose because Choose blocks until the dialog closes. The
  // callback runs once the dialog is shown modal and first records which radio button came checked
  // from the passed-in choice.
  testing::WhenModal([&](QWidget& dialog) {
    shown_uncompressed = dialog.findChild<QRadioButton*>("codec_uncompressed")->isChecked();
    dialog.findChild<QRadioButton*>("codec_mjpeg")->click();
    dialog.findChild<QLineEdit*>("codec_quality")->setText("85");
    dialog.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok)->click();
  });
  // On OK, Choose returns true and writes the edited codec and quality back into the same choice
  // object.
  EXPECT_TRUE(chooser.Choose(choice));
  EXPECT_TRUE(shown_uncompressed);
  EXPECT_EQ(choice.codec, VideoCodec::kMotionJpeg);
  EXPECT_EQ(choice.quality, 85);

  testing::WhenModal([](QWidget& dialog) {
    dialog.findChild<QRadioButton*>("codec_uncompressed")->click();
  });  // closed by reject()
  // The second dialog only clicks the uncompressed radio button and is never accepted. The
  // expected false return and the unchanged MJPEG codec show that a cancelled dialog leaves the
  // choice as it was.
  EXPECT_FALSE(chooser.Choose(choice));
  EXPECT_EQ(choice.codec, VideoCodec::kMotionJpeg);
}

}  // namespace
}  // namespace korvane
