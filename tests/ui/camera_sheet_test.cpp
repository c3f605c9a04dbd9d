#include "ui/camera_sheet.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <filesystem>

#include "actions/file_naming.h"
#include "actions/recording.h"
#include "core/camera.h"
#include "core/retention.h"
#include "tests/ui/ui_test_support.h"
#include "ui/sheet.h"

namespace korvane {
namespace {

using testing::EnsureApplication;
using testing::UiProgram;
using testing::WhenModal;

// Records each mask launch and paints one cell, as a user would.
class PaintingMaskWindow : public MaskWindowLauncher {
 public:
  // Reads and edits the mask under the camera's picture lock. Summing the bytes counts set cells
  // when each cell is 0 or 1. Marking the first cell lets a later launch show whether the painted
  // mask was kept.
  void SelectAreas(QWidget*, Application&, QZ_IPcamera& camera) override {
    MutexLock guard(camera.picture_lock());
    ++launches;
    seen_width = camera.mask->width;
    seen_height = camera.mask->height;
    seen_cells_set = 0;
    for (uint8_t cell : camera.mask->bytes) seen_cells_set += cell;
    // An empty mask has no first cell, so nothing is painted then.
    if (!camera.mask->bytes.empty()) camera.mask.Edit().bytes[0] = 1;
    // Runs while the launch is still open, so a test can change the disk before the sheet writes
    // the mask.
    if (while_open) while_open(camera);
  }
  // Read by the tests after Run; launches counts every call, and the seen values reflect the mask
  // as it stood when the window opened.
  int launches = 0, seen_width = 0, seen_height = 0, seen_cells_set = 0;
  std::function<void(QZ_IPcamera&)> while_open;
};

class CameraSheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApplication();
    camera = program.app->cameras().CreateCamera();
    camera->SetAddress("http://cam.test/snap.jpg", "snap.jpg", false, 320, 240, 30, false);
  }

  // Runs the sheet with `start` in front; the script drives it, then Cancel unless it closed.
  bool Run(int start, const std::function<void(sheet2&)>& script) {
    // The start page must be set before EditCamera, because EditCamera only returns when the sheet
    // closes.
    sheet.SetStartPage(start);
    WhenModal([&](QWidget&) { script(*sheet.sheet()); });
    return sheet.EditCamera(nullptr, *program.app, *camera);
  }

  template <typename T>
  static T* Control(sheet2& s, int page, const char* name) {
    // Searches the whole page for the name. A missing control fails the test without aborting it,
    // and the null it returns would then be dereferenced by the caller.
    T* control = s.Page(page)->findChild<T*>(name);
    EXPECT_NE(control, nullptr) << name;
    return control;
  }

  // Enter closes the sheet only from OK, as EnterClosesOnlyFromOk shows, so OK is focused first.
  static void PressOk(sheet2& s) {
    s.ok_button()->setFocus();
    QTest::keyClick(s.ok_button(), Qt::Key_Return);
  }

  UiProgram program;
  PaintingMaskWindow masks;
  ActionSheetStandIn actions;
  CameraSheet sheet{masks, actions};
  std::shared_ptr<QZ_IPcamera> camera;
};

