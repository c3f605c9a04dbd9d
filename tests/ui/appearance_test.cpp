// The main window, the camera sheet, the time dialog and the mask window under a dark palette on a
// 1024x768 screen: every text stays whole (no control is narrower than its own minimum) and keeps
// the palette's contrast (no control paints the chrome in colours of its own). Run with
// QT_SCALE_FACTOR=2 for the doubled scale; with KORVANE_SCREENSHOT_DIR set the windows are saved
// there as PNGs.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "core/camera.h"
#include "core/camera_settings.h"
#include "tests/ui/desk.h"
#include "tests/ui/ui_test_support.h"
#include "ui/action_sheet.h"
#include "ui/camera_sheet.h"
#include "ui/mask_window.h"
#include "ui/sheet.h"
#include "ui/sheet_launchers.h"
#include "ui/time_dialog.h"

namespace korvane {
namespace {

// Dark colours for the active and inactive groups, plus a separate disabled group: disabled text
// roles turn mid grey and disabled Base takes the window colour.
QPalette DarkPalette() {
  QPalette p;
  const QColor window(45, 45, 48), base(30, 30, 30), text(230, 230, 230), off(130, 130, 130);
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    p.setColor(group, QPalette::Window, window);
    p.setColor(group, QPalette::WindowText, text);
    p.setColor(group, QPalette::Base, base);
    p.setColor(group, QPalette::AlternateBase, window);
    p.setColor(group, QPalette::Text, text);
    p.setColor(group, QPalette::Button, QColor(60, 60, 64));
    p.setColor(group, QPalette::ButtonText, text);
    p.setColor(group, QPalette::Highlight, QColor(42, 98, 190));
    p.setColor(group, QPalette::HighlightedText, Qt::white);
    p.setColor(group, QPalette::ToolTipBase, base);
    p.setColor(group, QPalette::ToolTipText, text);
    p.setColor(group, QPalette::PlaceholderText, off);
  }
  p.setColor(QPalette::Disabled, QPalette::Window, window);
  p.setColor(QPalette::Disabled, QPalette::Base, window);
  p.setColor(QPalette::Disabled, QPalette::Button, QColor(60, 60, 64));
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    p.setColor(QPalette::Disabled, role, off);
  }
  return p;
}

