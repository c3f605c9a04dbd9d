/*
 * Drives the program settings sheet from inside its own modal loop and checks what ends up in
 * ProgramSettings and in the running program. The fixture builds an application over fakes with
 * two camera windows. Run queues the test's script before it opens the sheet, so the script runs
 * once the sheet is the active modal widget. Control looks up widgets by object name within one
 * page, and PressOk confirms the sheet the way a keyboard user would. The tests cover how the
 * combine page stores its values, the notifications page's address checks and test message, tray
 * and taskbar choices that wait for a restart, and Cancel after the General page has been left.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <cstdlib>

#include "core/camera.h"
#include "tests/support/http_recorder.h"
#include "tests/support/wait.h"
#include "tests/ui/ui_test_support.h"
#include "ui/program_settings_sheet.h"

namespace korvane {
namespace {

using testing::EnsureApplication;
using testing::UiProgram;
using testing::WhenModal;

class ProgramSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApplication();
    // Two cameras, so Topmost() returns one flag per window and the Cancel test can show that
    // every window changed, not just one.
    for (int i = 0; i < 2; ++i) {
      auto camera = program.app->cameras().CreateCamera();
      camera->SetAddress("http://cam.test/snap.jpg", "snap.jpg", false, 320, 240, 30, false);
    }
  }

  // WhenModal is armed first because sheet.Run blocks in the modal loop. The zero-time timer then
  // fires inside that loop and runs the script on the sheet. If the script leaves the sheet open,
  // WhenModal rejects it, so the run ends as a cancel. The return value is Run's: true after OK
  // and false after Cancel, as the tests expect.
  bool Run(const std::function<void(sheet2&)>& script) {
    WhenModal([&](QWidget&) { script(*sheet.sheet()); });
    return sheet.Run(nullptr);
  }

  template <typename T>
  static T* Control(sheet2& s, int page, const char* name) {
    T* control = s.Page(page)->findChild<T*>(name);
    EXPECT_NE(control, nullptr) << name;
    return control;
  }

  static void PressOk(sheet2& s) {
    // The focus goes to OK first so that Return, sent to that button, confirms the sheet as a real
    // key press would.
    s.ok_button()->setFocus();
    QTest::keyClick(s.ok_button(), Qt::Key_Return);
  }

  // Flags are read from the fake window system in ForEach order, so the result can be compared
  // directly with a vector such as {true, true}.
  std::vector<bool> Topmost() {
    std::vector<bool> flags;
    program.app->cameras().ForEach([&](QZ_IPcamera& camera) {
      flags.push_back(program.fakes.windows.HostOf(camera)->topmost);
    });
    return flags;
  }

  ProgramSettings& settings() { return program.app->program().settings; }

  UiProgram program;
  ProgramSettingsSheet sheet{*program.app};
};

TEST_F(ProgramSettingsTest, CombinePageStoresItsFieldsWithAtLeastOneWindowPerRow) {
  struct Case {
    const char* per_row;
    int32_t stored;
  };
  // Each case types a per-row value. The test expects "0", "-3" and the non-number "abc" to be
  // stored as 1, the least allowed, and "4" to be stored unchanged.
  for (const Case c : {Case{"0", 1}, Case{"-3", 1}, Case{"abc", 1}, Case{"4", 4}}) {
    EXPECT_TRUE(Run([&](sheet2& s) {
      s.SetActivePage(1);
      Control<QLineEdit>(s, 1, "id1070")->setText(c.per_row);
      Control<QRadioButton>(s, 1, "id1006")->setChecked(true);
      Control<QLineEdit>(s, 1, "id1048")->setText("400");
      Control<QLineEdit>(s, 1, "id1049")->setText("300x");
      Control<QCheckBox>(s, 1, "id1071")->setChecked(false);
      PressOk(s);
    }));
    EXPECT_EQ(settings().combine_per_row, c.stored) << c.per_row;
    EXPECT_EQ(settings().combine_mode, 1);
    EXPECT_EQ(settings().combine_width, 400);
    EXPECT_EQ(settings().combine_height, 300);
    EXPECT_FALSE(settings().combine_caption);
  }
}

TEST_F(ProgramSettingsTest, NotificationsPageRefusesABadAddressAndTestsAChannel) {
  // A local recorder gives the channel test a real address to send to, and lets the test read back
  // exactly what arrived.
  testing::HttpRecorder server({"200"});
  EXPECT_TRUE(Run([&](sheet2& s) {
    s.SetActivePage(3);
    auto* url = Control<QLineEdit>(s, 3, "webhookUrl");
    auto* problem = Control<QLabel>(s, 3, "webhookUrlProblem");
    // The problem label must show as soon as the text changes, without waiting for OK, and it must
    // name the accepted schemes.
    url->setText("ftp://files.example.org/");
    EXPECT_FALSE(problem->isHidden());
    EXPECT_NE(problem->text().indexOf("http:// or https://"), -1) << problem->text().toStdString();
    Control<QLineEdit>(s, 3, "mqttUrl")->setText("mqtt://broker/with/path");
    Control<QLineEdit>(s, 3, "ntfyUrl")->setText(QString::fromStdString(server.Url("/cams")));
    Control<QLineEdit>(s, 3, "ntfyToken")->setText("tk_1");
    // The test button sends what the page shows, on a worker; the answer comes back.
    QTest::mouseClick(Control<QPushButton>(s, 3, "ntfyTest"), Qt::LeftButton);
    auto* answer = Control<QLabel>(s, 3, "ntfyAnswer");
    // The worker's answer reaches the label through the event loop. processEvents inside the
    // predicate lets it be delivered while the script is itself running inside the sheet's modal
    // loop.
    EXPECT_TRUE(testing::WaitUntil([&] {
      QCoreApplication::processEvents();
      return answer->text().startsWith("OK: delivered");
    })) << answer->text().toStdString();
    // A picture of the page is saved only when this environment variable names a folder; otherwise
    // nothing is written.
    if (const char* keep = std::getenv("KORVANE_SCREENSHOT_DIR")) {
      s.grab().save(QString::fromLocal8Bit(keep) + "/notifications-page.png");
    }
    PressOk(s);
  }));
  EXPECT_EQ(settings().webhook_url, "") << "a refused address is not stored";
  EXPECT_EQ(settings().mqtt_url, "");
  EXPECT_EQ(settings().ntfy_url, server.Url("/cams"));
  EXPECT_EQ(settings().ntfy_token, "tk_1");
  // Exactly one request is expected: the test button's. Pressing OK sends nothing more.
  ASSERT_EQ(server.Requests().size(), 1u);
  // The recorder evaluates this expression on request 1. Getting "Bearer tk_1" and the first 27
  // characters of the body shows the token travelled as a bearer authorization with the test
  // message.
  EXPECT_EQ(server.Read(1, "print(req['headers']['authorization'], req['body'].decode()[:27])"),
            "Bearer tk_1 A test message from Korvane\n");
}

TEST_F(ProgramSettingsTest, TrayAndTaskbarChangesWaitForTheNextStart) {
  // This precondition matters: without it, the later check could not show that clearing the
  // setting left the tray icon in effect.
  ASSERT_TRUE(program.app->program().systray_icon_in_effect);
  EXPECT_TRUE(Run([&](sheet2& s) {
    Control<QCheckBox>(s, 0, "id1100")->setChecked(false);
    Control<QCheckBox>(s, 0, "id1099")->setChecked(false);
    Control<QCheckBox>(s, 0, "id1149")->setChecked(true);
    Control<QCheckBox>(s, 0, "id1130")->setChecked(true);
    PressOk(s);
  }));
  // The stored settings change at once. The in-effect flags checked after them stay true until the
  // next start.
  EXPECT_FALSE(settings().systray_icon);
  EXPECT_FALSE(settings().taskbar_button);
  EXPECT_TRUE(settings().start_minimised);
  EXPECT_TRUE(settings().transfer_protocols);
  EXPECT_TRUE(program.app->program().systray_icon_in_effect);
  EXPECT_TRUE(program.app->program().taskbar_button_in_effect);
}

TEST_F(ProgramSettingsTest, CancelKeepsALeftPageAndTopmostIsAppliedEitherWay) {
  // Run returns false because the sheet was cancelled.
  EXPECT_FALSE(Run([&](sheet2& s) {
    Control<QCheckBox>(s, 0, "id1069")->setChecked(true);
    s.SetActivePage(1);  // leaving "General" stores it
    Control<QLineEdit>(s, 1, "id1070")->setText("7");
    s.cancel_button()->click();
  }));
  EXPECT_TRUE(settings().windows_topmost);
  EXPECT_EQ(settings().combine_per_row, 2);  // the page in front at Cancel stores nothing
  // Both windows became topmost even though the run was cancelled, because leaving the General
  // page had already stored and applied it.
  EXPECT_EQ(Topmost(), (std::vector<bool>{true, true}));

  // A second run turns the flag off and confirms with OK, and every window follows.
  EXPECT_TRUE(Run([&](sheet2& s) {
    Control<QCheckBox>(s, 0, "id1069")->setChecked(false);
    PressOk(s);
  }));
  EXPECT_EQ(Topmost(), (std::vector<bool>{false, false}));
}

}  // namespace
}  // namespace korvane