TEST_F(CameraSheetTest, NumberFieldsFollowTheirPagesRules) {
  struct Case {
    int page;
    const char* control;
    const char* text;
    std::function<int64_t(const QZ_IPcamera&)> field;
    int64_t stored;
  };
  // Each case opens the sheet afresh on the same camera and types into one field. The rules shown:
  // a minus sign is dropped (-15 gives 15), trailing or leading text is ignored (" 3 times" gives
  // 3), no digits give 0, the threshold is capped at 100, the failure count has a floor of 1, and
  // quality takes 150 as typed.
  const Case cases[] = {
      {CameraSheet::kGeneral, "id1004", "-15",
       [](auto& c) { return c.settings().preview_interval_s; }, 15},
      // Beyond 16 bits the interval is held at the largest, never wrapped to a negative one.
      {CameraSheet::kGeneral, "id1004", "40000",
       [](auto& c) { return c.settings().preview_interval_s; }, 32767},
      {CameraSheet::kGeneral, "id1138", "0",
       [](auto& c) { return c.settings().max_failed_fetches; }, 1},
      {CameraSheet::kGeneral, "id1138", "-4",
       [](auto& c) { return c.settings().max_failed_fetches; }, 1},
      {CameraSheet::kVideoWindow, "id1007", "-640x",
       [](auto& c) { return c.settings().window_width; }, 640},
      {CameraSheet::kMotionDetection, "id1014", "250",
       [](auto& c) { return c.settings().difference_threshold; }, 100},
      {CameraSheet::kMotionDetection, "id1014", "-30",
       [](auto& c) { return c.settings().difference_threshold; }, 30},
      {CameraSheet::kMotionDetection, "id1021", "-7",
       [](auto& c) { return c.settings().detection_interval_s; }, 7},
      {CameraSheet::kMotionDetection, "id1017", "abc",
       [](auto& c) { return c.settings().pixel_threshold_24; }, 0},
      {CameraSheet::kMotionDetection, "id1127", "abc",
       [](auto& c) { return c.settings().consecutive_required; }, 0},
      {CameraSheet::kMotionDetection, "id1127", " 3 times",
       [](auto& c) { return c.settings().consecutive_required; }, 3},
      {CameraSheet::kCapture, "id1075", "150", [](auto& c) { return c.settings().capture_quality; },
       150},
      {CameraSheet::kRecord, "id1140", "25 fps", [](auto& c) { return c.settings().video_fps; },
       25},
  };
  for (const Case& c : cases) {
    // Labels any failure with the control name and the text typed into it.
    SCOPED_TRACE(std::string(c.control) + " = \"" + c.text + "\"");
    const bool ok = Run(c.page, [&](sheet2& s) {
      Control<QLineEdit>(s, c.page, c.control)->setText(c.text);
      PressOk(s);
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(c.field(*camera), c.stored);
  }
}

TEST_F(CameraSheetTest, MorePageStoresOwnFieldsAndSaysWhereEventsGo) {
  // The program-wide keep days feed the eventsWhere label, which must then mention 30 days.
  program.app->program().settings.events_keep_days = 30;
  QString where;
  EXPECT_TRUE(Run(CameraSheet::kMore, [&](sheet2& s) {
    where = Control<QLabel>(s, CameraSheet::kMore, "eventsWhere")->text();
    Control<QCheckBox>(s, CameraSheet::kMore, "markMotion")->setChecked(true);
    Control<QCheckBox>(s, CameraSheet::kMore, "notifyOutbox")->setChecked(true);
    PressOk(s);
  }));
  EXPECT_TRUE(camera->settings().mark_motion);
  EXPECT_TRUE(camera->settings().outbox);
  EXPECT_TRUE(where.contains("30 days")) << where.toStdString();

  // Cancel after leaving the page keeps what was stored on leaving, as on every page.
  bool outbox_shown = false;
  // The second run first checks that the stored outbox flag comes back into its box. It then
  // unchecks markMotion and leaves the page before rejecting, so the false is stored despite the
  // Cancel.
  EXPECT_FALSE(Run(CameraSheet::kMore, [&](sheet2& s) {
    outbox_shown = Control<QCheckBox>(s, CameraSheet::kMore, "notifyOutbox")->isChecked();
    Control<QCheckBox>(s, CameraSheet::kMore, "markMotion")->setChecked(false);
    s.SetActivePage(CameraSheet::kGeneral);
    s.reject();
  }));
  EXPECT_FALSE(camera->settings().mark_motion);
  EXPECT_TRUE(outbox_shown);
}

// Retention's limits of the camera, with what its files take now as the worker last counted.
TEST_F(CameraSheetTest, MorePageStoresRetentionLimitsAndShowsTheFilesNow) {
  // Only FiguresOf matters here: it answers only for camera id 41, with 12 files and 3 MiB, which
  // the page shows as "12 files, 3.0 MB".
  class CountedRetention : public Retention {
   public:
    void SetLimits(RetentionLimits) override {}
    void CheckNow() override {}
    std::vector<RetentionMessage> TakeMessages() override { return {}; }
    bool DiskLow() override { return false; }
    bool FiguresOf(uint32_t camera_id, RetentionFigures& figures) override {
      if (camera_id != 41) return false;
      figures = {12, 3 * 1024 * 1024};
      return true;
    }
  } retention;
  // The retention object is a local of this test, so the service pointer is cleared again after
  // the run.
  program.app->program().services.retention = &retention;
  // own_id must match the 41 that CountedRetention answers for; keep_mb 700 must come back
  // unchanged after OK.
  camera->EditSettings([&](CameraSettings& s) {
    s.own_id = 41;
    s.keep_mb = 700;
  });
  QString files, shown_mb;
  EXPECT_TRUE(Run(CameraSheet::kMore, [&](sheet2& s) {
    files = Control<QLabel>(s, CameraSheet::kMore, "keepFilesNow")->text();
    // The spin box text includes its unit, hence the expected "700 MB".
    shown_mb = Control<QSpinBox>(s, CameraSheet::kMore, "keepMb")->text();
    Control<QDoubleSpinBox>(s, CameraSheet::kMore, "keepDays")->setValue(0.5);
    PressOk(s);
  }));
  program.app->program().services.retention = nullptr;
  EXPECT_EQ(files, "12 files, 3.0 MB");
  EXPECT_EQ(shown_mb, "700 MB");
  EXPECT_DOUBLE_EQ(camera->settings().keep_days, 0.5);
  EXPECT_EQ(camera->settings().keep_mb, 700);
}

// The false-alarm section: typed values beyond a field's range are held at its end, the live
// figures show the camera's last test, and showing them asks the camera to keep them.
TEST_F(CameraSheetTest, MorePageGuardsClampTypedValuesAndShowTheLastTest) {
  {
    // last_figures are written under the picture lock, because the sheet reads them as the
    // camera's last test.
    MutexLock guard(camera->picture_lock());
    camera->last_figures = {12.5f, 4.0f, 60.0f};
  }
  // With the lightswitch at 50 %, the 60 % of changed cells counts as a light change in the label
  // read below.
  camera->EditSettings([&](CameraSettings& s) { s.lightswitch_percent = 50; });
  QString difference, counted, cells;
  EXPECT_TRUE(Run(CameraSheet::kMore, [&](sheet2& s) {
    difference = Control<QLabel>(s, CameraSheet::kMore, "lastDifference")->text();
    counted = Control<QLabel>(s, CameraSheet::kMore, "countedDifference")->text();
    cells = Control<QLabel>(s, CameraSheet::kMore, "changedCells")->text();
    const struct {
      const char* name;
      const char* typed;
    } fields[] = {{"lightswitchPercent", "150"},
                  {"lightswitchSkip", "5"},
                  {"maxDifferencePercent", "-5"},
                  {"despeckle", "7"}};
    for (const auto& f : fields) {
      // Selecting the contents and typing key by key sends the text through the spin box's own
      // range. The stored values show the ends: 150 becomes 100, -5 becomes 0, and despeckle 7
      // becomes 3.
      auto* box = Control<QSpinBox>(s, CameraSheet::kMore, f.name);
      box->setFocus();
      box->selectAll();
      QTest::keyClicks(box, f.typed);
    }
    Control<QCheckBox>(s, CameraSheet::kMore, "largestBlobOnly")->setChecked(true);
    PressOk(s);
  }));
  EXPECT_EQ(camera->settings().lightswitch_percent, 100);
  EXPECT_EQ(camera->settings().lightswitch_skip, 5);
  EXPECT_EQ(camera->settings().max_difference_percent, 0);
  EXPECT_EQ(camera->settings().despeckle, 3);
  EXPECT_TRUE(camera->settings().largest_blob_only);
  EXPECT_TRUE(difference.startsWith("12.5 %")) << difference.toStdString();
  EXPECT_TRUE(counted.startsWith("4.0 %")) << counted.toStdString();
  EXPECT_EQ(cells.toStdString(), "60.0 %: a light change");
  MutexLock guard(camera->picture_lock());
  // figures_asked is read under the same lock that guards the figures.
  EXPECT_TRUE(camera->figures_asked);
}

// The health section: typed limits and the program are stored; the figure says whether the
// camera is watched and, once the failure limit stopped it, since when it is lost.
TEST_F(CameraSheetTest, MorePageHealthStoresItsFieldsAndShowsTheStateNow) {
  QString before;
  EXPECT_TRUE(Run(CameraSheet::kMore, [&](sheet2& s) {
    // Health alerts are off at this point, so the label reads "not watched".
    before = Control<QLabel>(s, CameraSheet::kMore, "healthNow")->text();
    Control<QCheckBox>(s, CameraSheet::kMore, "healthAlerts")->setChecked(true);
    const struct {
      const char* name;
      const char* typed;
    } fields[] = {{"lostAfterFailures", "5"},
                  {"lostAfterSeconds", "120"},
                  {"backAfterSeconds", "30"},
                  {"frozenAfterPictures", "4"},
                  {"lostRemindHours", "2"}};
    for (const auto& f : fields) {
      auto* box = Control<QSpinBox>(s, CameraSheet::kMore, f.name);
      box->setFocus();
      box->selectAll();
      QTest::keyClicks(box, f.typed);
    }
    Control<QLineEdit>(s, CameraSheet::kMore, "healthProgram")->setText("/usr/local/bin/alert");
    PressOk(s);
  }));
  EXPECT_EQ(before, "not watched");
  EXPECT_TRUE(camera->settings().health_alerts);
  EXPECT_EQ(camera->settings().lost_after_failures, 5);
  EXPECT_EQ(camera->settings().lost_after_s, 120);
  EXPECT_EQ(camera->settings().back_after_s, 30);
  EXPECT_EQ(camera->settings().frozen_after_pictures, 4);
  EXPECT_EQ(camera->settings().lost_remind_h, 2);
  EXPECT_EQ(camera->settings().health_program, "/usr/local/bin/alert");

  // Marks the camera as stopped by its failure limit, which the next run shows as "lost since"
  // followed by a time.
  camera->OnStoppedByFailureLimit();
  QString lost;
  EXPECT_TRUE(Run(CameraSheet::kMore, [&](sheet2& s) {
    lost = Control<QLabel>(s, CameraSheet::kMore, "healthNow")->text();
    // Switching alerts off here is stored; the program then forgets the outage.
    Control<QCheckBox>(s, CameraSheet::kMore, "healthAlerts")->setChecked(false);
    PressOk(s);
  }));
  EXPECT_TRUE(lost.startsWith("lost since ")) << lost.toStdString();
  EXPECT_FALSE(camera->settings().health_alerts);
  // The second run does not touch this field, so 5 proves the stored value was loaded into the
  // page and stored again.
  EXPECT_EQ(camera->settings().lost_after_failures, 5);
}

TEST_F(CameraSheetTest, MorePageKeepsPicturesBeforeAndSaysWhatTheyCost) {
  {
    MutexLock guard(camera->picture_lock());
    // The size of the last picture is the basis of the memory estimate: 19 kept plus the newest is
    // 20 × 60 KB = 1200 KB, shown as about 1.2 MB.
    camera->fetch_length = 60 * 1024;  // the last picture the camera sent
  }
  QString before, after, shown_at_most;
  EXPECT_TRUE(Run(CameraSheet::kMore, [&](sheet2& s) {
    QSpinBox* keep = Control<QSpinBox>(s, CameraSheet::kMore, "prePictures");
    before = Control<QLabel>(s, CameraSheet::kMore, "prePicturesMemory")->text();
    keep->setValue(19);
    after = Control<QLabel>(s, CameraSheet::kMore, "prePicturesMemory")->text();
    // 500 is above the box's maximum, so its value becomes 30, the largest number of pictures that
    // can be kept.
    keep->setValue(500);
    shown_at_most = QString::number(keep->value());
    keep->setValue(19);
    Control<QCheckBox>(s, CameraSheet::kMore, "prePicturesSave")->setChecked(true);
    Control<QCheckBox>(s, CameraSheet::kMore, "prePicturesMail")->setChecked(true);
    Control<QSpinBox>(s, CameraSheet::kMore, "postPictures")->setValue(4);
    PressOk(s);
  }));
  EXPECT_EQ(camera->settings().pre_pictures, 19);
  EXPECT_TRUE(camera->settings().pre_pictures_save);
  EXPECT_TRUE(camera->settings().pre_pictures_mail);
  EXPECT_EQ(camera->settings().post_pictures, 4);
  // The label is read before any value is set, and it starts with "nothing".
  EXPECT_TRUE(before.startsWith("nothing")) << before.toStdString();
  // 19 kept and the newest, 60 KB each.
  EXPECT_EQ(after, "about 1.2 MB (19 pictures and the newest, about 60 KB each)");
  EXPECT_EQ(shown_at_most, "30");
}

TEST_F(CameraSheetTest, EnterClosesOnlyFromOk) {
  bool open_after_enter_in_edit = false;
  const bool ok = Run(CameraSheet::kGeneral, [&](sheet2& s) {
    QLineEdit* address = Control<QLineEdit>(s, CameraSheet::kGeneral, "id1001");
    address->setText("http://127.0.0.1:9/typed.jpg");
    address->setFocus();
    // Enter in the address field must leave the sheet open, which is checked through isVisible
    // before OK is pressed.
    QTest::keyClick(address, Qt::Key_Return);
    open_after_enter_in_edit = s.isVisible();
    PressOk(s);
  });
  EXPECT_TRUE(open_after_enter_in_edit);
  EXPECT_TRUE(ok);
  EXPECT_EQ(camera->settings().camera_url, "http://127.0.0.1:9/typed.jpg");
}

TEST_F(CameraSheetTest, CancelKeepsPagesAlreadyLeftOnly) {
  // Typed on General, then another page: General was stored when it was left.
  EXPECT_FALSE(Run(CameraSheet::kGeneral, [&](sheet2& s) {
    // Only the URL is typed; the picture name and the JPEG flag are both derived from its last
    // part, a.bmp.
    Control<QLineEdit>(s, CameraSheet::kGeneral, "id1001")->setText("http://127.0.0.1:9/a.bmp");
    s.SetActivePage(CameraSheet::kVideoWindow);
    Control<QLineEdit>(s, CameraSheet::kVideoWindow, "id1007")->setText("999");
    s.reject();
  }));
  EXPECT_EQ(camera->settings().camera_url, "http://127.0.0.1:9/a.bmp");
  EXPECT_EQ(camera->settings().picture_name, "a.bmp");
  EXPECT_FALSE(camera->picture_is_jpeg);
  EXPECT_EQ(camera->settings().window_width, 320);  // the page in front at Cancel stores nothing

  // A new run reads the camera again, "http://" standing for no address.
  camera->EditSettings([](CameraSettings& s) { s.camera_url.clear(); });
  QString shown;
  Run(CameraSheet::kGeneral,
      [&](sheet2& s) { shown = Control<QLineEdit>(s, CameraSheet::kGeneral, "id1001")->text(); });
  EXPECT_EQ(shown, "http://");
}

TEST_F(CameraSheetTest, GeneralStartsAndStopsPreviewWhenLeft) {
  // The host is taken before the sheet runs and is checked afterwards, so it is the same object
  // the sheet shows and hides.
  auto* host = program.fakes.HostOf(*camera);
  ASSERT_NE(host, nullptr);
  Run(CameraSheet::kGeneral, [&](sheet2& s) {
    // Checking id1003 and leaving with OK starts the preview; the id1006 radio enables the name
    // field, so the title becomes Garden.
    Control<QCheckBox>(s, CameraSheet::kGeneral, "id1003")->setChecked(true);
    Control<QRadioButton>(s, CameraSheet::kGeneral, "id1006")->click();
    Control<QLineEdit>(s, CameraSheet::kGeneral, "id1008")->setText("Garden");
    PressOk(s);
  });
  EXPECT_TRUE(camera->settings().preview_active);
  EXPECT_EQ(camera->state, kStatePreview);
  EXPECT_FALSE(host->hidden);
  EXPECT_EQ(host->title, "Garden");
  // Placed at a third of the desktop.
  EXPECT_GT(host->rect.x, 0);
  EXPECT_GT(host->rect.y, 0);

  Run(CameraSheet::kGeneral, [&](sheet2& s) {
    // Unchecking id1003 stops the preview again and hides the host window.
    Control<QCheckBox>(s, CameraSheet::kGeneral, "id1003")->setChecked(false);
    PressOk(s);
  });
  EXPECT_FALSE(camera->settings().preview_active);
  EXPECT_TRUE(host->hidden);
}

TEST_F(CameraSheetTest, NameEditFollowsTheNameRadios) {
  Run(CameraSheet::kGeneral, [&](sheet2& s) {
    // The name field starts disabled; id1006 enables it and id1005 disables it again.
    QLineEdit* name = Control<QLineEdit>(s, CameraSheet::kGeneral, "id1008");
    EXPECT_FALSE(name->isEnabled());
    Control<QRadioButton>(s, CameraSheet::kGeneral, "id1006")->click();
    EXPECT_TRUE(name->isEnabled());
    Control<QRadioButton>(s, CameraSheet::kGeneral, "id1005")->click();
    EXPECT_FALSE(name->isEnabled());
  });
}

TEST_F(CameraSheetTest, FailureCounterResetWhenTheLimitIsSwitchedOff) {
  // Two failures are counted with the limit on; switching the limit off with id1137 must also zero
  // that counter.
  camera->EditSettings([&](CameraSettings& s) { s.stop_preview_on_failures = true; });
  camera->failed_fetches = 2;
  Run(CameraSheet::kGeneral, [&](sheet2& s) {
    Control<QCheckBox>(s, CameraSheet::kGeneral, "id1137")->setChecked(false);
    PressOk(s);
  });
  EXPECT_FALSE(camera->settings().stop_preview_on_failures);
  EXPECT_EQ(camera->failed_fetches, 0u);
}

TEST_F(CameraSheetTest, VideoWindowShowsAndHidesOnNeverShowChange) {
  auto* host = program.fakes.HostOf(*camera);
  host->hidden = false;
  Run(CameraSheet::kVideoWindow, [&](sheet2& s) {
    // Checking id1002 hides the window. The height is typed as -150 and stored as 150 plus the
    // caption's height, while the width of 200 is stored as typed.
    Control<QCheckBox>(s, CameraSheet::kVideoWindow, "id1002")->setChecked(true);
    Control<QRadioButton>(s, CameraSheet::kVideoWindow, "id1006")->click();
    Control<QLineEdit>(s, CameraSheet::kVideoWindow, "id1007")->setText("200");
    Control<QLineEdit>(s, CameraSheet::kVideoWindow, "id1008")->setText("-150");
    Control<QRadioButton>(s, CameraSheet::kVideoWindow, "id1011")->click();
    PressOk(s);
  });
  EXPECT_TRUE(host->hidden);
  EXPECT_EQ(camera->settings().display_format, PictureFormat::kGrey4);  // third radio
  EXPECT_EQ(host->rect.width, 200);
  EXPECT_EQ(host->rect.height, 150 + host->CaptionHeight());

  // Unchecking id1002 must show the window exactly once more, counted through shows.
  const int shows = host->shows;
  Run(CameraSheet::kVideoWindow, [&](sheet2& s) {
    Control<QCheckBox>(s, CameraSheet::kVideoWindow, "id1002")->setChecked(false);
    PressOk(s);
  });
  EXPECT_EQ(host->shows, shows + 1);
  EXPECT_FALSE(host->hidden);
}

TEST_F(CameraSheetTest, FormatRadiosMapToColourCodes) {
  // Radio position -> colour code, both ways, on the video and the comparison format.
  const std::pair<const char*, PictureFormat> radios[] = {{"id1009", PictureFormat::kColour24},
                                                          {"id1010", PictureFormat::kGrey8},
                                                          {"id1011", PictureFormat::kGrey4},
                                                          {"id1012", PictureFormat::kGrey1}};
  for (const auto& [radio, code] : radios) {
    SCOPED_TRACE(radio);
    // First run writes both formats, the second reopens the sheet to check that each stored code
    // selects its radio again.
    Run(CameraSheet::kVideoWindow, [&](sheet2& s) {
      Control<QRadioButton>(s, CameraSheet::kVideoWindow, radio)->click();
      s.SetActivePage(CameraSheet::kMotionDetection);
      Control<QRadioButton>(s, CameraSheet::kMotionDetection, radio)->click();
      PressOk(s);
    });
    EXPECT_EQ(camera->settings().display_format, code);
    EXPECT_EQ(camera->settings().test_format, code);
    bool loaded_video = false, loaded_test = false;
    Run(CameraSheet::kVideoWindow, [&](sheet2& s) {
      loaded_video = Control<QRadioButton>(s, CameraSheet::kVideoWindow, radio)->isChecked();
      s.SetActivePage(CameraSheet::kMotionDetection);
      loaded_test = Control<QRadioButton>(s, CameraSheet::kMotionDetection, radio)->isChecked();
    });
    EXPECT_TRUE(loaded_video);
    EXPECT_TRUE(loaded_test);
  }
}

TEST_F(CameraSheetTest, DifferenceDisplayOnlyWhileComparingInTheVideoFormat) {
  camera->EditSettings([&](CameraSettings& s) {
    s.display_format = PictureFormat::kColour24;
    s.test_format = PictureFormat::kColour24;
    s.show_difference = true;
    s.difference_no_flicker = true;
  });
  // The difference display is offered only while the test format equals the display format, and
  // its dependants are enabled only while it is checked.
  Run(CameraSheet::kMotionDetection, [&](sheet2& s) {
    const int page = CameraSheet::kMotionDetection;
    auto* show = Control<QCheckBox>(s, page, "id1072");
    auto* flicker = Control<QCheckBox>(s, page, "id1073");
    auto* colour = Control<QPushButton>(s, page, "id1074");
    auto* swatch = Control<QLabel>(s, page, "id1027");
    EXPECT_TRUE(show->isEnabled() && show->isChecked());
    EXPECT_TRUE(flicker->isEnabled() && colour->isEnabled() && swatch->isEnabled());

    // The radio stores the test format at once, which unchecks and disables the difference
    // controls while the sheet is still open.
    Control<QRadioButton>(s, page, "id1010")->click();  // 8 bit under a 24-bit video
    EXPECT_EQ(camera->settings().test_format,
              PictureFormat::kGrey8);  // the click stores the format at once
    EXPECT_FALSE(show->isChecked());
    EXPECT_FALSE(show->isEnabled() || flicker->isEnabled() || colour->isEnabled() ||
                 swatch->isEnabled());

    Control<QRadioButton>(s, page, "id1009")->click();  // back to the video's format
    EXPECT_TRUE(show->isEnabled());
    EXPECT_FALSE(flicker->isEnabled() || colour->isEnabled());  // unchecked: dependants off
    show->click();
    EXPECT_TRUE(flicker->isEnabled() && colour->isEnabled() && swatch->isEnabled());
    // Leaving on 4 bit under a 24-bit video stores show_difference as false.
    Control<QRadioButton>(s, page, "id1011")->click();
    PressOk(s);
  });
  EXPECT_EQ(camera->settings().test_format, PictureFormat::kGrey4);
  EXPECT_FALSE(camera->settings().show_difference);

  // Formats set apart elsewhere: the difference display goes off after the sheet, even on Cancel.
  camera->EditSettings([&](CameraSettings& s) {
    s.display_format = PictureFormat::kGrey8;
    s.test_format = PictureFormat::kColour24;
    s.show_difference = true;
  });
  // The display and test formats now differ, so even a Cancel from General turns the difference
  // display off.
  EXPECT_FALSE(Run(CameraSheet::kGeneral, [](sheet2& s) { s.reject(); }));
  EXPECT_FALSE(camera->settings().show_difference);
}

TEST_F(CameraSheetTest, ColourButtonDisabledWhileItsDialogIsOpen) {
  camera->EditSettings([&](CameraSettings& s) { s.show_difference = true; });
  bool disabled_while_open = false;
  Run(CameraSheet::kMotionDetection, [&](sheet2& s) {
    auto* button = Control<QPushButton>(s, CameraSheet::kMotionDetection, "id1074");
    // A second WhenModal, queued inside the sheet's script, answers the colour dialog that the
    // button opens.
    WhenModal([&](QWidget& dialog) {
      disabled_while_open = !button->isEnabled();
      auto* colours = qobject_cast<QColorDialog*>(&dialog);
      ASSERT_NE(colours, nullptr);
      colours->setCurrentColor(QColor(0x12, 0x34, 0x56));
      colours->accept();
    });
    button->click();
    EXPECT_TRUE(button->isEnabled());
    PressOk(s);
  });
  EXPECT_TRUE(disabled_while_open);
  // The colour (0x12, 0x34, 0x56) is stored with red in the low byte, giving 0x563412.
  EXPECT_EQ(camera->settings().difference_colour, 0x563412u);  // red in the low byte
}

TEST_F(CameraSheetTest, TextOutputFormatsBecomeTheProgramsFormats) {
  // Both program-wide formats start at 0, so a 1 afterwards shows the page copied its choices to
  // the program.
  ProgramState& state = program.app->program();
  state.date_format = 0;
  state.time_format = 0;
  Run(CameraSheet::kTextOutput, [&](sheet2& s) {
    const int page = CameraSheet::kTextOutput;
    Control<QComboBox>(s, page, "id1034")->setCurrentIndex(1);  // 24H
    Control<QComboBox>(s, page, "id1035")->setCurrentIndex(1);  // YYYY/MM/DD
    Control<QComboBox>(s, page, "id1033")->setCurrentIndex(5);
    auto* text_position = Control<QComboBox>(s, page, "id1031");
    // The text position box is editable; Enter after typing must not add "middle" as a seventh
    // entry, so the index stays 2.
    text_position->setCurrentIndex(2);
    text_position->lineEdit()->setText("middle");
    QTest::keyClick(text_position->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(text_position->count(), 6);  // typed text is no new position
    Control<QCheckBox>(s, page, "id1029")->setChecked(true);
    Control<QLineEdit>(s, page, "id1026")->setText("Gate");
    PressOk(s);
  });
  EXPECT_EQ(state.time_format, 1);
  EXPECT_EQ(state.date_format, 1);
  EXPECT_EQ(camera->settings().overlay_time_format, 1);
  EXPECT_EQ(camera->settings().overlay_date_format, 1);
  EXPECT_EQ(camera->settings().overlay_date_position, 5);
  EXPECT_EQ(camera->settings().overlay_text_position, 2);
  EXPECT_TRUE(camera->settings().overlay_show_date);
  EXPECT_EQ(camera->settings().overlay_user_text, "Gate");
}

TEST_F(CameraSheetTest, SampleTextPaintedInTheChosenColours) {
  // Pixels of exactly one colour inside the sample's frame.
  auto count = [](QWidget& page, const QColor& colour) {
    // Grabs the page as an image and counts pixels of exactly that colour within the geometry of
    // the id1040 widget.
    const QImage image = page.grab().toImage();
    const QRect frame = page.findChild<QWidget*>("id1040")->geometry();
    int found = 0;
    for (int y = frame.top(); y <= frame.bottom(); ++y) {
      for (int x = frame.left(); x <= frame.right(); ++x) {
        found += image.pixelColor(x, y).rgb() == colour.rgb();
      }
    }
    return found;
  };
  // Red is chosen for the text and blue for the back; each is stored with red in the low byte, 250
  // becoming 0x0000FA and 0xFA0000.
  const QColor text(250, 0, 0), back(0, 0, 250);
  auto choose = [](QPushButton* button, const QColor& colour) {
    WhenModal([colour](QWidget& dialog) {
      auto* colours = qobject_cast<QColorDialog*>(&dialog);
      ASSERT_NE(colours, nullptr);
      colours->setCurrentColor(colour);
      colours->accept();
    });
    button->click();
  };
  int text_pixels = 0, back_pixels = 0, back_pixels_transparent = 0, text_pixels_transparent = 0;
  Run(CameraSheet::kTextOutput, [&](sheet2& s) {
    const int page = CameraSheet::kTextOutput;
    choose(Control<QPushButton>(s, page, "id1036"), text);
    choose(Control<QPushButton>(s, page, "id1037"), back);
    text_pixels = count(*s.Page(page), text);
    back_pixels = count(*s.Page(page), back);
    // With the id1039 box checked the sample loses its blue box but keeps its red letters.
    Control<QCheckBox>(s, page, "id1039")->click();
    text_pixels_transparent = count(*s.Page(page), text);
    back_pixels_transparent = count(*s.Page(page), back);
    PressOk(s);
  });
  EXPECT_GT(text_pixels, 20);
  EXPECT_GT(back_pixels, text_pixels);  // a box behind the letters
  EXPECT_GT(text_pixels_transparent, 20);
  EXPECT_EQ(back_pixels_transparent, 0);
  EXPECT_EQ(camera->settings().overlay_text_colour, 0x0000FAu);
  EXPECT_EQ(camera->settings().overlay_back_colour, 0xFA0000u);
  EXPECT_TRUE(camera->settings().overlay_transparent);
}

TEST_F(CameraSheetTest, ExamplePathIsTheCamerasOwnName) {
  // Each click stores the page and shows the name the camera itself would use.
  struct Case {
    int page;
    const char* label;
    std::function<std::string(QZ_IPcamera&)> name;
  };
  // Each page's example path must equal what ManualPictureName or ManualVideoName gives for the
  // camera after the sheet closes.
  const Case cases[] = {
      {CameraSheet::kCapture, "picture", [](QZ_IPcamera& c) { return ManualPictureName(c); }},
      {CameraSheet::kRecord, "video", [](QZ_IPcamera& c) { return ManualVideoName(c); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    QString shown_default, shown_after_clicks;
    Run(c.page, [&](sheet2& s) {
      auto* path = Control<QLabel>(s, c.page, "id1076");
      // Read before any change; a camera with no folder shows a path under the program folder.
      shown_default = path->text();
      Control<QLineEdit>(s, c.page, "id1077")->setText("Garden Gate");
      Control<QRadioButton>(s, c.page, "id1014")->click();
      Control<QCheckBox>(s, c.page, "id1078")->click();
      Control<QCheckBox>(s, c.page, "id1080")->click();
      shown_after_clicks = path->text();
    });
    EXPECT_EQ(shown_after_clicks.toStdString(), c.name(*camera));
    // An empty folder became the program folder.
    EXPECT_TRUE(
        shown_default.startsWith(QString::fromStdString(program.app->program().program_folder)))
        << shown_default.toStdString();
    EXPECT_NE(shown_after_clicks, shown_default);
  }
}

TEST_F(CameraSheetTest, MaskLaunchPreparesAndWritesTheMask) {
  auto button = [&](sheet2& s) {
    return Control<QPushButton>(s, CameraSheet::kMotionDetection, "id1016");
  };
  // Before the first picture: the message, and nothing else.
  Run(CameraSheet::kMotionDetection, [&](sheet2& s) { button(s)->click(); });
  ASSERT_EQ(program.fakes.prompter.asked.size(), 1u);
  EXPECT_EQ(program.fakes.prompter.asked[0],
            "Can't select the mask area !|You can't select the mask area before you have "
            "received a camera picture !");
  EXPECT_EQ(masks.launches, 0);
  EXPECT_FALSE(camera->HasMask());

  // Gives the camera a blank 24-bit picture of the given size, so the mask is sized to it.
  auto give_picture = [&](int width, int height) {
    MutexLock guard(camera->picture_lock());
    camera->picture_current.Edit().width = width;
    camera->picture_current.Edit().height = height;
    camera->picture_current.Edit().bits = 24;
    camera->picture_current.Edit().pixels.assign(static_cast<size_t>(width) * height * 3, 0);
  };
  auto mask_path = [&] {
    return ResolveInProgramFolder(program.app->program(), camera->settings().mask_file);
  };

  // First picture: a new, cleared mask of its size, in a file named after camera and time.
  give_picture(8, 6);
  Run(CameraSheet::kMotionDetection, [&](sheet2& s) { button(s)->click(); });
  EXPECT_EQ(masks.launches, 1);
  EXPECT_EQ(masks.seen_width, 8);
  EXPECT_EQ(masks.seen_height, 6);
  EXPECT_EQ(masks.seen_cells_set, 0);
  // The fake clock makes the expected file name exact: camera id and local hour, minute and
  // second.
  const CalendarTime now = program.fakes.clock.LocalNow();
  char expected_name[64];
  std::snprintf(expected_name, sizeof expected_name, "mask_id%d_%02d-%02d-%02d.bin",
                camera->camera_id, now.hour, now.minute, now.second);
  EXPECT_EQ(camera->settings().mask_file, expected_name);
  const std::string first_file = mask_path();
  ASSERT_TRUE(std::filesystem::exists(first_file));
  // An 8 × 6 mask is 48 cells of one byte each, plus 8 more bytes: 56 bytes in all.
  EXPECT_EQ(std::filesystem::file_size(first_file), 8u + 8 * 6);

  // Same size again: the painted mask comes back from its file.
  Run(CameraSheet::kMotionDetection, [&](sheet2& s) { button(s)->click(); });
  EXPECT_EQ(masks.launches, 2);
  // The cell painted on the first launch is read back, so the mask came from its file and was not
  // cleared.
  EXPECT_EQ(masks.seen_cells_set, 1);
  EXPECT_EQ(mask_path(), first_file);

  // Another picture size: the old file goes, a new cleared mask comes.
  program.fakes.clock.AdvanceMs(2000);
  give_picture(4, 4);
  Run(CameraSheet::kMotionDetection, [&](sheet2& s) { button(s)->click(); });
  EXPECT_EQ(masks.seen_width, 4);
  EXPECT_EQ(masks.seen_cells_set, 0);
  EXPECT_NE(mask_path(), first_file);
  EXPECT_FALSE(std::filesystem::exists(first_file));
  EXPECT_TRUE(std::filesystem::exists(mask_path()));
  // A size change prompts nothing; only the first message is still recorded.
  EXPECT_EQ(program.fakes.prompter.asked.size(), 1u);

  // A mask that cannot be written is said, not left for detection to find missing; what is in
  // the way stays.
  program.fakes.clock.AdvanceMs(2000);
  give_picture(5, 5);
  // A directory created at the mask's path while the window is open makes writing the file fail.
  masks.while_open = [&](QZ_IPcamera&) { std::filesystem::create_directory(mask_path()); };
  Run(CameraSheet::kMotionDetection, [&](sheet2& s) { button(s)->click(); });
  ASSERT_EQ(program.fakes.prompter.asked.size(), 2u);
  // The message must begin with the fixed text, the mask path and a colon; the rest is not
  // checked.
  EXPECT_EQ(program.fakes.prompter.asked[1].rfind("Can't save the mask !|The mask could not be "
                                                  "saved (" +
                                                      mask_path() + ": ",
                                                  0),
            0u)
      << program.fakes.prompter.asked[1];
  EXPECT_TRUE(std::filesystem::is_directory(mask_path()));
}

TEST_F(CameraSheetTest, TakeAPictureStoresThePageAndWritesUnderTheShownName) {
  {
    MutexLock guard(camera->picture_lock());
    camera->picture_current.Edit().width = 16;
    camera->picture_current.Edit().height = 8;
    camera->picture_current.Edit().bits = 24;
    camera->picture_current.Edit().pixels.assign(16 * 8 * 3, 200);
  }
  QString shown;
  Run(CameraSheet::kCapture, [&](sheet2& s) {
    // The id1009 radio selects 24-bit BMP, so the name the page shows ends in .bmp.
    Control<QRadioButton>(s, CameraSheet::kCapture, "id1009")->click();  // BMP, 24 bits
    Control<QLineEdit>(s, CameraSheet::kCapture, "id1077")->setText("porch");
    Control<QRadioButton>(s, CameraSheet::kCapture, "id1014")->click();
    // The id1081 button stores the page and writes the picture; the file must exist under the path
    // then shown.
    Control<QPushButton>(s, CameraSheet::kCapture, "id1081")->click();
    shown = Control<QLabel>(s, CameraSheet::kCapture, "id1076")->text();
  });
  EXPECT_EQ(camera->settings().capture_format, CaptureFormat::kBmp24);
  EXPECT_TRUE(shown.endsWith("porch.bmp")) << shown.toStdString();
  EXPECT_TRUE(std::filesystem::exists(shown.toStdString()));
}

TEST_F(CameraSheetTest, CodecButtonAsksThroughTheCodecChooserAndKeepsTheChoice) {
  // The fake chooser is asked once, and its answer is kept as the program's codec with
  // codec_chosen set.
  program.fakes.codec_chooser.answer = CodecChoice{VideoCodec::kUncompressed, 100};
  Run(CameraSheet::kRecord,
      [&](sheet2& s) { Control<QPushButton>(s, CameraSheet::kRecord, "id1131")->click(); });
  EXPECT_EQ(program.fakes.codec_chooser.asked, 1);
  const ProgramState& state = program.app->program();
  EXPECT_TRUE(state.settings.codec_chosen);
  EXPECT_EQ(state.codec_choice.codec, VideoCodec::kUncompressed);
}

TEST_F(CameraSheetTest, CancelledCodecChoiceLeavesARunningRecordingGoing) {
  {
    MutexLock guard(camera->picture_lock());
    camera->picture_current.Edit().width = 16;
    camera->picture_current.Edit().height = 8;
    camera->picture_current.Edit().bits = 24;
    camera->picture_current.Edit().pixels.assign(16 * 8 * 3, 90);
  }
  // Starting the recording asks the chooser once; a refused second ask from the button must not
  // stop the recorder.
  ASSERT_TRUE(StartRecording(*camera));
  program.fakes.codec_chooser.confirm = false;
  Run(CameraSheet::kRecord,
      [&](sheet2& s) { Control<QPushButton>(s, CameraSheet::kRecord, "id1131")->click(); });
  EXPECT_EQ(program.fakes.codec_chooser.asked, 2);  // the first frame asked, then the button
  EXPECT_TRUE(camera->recorder->IsUsable());
  // Recording one more frame proves that the recorder still works after the cancelled choice.
  RecordNextFrame(*camera);
  EXPECT_TRUE(IsRecording(*camera));
  StopRecording(*camera);
}

TEST_F(CameraSheetTest, FolderButtonsTakeTheChosenFolder) {
  struct Case {
    int page;
    // A member pointer lets the same loop check the capture folder and the video folder.
    std::string CameraSettings::*folder;
  };
  for (const Case& c : {Case{CameraSheet::kCapture, &CameraSettings::capture_folder},
                        Case{CameraSheet::kRecord, &CameraSettings::video_folder}}) {
    const std::string chosen = program.dir.path() + "/chosen" + std::to_string(c.page);
    std::filesystem::create_directories(chosen);
    Run(c.page, [&](sheet2& s) {
      testing::ChooseFolderWith(*Control<QPushButton>(s, c.page, "id1068"), chosen);
      // The chosen folder is stored with a trailing slash before the sheet closes.
      EXPECT_EQ(camera->settings().*c.folder, chosen + "/");
      // The path shown beside it follows.
      EXPECT_TRUE(Control<QLabel>(s, c.page, "id1076")
                      ->text()
                      .startsWith(QString::fromStdString(chosen + "/")));
    });
  }
}

TEST_F(CameraSheetTest, TimeIntervalDialogWritesIntoTheCamera) {
  // time_always starts true, and the interval dialog's id1006 radio and id1068 button turn it off.
  camera->EditSettings([&](CameraSettings& s) { s.time_always = true; });
  bool disabled_while_open = false;
  Run(CameraSheet::kMotionDetection, [&](sheet2& s) {
    auto* button = Control<QPushButton>(s, CameraSheet::kMotionDetection, "id1028");
    WhenModal([&](QWidget& dialog) {
      disabled_while_open = !button->isEnabled();
      dialog.findChild<QRadioButton*>("id1006")->click();
      dialog.findChild<QPushButton*>("id1068")->click();
    });
    button->click();
    // The sheet is rejected, so a false result can only come from the dialog writing into the
    // camera.
    s.reject();
  });
  EXPECT_TRUE(disabled_while_open);
  EXPECT_FALSE(camera->settings().time_always);  // written by the dialog, not by the sheet
}

TEST_F(CameraSheetTest, ScheduleTakesEffectAtOnceOnADetectingCamera) {
  // 11 PM on a Monday: outside the default window of 8:30 to 10:45 AM.
  program.fakes.clock.SetCalendar(CalendarTime{2026, 12, 14, 23, 0, 0, 1});
  // A mask with one set cell lets detection start, and one tick puts the camera into the detecting
  // state.
  camera->ClearMask(8, 6);
  camera->SetMaskPixel(0, 1);
  camera->StartDetection();
  program.app->TickAll();
  ASSERT_EQ(camera->state, kStateDetecting);
  Run(CameraSheet::kMotionDetection, [&](sheet2& s) {
    WhenModal([](QWidget& dialog) {
      dialog.findChild<QRadioButton*>("id1006")->click();
      dialog.findChild<QPushButton*>("id1068")->click();
    });
    Control<QPushButton>(s, CameraSheet::kMotionDetection, "id1028")->click();
    s.reject();
  });
  // The next tick after the dialog applies the schedule, so the detecting camera moves to waiting
  // offline without the sheet being accepted.
  program.app->TickAll();
  EXPECT_EQ(camera->state, kStateWaitingOffline);
}

}  // namespace
}  // namespace korvane