// WCAG's relative luminance and contrast ratio.
double Luminance(const QColor& c) {
  // Each channel is linearised: at or below 0.03928 it is divided by 12.92, above that the 2.4
  // power curve applies, e.g. 0.5 becomes about 0.214.
  auto channel = [](double v) {
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double Contrast(const QColor& a, const QColor& b) {
  const double la = Luminance(a), lb = Luminance(b);
  // Lighter over darker with 0.05 added to both, from 1 for equal colours to 21 for white on
  // black; text 230 on base 30 gives about 13, well above the 4.5 required below.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The dark palette for one test, the light one back after it.
class DarkDesktop {
 public:
  // The current application palette is saved before the dark one replaces it and is put back in
  // the destructor, so later tests in the process keep their palette.
  DarkDesktop() : saved_(QApplication::palette()) { QApplication::setPalette(DarkPalette()); }
  ~DarkDesktop() { QApplication::setPalette(saved_); }

 private:
  QPalette saved_;
};

// Checks every visible, enabled descendant of root: labels and buttons with text must be as wide
// as their minimum size hint and readable in their own colours, while edits and combo boxes are
// measured on Text and Base.
void CheckTexts(QWidget& root, const std::string& where) {
  for (QWidget* w : root.findChildren<QWidget*>()) {
    // Hidden and disabled widgets are skipped, so the grey disabled text is never held to the 4.5
    // contrast bound.
    if (!w->isVisibleTo(&root) || !w->isEnabled()) continue;
    const std::string name = where + " " + w->objectName().toStdString();
    QString text;
    if (auto* label = qobject_cast<QLabel*>(w)) {
      // A label that fills its own background is a colour swatch: the user's colour.
      if (label->autoFillBackground()) continue;
      text = label->text();
      // Word-wrapped labels are left out of the width check, because they can break lines to fit
      // narrower than their hint.
      if (!label->wordWrap() && !text.isEmpty()) {
        EXPECT_GE(label->width(), label->minimumSizeHint().width()) << name << " cut";
      }
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      text = button->text();
      if (!text.isEmpty()) {
        EXPECT_GE(button->width(), button->minimumSizeHint().width()) << name << " cut";
      }
    } else if (qobject_cast<QLineEdit*>(w) != nullptr || qobject_cast<QComboBox*>(w) != nullptr) {
      EXPECT_GE(w->width(), w->minimumSizeHint().width()) << name << " too narrow";
      EXPECT_GE(Contrast(w->palette().color(QPalette::Text), w->palette().color(QPalette::Base)),
                4.5)
          << name;
      continue;
    }
    if (text.isEmpty()) continue;
    const QPalette& p = w->palette();
    // Each text is measured in the widget's own foreground and background roles, so a control
    // whose colours lose contrast fails here.
    EXPECT_GE(Contrast(p.color(w->foregroundRole()), p.color(w->backgroundRole())), 4.5)
        << name << " unreadable";
  }
}

void Keep(QWidget& widget, const char* file) {
  // Without the variable, no file is written.
  const char* dir = std::getenv("KORVANE_SCREENSHOT_DIR");
  if (dir == nullptr) return;
  widget.grab().save(QString::fromUtf8(dir) + "/" + QString::fromUtf8(file));
}

TEST(Appearance, MainWindowAtSmallScreenWithDarkPalette) {
  testing::EnsureApplication();
  DarkDesktop dark;
  testing::Desk desk;
  desk.Start();
  desk.AddCamera("porch", true);
  desk.AddCamera("garden", false);
  desk.window->RebuildList();
  // With the first camera checked and the desk beaten, its row is expected to read "detecting"
  // before the window is measured.
  desk.list().SetChecked(0, true);
  desk.Beat(50);
  desk.window->resize(1024, 768);
  desk.window->show();
  QApplication::processEvents();
  CheckTexts(*desk.window, "main window");
  EXPECT_LE(desk.window->width(), 1024);
  EXPECT_EQ(desk.Cell(0, 1), "detecting");
  Keep(*desk.window, "main-window-dark.png");
}

TEST(Appearance, EveryCameraSheetPageTheTimeDialogAndTheMaskWindowWithDarkPalette) {
  testing::EnsureApplication();
  DarkDesktop dark;
  // The mask launcher is replaced by one that does nothing, so no mask window opens from the sheet
  // during the run.
  struct NoMaskWindow : MaskWindowLauncher {
    void SelectAreas(QWidget*, Application&, QZ_IPcamera&) override {}
  };
  testing::UiProgram program;
  NoMaskWindow masks;
  ActionSheet actions;
  CameraSheet sheet{masks, actions};
  auto camera = program.app->cameras().CreateCamera();
  camera->SetAddress("http://cam.test/snap.jpg", "snap.jpg", false, 320, 240, 30, false);
  // Pages from kGeneral to kRecord are each opened in front in turn, counting on their numbers
  // being consecutive.
  for (int page = CameraSheet::kGeneral; page <= CameraSheet::kRecord; ++page) {
    sheet.SetStartPage(page);
    testing::WhenModal([&](QWidget&) {
      sheet2& s = *sheet.sheet();
      QApplication::processEvents();
      // frameGeometry includes the window frame, so the whole window has to fit within 1024x768.
      EXPECT_LE(s.frameGeometry().width(), 1024) << page;
      EXPECT_LE(s.frameGeometry().height(), 768) << page;
      CheckTexts(*s.Page(page), "camera page " + std::to_string(page));
      // The whole sheet is checked as well, which covers its buttons and tabs outside the page.
      CheckTexts(s, "sheet");
      if (page == CameraSheet::kMotionDetection) Keep(s, "camera-settings-dark.png");
    });
    sheet.EditCamera(nullptr, *program.app, *camera);
  }
  CameraSettings settings;
  settings.time_always = false;
  time_dlg dialog(settings);
  dialog.show();
  QApplication::processEvents();
  CheckTexts(dialog, "time dialog");

  // The mask window at its narrowest: a picture smaller than its control row.
  {
    // The picture is edited under the camera's picture lock.
    MutexLock guard(camera->picture_lock());
    Picture& picture = camera->picture_current.Edit();
    picture.width = 160;
    picture.height = 120;
    picture.bits = 24;
    // Width times height times 3 bytes for 24 bits, 57600 bytes for 160x120.
    picture.pixels.assign(static_cast<size_t>(160) * 120 * 3, 90);
  }
  // The mask is cleared at the picture's size before the mask window is built.
  camera->ClearMask(160, 120);
  CSelAr mask(program.app->program(), *camera);
  mask.show();
  QApplication::processEvents();
  CheckTexts(mask, "mask window");
}

}  // namespace
}  // namespace korvane
