/*
 * Drives the action sheet's pages through modal runs against one test camera. It checks what each
 * page writes into the camera's settings, what the page shows when opened again, and which files
 * and local servers it touches. Each test opens the sheet through Run, which arms a script with
 * WhenModal before EditActions blocks in the sheet's loop, so the script acts inside the open
 * sheet and finds controls by object name through Control. Enter, Shown and the S overloads turn
 * controls and settings fields into comparable strings, so one table covers many fields. The send
 * and transfer tests point the program's services at objects on the test's stack.
 */
#include "ui/action_sheet.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <mutex>

#include "core/camera.h"
#include "mail/list_file.h"
#include "platform/tcp_stream.h"
#include "tests/support/ftp_test_server.h"
#include "tests/support/smtp_test_server.h"
#include "tests/support/status_protocol_lines.h"
#include "tests/ui/ui_test_support.h"
#include "ui/pages/actions/p_md_email.h"
#include "ui/sheet.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testing::EnsureApplication;
using testing::ReadFileBytes;
using testing::UiProgram;
using testing::WhenModal;
using testing::WriteFileBytes;
using Lines = std::vector<std::string>;

// Each test gets a fresh program and one camera with a fixed snapshot address, so settings changed
// in one test do not carry into the next; the same ActionSheet is reopened by every Run within a
// test.
class ActionSheetTest : public ::testing::Test {
 protected:
  // The application object has to exist before any widget is built.
  void SetUp() override {
    EnsureApplication();
    // The camera comes from the program's own camera list, so the sheet edits the same object the
    // test reads back through camera->settings().
    camera = program.app->cameras().CreateCamera();
    camera->SetAddress("http://cam.test/snap.jpg", "snap.jpg", false, 320, 240, 30, false);
  }

  // Runs the sheet with `start` in front; the script drives it, then Cancel unless it closed.
  void Run(int start, const std::function<void(sheet2&)>& script) {
    // The start page must be set before EditActions, which opens the sheet modally and returns
    // only once it has closed.
    sheet.SetStartPage(start);
    // WhenModal is armed before the blocking call, and the script takes the open sheet2 from
    // sheet.sheet() only once the modal loop is running.
    WhenModal([&](QWidget&) { script(*sheet.sheet()); });
    sheet.EditActions(nullptr, *program.app, *camera);
  }

  // Searches one page only, because the same object names (id1077, id1116, id1136 and others)
  // occur on several pages with different meanings; EXPECT instead of ASSERT keeps the test going,
  // so a missing control returns nullptr to the caller.
  template <typename T>
  static T* Control(sheet2& s, int page, const std::string& name) {
    T* control = s.Page(page)->findChild<T*>(QString::fromStdString(name));
    EXPECT_NE(control, nullptr) << name;
    return control;
  }

  // Focus moves to OK first so that the Return key reaches the button and not an edit on the page.
  static void PressOk(sheet2& s) {
    s.ok_button()->setFocus();
    QTest::keyClick(s.ok_button(), Qt::Key_Return);
  }

  // The tests expect relative file names from the settings, such as the receivers and list files,
  // to be resolved in this same program directory.
  std::string File(const std::string& name) const { return program.dir.File(name); }

  // Owns the application and its temporary directory for the length of one test.
  UiProgram program;
  ActionSheet sheet;
  // Shared with the program's camera list, so changes made by the sheet are visible here.
  std::shared_ptr<QZ_IPcamera> camera;
};

// S gives every field type the string form used by the case table: bools as 1 or 0, enums as their
// int32 value, numbers in decimal, strings unchanged.
std::string S(bool value) { return value ? "1" : "0"; }
std::string S(int32_t value) { return std::to_string(value); }
// An enum field reads as its underlying number, so a radio pair storing a mode compares as "0" or
// "1".
template <class Mode>
requires std::is_enum_v<Mode> std::string S(Mode value) {
  return std::to_string(static_cast<int32_t>(value));
}
std::string S(const std::string& value) { return value; }

// Puts a value into a control as a user would: "1"/"0" checks or clears a check box, any value
// clicks a radio, an edit gets the text.
void Enter(QWidget* control, const std::string& value) {
  // A radio ignores the value and is simply clicked, so an empty value in the table means "select
  // this radio"; the stored field then shows which radio it was.
  if (auto* radio = qobject_cast<QRadioButton*>(control)) {
    radio->click();
  } else if (auto* check = qobject_cast<QCheckBox*>(control)) {
    check->setChecked(value == "1");
  } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
    edit->setText(QString::fromStdString(value));
  }
}

// Reads a control back in the form Enter takes: any checkable button as 1 or 0, an edit as its
// text. Anything else yields "?", which matches no expected value, so an unsupported control fails
// instead of passing.
std::string Shown(QWidget* control) {
  if (auto* button = qobject_cast<QAbstractButton*>(control)) return S(button->isChecked());
  if (auto* edit = qobject_cast<QLineEdit*>(control)) return edit->text().toStdString();
  return "?";
}

TEST_F(ActionSheetTest, EveryPageStoresItsFieldsAndShowsThemAgain) {
  using A = ActionSheet;
  // One row per control; read pulls the tested field out of the stored settings through S, so
  // bool, int, enum and string fields all compare as strings.
  struct Case {
    int page;
    const char* control;
    // For the radios id1013 and id1014 this is empty, and the stored mode (0 for id1013, 1 for
    // id1014 on the picture page) tells which one was clicked.
    std::string value;  // entered
    std::string field;  // expected in the camera
    std::function<std::string(const CameraSettings&)> read;
    // Set where the reopened control must differ from what was typed: radios show "1" because they
    // were entered with an empty value, and numeric edits show the parsed number, e.g. "12x"
    // stores and shows 12, "45 sec" gives 45 and "lots" gives 0.
    std::string shown = "";  // shown on the next opening; the value when empty
  };
  // Every value differs from the camera's default, so a field left unwritten shows.
  const std::vector<Case> cases = {
      {A::kActivate, "id1082", "1", "1", [](auto& c) { return S(c.action_email); }},
      {A::kActivate, "id1083", "1", "1", [](auto& c) { return S(c.action_ftp); }},
      {A::kActivate, "id1084", "1", "1", [](auto& c) { return S(c.action_execute); }},
      {A::kActivate, "id1085", "1", "1", [](auto& c) { return S(c.action_protocol); }},
      {A::kActivate, "id1086", "1", "1", [](auto& c) { return S(c.action_sound); }},
      {A::kActivate, "id1087", "1", "1", [](auto& c) { return S(c.action_picture); }},
      {A::kActivate, "id1088", "1", "1", [](auto& c) { return S(c.action_other); }},
      {A::kActivate, "id1142", "1", "1", [](auto& c) { return S(c.action_record); }},
      {A::kPicture, "id1013", "", "0", [](auto& c) { return S(c.picture_name_mode); }, "1"},
      {A::kPicture, "id1014", "", "1", [](auto& c) { return S(c.picture_name_mode); }, "1"},
      {A::kPicture, "id1077", "door", "door", [](auto& c) { return S(c.picture_user_text); }},
      {A::kPicture, "id1078", "1", "1", [](auto& c) { return S(c.picture_add_time); }},
      {A::kPicture, "id1080", "1", "1", [](auto& c) { return S(c.picture_add_date); }},
      {A::kPicture, "id1101", "1", "1", [](auto& c) { return S(c.picture_add_number); }},
      {A::kPicture, "id1102", "0", "0", [](auto& c) { return S(c.picture_reset_number); }},
      {A::kPicture, "id1103", "1", "1", [](auto& c) { return S(c.picture_limit_number); }},
      {A::kPicture, "id1104", "12x", "12", [](auto& c) { return S(c.picture_max_number); }, "12"},
      {A::kPicture, "id1135", "1", "1", [](auto& c) { return S(c.picture_zero_pad); }},
      // No range checks on this page: a negative width stays negative.
      {A::kPicture, "id1136", "-6", "-6", [](auto& c) { return S(c.picture_zero_width); }},
      {A::kPicture, "id1105", "1", "1", [](auto& c) { return S(c.picture_space_guard); }},
      {A::kPicture, "id1106", "lots", "0", [](auto& c) { return S(c.picture_min_free_kb); }, "0"},
      {A::kPicture, "id1107", "1", "1", [](auto& c) { return S(c.picture_capture_always); }},
      {A::kPicture, "id1108", "7", "7", [](auto& c) { return S(c.picture_after_count); }},
      {A::kExecute, "id1093", "-v now", "-v now", [](auto& c) { return S(c.execute_parameters); }},
      {A::kExecute, "id1006", "", "1", [](auto& c) { return S(c.execute_mode); }, "1"},
      {A::kProtocol, "id1006", "", "1", [](auto& c) { return S(c.protocol_mode); }, "1"},
      {A::kProtocol, "id1096", "0", "0", [](auto& c) { return S(c.protocol_camera_name); }},
      {A::kProtocol, "id1097", "1", "1", [](auto& c) { return S(c.protocol_each_test); }},
      {A::kProtocol, "id1098", "0", "0", [](auto& c) { return S(c.protocol_each_detection); }},
      {A::kEmail, "id1112", "smtp.test", "smtp.test", [](auto& c) { return S(c.smtp_host); }},
      {A::kEmail, "id1113", "me@x.test", "me@x.test", [](auto& c) { return S(c.email_sender); }},
      {A::kEmail, "id1114", "Hello", "Hello", [](auto& c) { return S(c.email_subject); }},
      {A::kEmail, "id1115", "Body", "Body", [](auto& c) { return S(c.email_body); }},
      {A::kEmail, "id1116", "1", "1", [](auto& c) { return S(c.email_attach_files); }},
      {A::kEmail, "id1118", "1", "1", [](auto& c) { return S(c.email_attach_detection_picture); }},
      {A::kEmail, "id1081", "1", "1", [](auto& c) { return S(c.email_attach_capture); }},
      {A::kEmail, "id2034", "1", "1", [](auto& c) { return S(c.email_delete_after_sending); }},
      {A::kFtp, "id1120", "ftp.test", "ftp.test", [](auto& c) { return S(c.ftp_host); }},
      {A::kFtp, "id1077", "anna", "anna", [](auto& c) { return S(c.ftp_user); }},
      {A::kFtp, "id1121", "secret", "secret", [](auto& c) { return S(c.ftp_password); }},
      {A::kFtp, "id1122", "2121abc", "2121", [](auto& c) { return S(c.ftp_port); }, "2121"},
      {A::kFtp, "id1123", "0", "0", [](auto& c) { return S(c.ftp_passive); }},
      {A::kFtp, "id1124", "incoming", "incoming", [](auto& c) { return S(c.ftp_directory); }},
      {A::kFtp, "id1116", "1", "1", [](auto& c) { return S(c.ftp_send_files); }},
      {A::kFtp, "id1118", "1", "1", [](auto& c) { return S(c.ftp_send_detection_picture); }},
      {A::kFtp, "id1081", "1", "1", [](auto& c) { return S(c.ftp_send_capture); }},
      {A::kFtp, "id1128", "1", "1", [](auto& c) { return S(c.ftp_delete_after_sending); }},
      {A::kFtp, "id1129", "1", "1", [](auto& c) { return S(c.ftp_temp_name_upload); }},
      {A::kSound, "id1089", "1", "1", [](auto& c) { return S(c.sound_loop); }},
      {A::kOther, "id1094", "1", "1", [](auto& c) { return S(c.other_foreground); }},
      {A::kOther, "id1095", "1", "1", [](auto& c) { return S(c.other_fullscreen); }},
      {A::kRecord, "id1013", "", "0", [](auto& c) { return S(c.record_name_mode); }, "1"},
      {A::kRecord, "id1077", "porch", "porch", [](auto& c) { return S(c.record_user_text); }},
      {A::kRecord, "id1078", "1", "1", [](auto& c) { return S(c.record_add_time); }},
      {A::kRecord, "id1080", "1", "1", [](auto& c) { return S(c.record_add_date); }},
      {A::kRecord, "id1101", "1", "1", [](auto& c) { return S(c.record_add_number); }},
      {A::kRecord, "id1102", "0", "0", [](auto& c) { return S(c.record_reset_number); }},
      {A::kRecord, "id1103", "1", "1", [](auto& c) { return S(c.record_limit_number); }},
      {A::kRecord, "id1104", "99", "99", [](auto& c) { return S(c.record_max_number); }},
      {A::kRecord, "id1135", "1", "1", [](auto& c) { return S(c.record_zero_pad); }},
      {A::kRecord, "id1136", "8", "8", [](auto& c) { return S(c.record_zero_width); }},
      {A::kRecord, "id1105", "1", "1", [](auto& c) { return S(c.record_space_guard); }},
      {A::kRecord, "id1106", "-50", "-50", [](auto& c) { return S(c.record_min_free_kb); }},
      {A::kRecord, "id1047", "45 sec", "45", [](auto& c) { return S(c.record_seconds); }, "45"},
      {A::kRecord, "id1147", "1", "1", [](auto& c) { return S(c.record_append); }},
  };
  // Each case opens the sheet twice, once to enter the value and press OK and once only to read
  // the control, so the field is proven both written to the camera and loaded from it again.
  for (const Case& c : cases) {
    // The trace names both control and page, since the same control names repeat across pages.
    SCOPED_TRACE(std::string(c.control) + " on page " + std::to_string(c.page));
    Run(c.page, [&](sheet2& s) {
      Enter(Control<QWidget>(s, c.page, c.control), c.value);
      PressOk(s);
    });
    // The first sheet has closed by now, so this reads what OK wrote into the camera.
    EXPECT_EQ(c.read(camera->settings()), c.field);
    std::string shown;
    // The shown text is captured inside the script, because the page's controls are not reachable
    // once the sheet has closed.
    Run(c.page, [&](sheet2& s) { shown = Shown(Control<QWidget>(s, c.page, c.control)); });
    EXPECT_EQ(shown, c.shown.empty() ? c.value : c.shown);
  }
}

// Expects a page to write its fields when another tab is brought to the front, not only on OK.
TEST_F(ActionSheetTest, LeavingAPageByItsTabStoresIt) {
  // Cancel stores nothing more, but the page left before it was stored.
  Run(ActionSheet::kOther, [&](sheet2& s) {
    Control<QCheckBox>(s, ActionSheet::kOther, "id1094")->setChecked(true);
    // Switching to the activate page is what stores other_foreground from the page just left.
    s.SetActivePage(ActionSheet::kActivate);
    Control<QCheckBox>(s, ActionSheet::kActivate, "id1082")->setChecked(true);
    // reject closes as Cancel while the activate page is in front, so its checked id1082 must not
    // reach action_email.
    s.reject();
  });
  EXPECT_TRUE(camera->settings().other_foreground);
  EXPECT_FALSE(camera->settings().action_email);
}

TEST_F(ActionSheetTest, CounterOptionsAreUsableOnlyWithTheNumber) {
  // The guard and the after-detection pictures do not depend on the number.
  const std::vector<const char*> counter = {"id1102", "id1103", "id1104", "id1135", "id1136"};
  // These stay enabled whatever the number option is, on the picture page.
  const std::vector<const char*> independent = {"id1105", "id1106", "id1107", "id1108"};
  // Both pages use the same control names, so one loop covers picture and record.
  for (int page : {int(ActionSheet::kPicture), int(ActionSheet::kRecord)}) {
    // Each page opens once with the number option stored off and once on, so the initial enabling
    // has to follow the stored value and not a fixed default.
    for (bool stored : {false, true}) {
      SCOPED_TRACE("page " + std::to_string(page) + (stored ? " number on" : " number off"));
      // Both fields are set so that the stored state applies to whichever page is opened.
      camera->EditSettings([&](CameraSettings& s) {
        s.picture_add_number = stored;
        s.record_add_number = stored;
      });
      Run(page, [&](sheet2& s) {
        // A control the page lacks counts as disabled, so it fails the checks expecting enabled
        // instead of crashing on nullptr.
        auto enabled = [&](const char* name) {
          QWidget* control = s.Page(page)->findChild<QWidget*>(name);
          return control != nullptr && control->isEnabled();
        };
        for (const char* name : counter) EXPECT_EQ(enabled(name), stored) << name;
        // Clicking id1101 toggles the number option, and every counter control must flip to the
        // opposite state without reopening the sheet.
        Control<QCheckBox>(s, page, "id1101")->click();
        for (const char* name : counter) EXPECT_EQ(enabled(name), !stored) << name << " clicked";
        if (page == ActionSheet::kPicture) {
          for (const char* name : independent) EXPECT_TRUE(enabled(name)) << name;
        }
      });
    }
  }
}

TEST_F(ActionSheetTest, FolderButtonsTakeTheChosenFolder) {
  struct Case {
    int page;
    // A member pointer lets one loop check the picture or the record folder field.
    std::string CameraSettings::*folder;
  };
  for (const Case& c : {Case{ActionSheet::kPicture, &CameraSettings::picture_folder},
                        Case{ActionSheet::kRecord, &CameraSettings::record_folder}}) {
    // A separate folder per page, named after the page number, keeps the record case from passing
    // on the picture case's result.
    const std::string chosen = program.dir.path() + "/chosen" + std::to_string(c.page);
    fs::create_directories(chosen);
    Run(c.page, [&](sheet2& s) {
      auto* button = Control<QPushButton>(s, c.page, "id1126");
      EXPECT_TRUE(testing::ChooseFolderWith(*button, chosen));
      // The button must be usable again once the folder dialog has closed.
      EXPECT_TRUE(button->isEnabled());
      // The chosen folder is written into the camera at once, before OK, with a trailing slash
      // added.
      EXPECT_EQ(camera->settings().*c.folder, chosen + "/");
      // The example name label has to start with the new folder, so the example updates right
      // after the choice.
      EXPECT_TRUE(Control<QLabel>(s, c.page, "id1076")
                      ->text()
                      .startsWith(QString::fromStdString(chosen + "/")));
    });
  }
}

TEST_F(ActionSheetTest, ExampleFollowsTheNamingClicks) {
  // Folder and user text are both emptied so the page has to fill them in when it is activated.
  camera->EditSettings([](CameraSettings& s) { s.picture_folder.clear(); });
  camera->EditSettings([](CameraSettings& s) { s.picture_user_text.clear(); });
  Run(ActionSheet::kPicture, [&](sheet2& s) {
    QLabel* example = Control<QLabel>(s, ActionSheet::kPicture, "id1076");
    // An empty folder became the program folder on activation.
    EXPECT_EQ(camera->settings().picture_folder, program.app->program().program_folder);
    // With id1014 selected and the user text empty, the example becomes the program folder
    // followed by "empty.jpg".
    Control<QRadioButton>(s, ActionSheet::kPicture, "id1014")->click();
    EXPECT_EQ(example->text().toStdString(), program.app->program().program_folder + "empty.jpg");
    // The naming's own text for an empty user text shows in the edit.
    EXPECT_EQ(Control<QLineEdit>(s, ActionSheet::kPicture, "id1077")->text(), "empty");
    // Turning the number on adds _0 before the extension, e.g. empty.jpg becomes empty_0.jpg.
    Control<QCheckBox>(s, ActionSheet::kPicture, "id1101")->click();
    EXPECT_TRUE(example->text().endsWith("empty_0.jpg")) << example->text().toStdString();
  });
  // The record folder is emptied only now, so the record page's own fill-in on activation is
  // tested apart from the picture page's.
  camera->EditSettings([](CameraSettings& s) { s.record_folder.clear(); });
  Run(ActionSheet::kRecord, [&](sheet2& s) {
    EXPECT_EQ(camera->settings().record_folder, program.app->program().program_folder);
    // With id1013 on the record page the example is "camtest.avi" in the program folder.
    Control<QRadioButton>(s, ActionSheet::kRecord, "id1013")->click();
    EXPECT_EQ(Control<QLabel>(s, ActionSheet::kRecord, "id1076")->text().toStdString(),
              program.app->program().program_folder + "camtest.avi");
  });
}

TEST_F(ActionSheetTest, RecordModeRadiosStayExclusiveAndStoreZeroOrOne) {
  // Starting from the until-no-motion mode means the first run has to move the check to id1143 and
  // the second run back to id1144.
  camera->EditSettings([&](CameraSettings& s) { s.record_mode = RecordMode::kUntilNoMotion; });
  Run(ActionSheet::kRecord, [&](sheet2& s) {
    auto* for_time = Control<QRadioButton>(s, ActionSheet::kRecord, "id1143");
    auto* until_still = Control<QRadioButton>(s, ActionSheet::kRecord, "id1144");
    EXPECT_FALSE(for_time->isChecked());
    EXPECT_TRUE(until_still->isChecked());
    // Clicking one radio must clear the other, so the two behave as a single exclusive group.
    for_time->click();
    EXPECT_TRUE(for_time->isChecked());
    EXPECT_FALSE(until_still->isChecked());
    for_time->click();  // a second click leaves it checked
    EXPECT_TRUE(for_time->isChecked());
    PressOk(s);
  });
  // OK after choosing id1143 stores kForSeconds.
  EXPECT_EQ(camera->settings().record_mode, RecordMode::kForSeconds);
  Run(ActionSheet::kRecord, [&](sheet2& s) {
    auto* for_time = Control<QRadioButton>(s, ActionSheet::kRecord, "id1143");
    auto* until_still = Control<QRadioButton>(s, ActionSheet::kRecord, "id1144");
    EXPECT_TRUE(for_time->isChecked());
    until_still->click();
    EXPECT_FALSE(for_time->isChecked());
    EXPECT_TRUE(until_still->isChecked());
    PressOk(s);
  });
  // Choosing id1144 stores kUntilNoMotion again, so both directions of the switch are stored.
  EXPECT_EQ(camera->settings().record_mode, RecordMode::kUntilNoMotion);
}

TEST_F(ActionSheetTest, EmptyProgramPageStoresNoProgram) {
  camera->EditSettings([](CameraSettings& s) { s.execute_program.clear(); });
  Run(ActionSheet::kExecute, [&](sheet2& s) {
    // With no program set, the label shows a placeholder, and OK must not store that placeholder
    // as the program path.
    EXPECT_EQ(Control<QLabel>(s, ActionSheet::kExecute, "id1092")->text(),
              "< no program selected >");
    PressOk(s);
  });
  EXPECT_EQ(camera->settings().execute_program, "");
}

TEST_F(ActionSheetTest, FilesChosenInTheFileDialogsAreStored) {
  // Typing only a bare name works if the dialog opens in the program directory, which the stored
  // full paths below rely on, so the files are created there first.
  WriteFileBytes(File("alarm-script"), "#!/bin/sh\n");
  WriteFileBytes(File("bell.wav"), "RIFF");
  struct Case {
    int page;
    const char* typed;  // into the dialog's name field
    const char* filter;
    bool ok;
    std::string CameraSettings::*field;
    std::string stored;
    const char* shown;  // the page's display after the dialog
  };
  const std::vector<Case> cases = {
      // Programs here have no extension, so every file must be choosable.
      {ActionSheet::kExecute, "alarm-script", "All files (*)", true,
       &CameraSettings::execute_program, File("alarm-script"), "id1092"},
      {ActionSheet::kSound, "bell.wav", "", false, &CameraSettings::sound_file, "alarm.wav",
       "id1090"},
      {ActionSheet::kSound, "bell.wav", "", true, &CameraSettings::sound_file, File("bell.wav"),
       "id1090"},
      // A new protocol file gets the default extension.
      {ActionSheet::kProtocol, "night", "", true, &CameraSettings::protocol_file, File("night.txt"),
       "id1090"},
  };
  // The sound cancel case expects the existing alarm.wav to stay in both the label and the
  // settings, while the OK cases store full paths in the program directory.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed + std::string(c.ok ? " OK" : " cancel"));
    Run(c.page, [&](sheet2& s) {
      auto* button = Control<QPushButton>(s, c.page, "id1091");
      // Armed before the click, because the click opens the file dialog modally and returns only
      // once it has closed.
      WhenModal([&](QWidget& dialog) {
        auto* files = qobject_cast<QFileDialog*>(&dialog);
        ASSERT_NE(files, nullptr);
        // The page's button is disabled while its file dialog is open.
        EXPECT_FALSE(button->isEnabled());
        if (!c.ok) return;  // closed with cancel
        // An empty filter leaves the dialog's default filter in place.
        if (*c.filter != '\0') {
          EXPECT_TRUE(files->nameFilters().contains(c.filter)) << c.filter;
          files->selectNameFilter(c.filter);
        }
        // fileNameEdit is the name field of Qt's widget-based file dialog; typing there and
        // accepting acts as a user would.
        files->findChild<QLineEdit*>("fileNameEdit")->setText(c.typed);
        static_cast<QDialog*>(files)->accept();  // protected in QFileDialog
      });
      button->click();
      EXPECT_TRUE(button->isEnabled());
      // The page's label shows the stored path right after the dialog, before OK is pressed.
      EXPECT_EQ(Control<QLabel>(s, c.page, c.shown)->text().toStdString(), c.stored);
      PressOk(s);
    });
    // Read after the sheet has closed with OK, so this checks the stored value.
    EXPECT_EQ(camera->settings().*c.field, c.stored);
  }
}

TEST_F(ActionSheetTest, ReceiversGoToTheirListFileAndAnEmptyListDeletesIt) {
  // The relative receivers file name from the settings is resolved in the program directory.
  const std::string receivers = File(camera->settings().email_address_file);
  Run(ActionSheet::kEmail, [&](sheet2& s) {
    auto* edit = Control<QLineEdit>(s, ActionSheet::kEmail, "id1047");
    auto* add = Control<QPushButton>(s, ActionSheet::kEmail, "id1110");
    // Three addresses are added and the middle one is removed afterwards, so the saved list shows
    // both the order and the removal.
    for (const char* text : {"a@x.test", "drop@x.test", "b@x.test"}) {
      edit->setText(text);
      add->click();
    }
    // Each Add empties the edit again.
    EXPECT_TRUE(edit->text().isEmpty());
    auto* list = Control<QListWidget>(s, ActionSheet::kEmail, "id1109");
    // Row 1 is the second of the three added addresses, the one meant to be dropped.
    list->setCurrentRow(1);
    Control<QPushButton>(s, ActionSheet::kEmail, "id1111")->click();
    PressOk(s);
  });
  // The file must hold the first and the third address, in that order.
  EXPECT_EQ(ListJoined(receivers), "a@x.test;b@x.test");
  Run(ActionSheet::kEmail, [&](sheet2& s) {
    auto* list = Control<QListWidget>(s, ActionSheet::kEmail, "id1109");
    EXPECT_EQ(list->count(), 2);
    // Emptying the list widget and pressing OK must remove the file, not leave an empty one.
    list->clear();
    PressOk(s);
  });
  EXPECT_FALSE(fs::exists(receivers));
}

TEST_F(ActionSheetTest, FileListDialogSavesOnlyOnOk) {
  struct Case {
    int page;
    std::string CameraSettings::*list_file;
    const char* title;
    bool ok;
    bool file_left;
  };
  // Each page is tried with cancel and with OK; after id2035 is pressed, OK leaves no list file,
  // while cancel leaves it exactly as it was.
  const std::vector<Case> cases = {
      {ActionSheet::kEmail, &CameraSettings::email_attach_list_file, "Choose Files To Attach",
       false, true},
      {ActionSheet::kEmail, &CameraSettings::email_attach_list_file, "Choose Files To Attach", true,
       false},
      {ActionSheet::kFtp, &CameraSettings::ftp_send_list_file, "Choose Files To Send", false, true},
      {ActionSheet::kFtp, &CameraSettings::ftp_send_list_file, "Choose Files To Send", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.title) + (c.ok ? " OK" : " cancel"));
    // Looked up for each case, since the email and FTP pages use different list file fields.
    const std::string list_file = File(camera->settings().*c.list_file);
    // Two seeded entries let the dialog's count check confirm that it loaded the file.
    ASSERT_TRUE(SaveListBox({"/tmp/one.jpg", "/tmp/two.jpg"}, list_file).ok());
    // The exact bytes are kept so that the cancel case can be shown to leave the file untouched.
    const std::string before = ReadFileBytes(list_file);
    Run(c.page, [&](sheet2& s) {
      WhenModal([&](QWidget& dialog) {
        EXPECT_EQ(dialog.windowTitle(), c.title);
        auto* list = dialog.findChild<QListWidget*>("id2036");
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->count(), 2);
        dialog.findChild<QPushButton*>("id2035")->click();
        // id1 closes the list dialog with OK, id2 with cancel.
        dialog.findChild<QPushButton*>(c.ok ? "id1" : "id2")->click();
      });
      // id1117 opens the list dialog modally; no PressOk follows, so the list file alone shows the
      // outcome.
      Control<QPushButton>(s, c.page, "id1117")->click();
    });
    EXPECT_EQ(fs::exists(list_file), c.file_left);
    if (c.file_left) {
      EXPECT_EQ(ReadFileBytes(list_file), before);
    }
  }
}

TEST_F(ActionSheetTest, FileListDialogInsertsThePickedFilesAndDeletesTheSelected) {
  const std::string list_file = File(camera->settings().email_attach_list_file);
  ASSERT_TRUE(SaveListBox({"/tmp/old.jpg", "/tmp/gone.jpg"}, list_file).ok());
  // One .jpg and one .txt file are created so the picker can accept both.
  const std::string first = File("first.jpg"), second = File("second.txt");
  WriteFileBytes(first, "1");
  WriteFileBytes(second, "2");
  Run(ActionSheet::kEmail, [&](sheet2& s) {
    WhenModal([&](QWidget& dialog) {
      auto* list = dialog.findChild<QListWidget*>("id2036");
      // Row 1, the second seeded entry, is selected here, and the later id2033 press removes it.
      list->setCurrentRow(1);
      dialog.findChild<QPushButton*>("id2034")->click();
      WhenModal([&](QWidget& picker) {
        auto* files = qobject_cast<QFileDialog*>(&picker);
        ASSERT_NE(files, nullptr);
        EXPECT_EQ(files->fileMode(), QFileDialog::ExistingFiles);
        // OK and cancel of the list wait for the picker.
        EXPECT_FALSE(dialog.findChild<QPushButton*>("id1")->isEnabled());
        // Two quoted names in the name field pick both files at once in ExistingFiles mode.
        files->findChild<QLineEdit*>("fileNameEdit")->setText("\"first.jpg\" \"second.txt\"");
        static_cast<QDialog*>(files)->accept();  // protected in QFileDialog
      });
      dialog.findChild<QPushButton*>("id2033")->click();
      // OK of the list dialog is usable again once the picker has closed.
      EXPECT_TRUE(dialog.findChild<QPushButton*>("id1")->isEnabled());
      dialog.findChild<QPushButton*>("id1")->click();
    });
    Control<QPushButton>(s, ActionSheet::kEmail, "id1117")->click();
  });
  ListModel saved;
  EXPECT_TRUE(LoadListBox(saved, list_file).ok());
  // The saved list keeps the first seeded entry, then the two picked files as full paths in the
  // order typed.
  EXPECT_EQ(saved, (ListModel{"/tmp/old.jpg", first, second}));
}

// Runs `done` until it holds while a timer keeps firing; counts the ticks seen while `busy`.
struct TickingLoop {
  // Adds up across Wait calls; a positive count shows the event loop kept turning while busy()
  // held.
  int ticks_while_busy = 0;
  bool Wait(const std::function<bool()>& busy, const std::function<bool()>& done) {
    // The timer lives only for this call, so ticks stop being counted once Wait returns.
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
      if (busy()) ++ticks_while_busy;
    });
    // A 0 ms interval fires on each pass of the event loop once pending events are handled, so
    // ticks count loop turns, not time.
    timer.start(0);
    // qWaitFor processes events while it polls done, for at most 60 seconds, and returns whether
    // done became true.
    return QTest::qWaitFor(done, 60000);
  }
};

TEST_F(ActionSheetTest, SendEmailNowMailsWhileTheWindowRuns) {
  testing::SmtpTestServer server;
  ASSERT_TRUE(server.running()) << "aiosmtpd did not start";
  PosixTcpStreamFactory tcp(10000);
  // The program's TCP service points at this stack factory for the length of the test.
  program.app->program().services.tcp = &tcp;
  // With transfer_protocols on, the test expects the status protocol file checked below.
  program.app->program().settings.transfer_protocols = true;
  testing::RecordingEventLog events;
  program.app->program().services.events = &events;
  camera->detection_event_id = 42;  // an earlier detection: a mail sent by hand is not its
  bool ended = false, sent = false;
  TickingLoop loop;
  bool button_off_while_sending = false;
  Run(ActionSheet::kEmail, [&](sheet2& s) {
    auto* page = qobject_cast<p_md_email*>(s.Page(ActionSheet::kEmail));
    // Connected inside the script, because the page only exists while the sheet is open; the
    // result arrives later through this signal.
    QObject::connect(page, &p_md_email::SendingEnded, [&](bool ok) {
      ended = true;
      sent = ok;
    });
    // The SMTP host edit takes the local server's host and port.
    Control<QLineEdit>(s, ActionSheet::kEmail, "id1112")
        ->setText(QString::fromStdString(server.HostAndPort()));
    Control<QLineEdit>(s, ActionSheet::kEmail, "id1047")->setText("guard@korvane.test");
    // One receiver is added through id1047 and id1110, so the mail has a recipient.
    Control<QPushButton>(s, ActionSheet::kEmail, "id1110")->click();
    auto* send = Control<QPushButton>(s, ActionSheet::kEmail, "id1119");
    send->click();
    // Sampled right after the click, so the button has to be disabled for as long as the send is
    // running.
    button_off_while_sending = !send->isEnabled();
    // Waits for SendingEnded while counting loop turns during page->sending(), which shows the
    // send does not block the window.
    EXPECT_TRUE(loop.Wait([&] { return page->sending(); }, [&] { return ended; }));
    EXPECT_TRUE(send->isEnabled());
    PressOk(s);
  });
  EXPECT_TRUE(button_off_while_sending);
  EXPECT_GT(loop.ticks_while_busy, 0) << "the window's event loop stood still while sending";
  EXPECT_TRUE(sent);
  ASSERT_EQ(server.Mails().size(), 1u);
  // The envelope holds the sender from the settings and the one receiver that was added.
  EXPECT_EQ(server.Envelope(1), (Lines{"korvane@example.net", "guard@korvane.test"}));
  EXPECT_EQ(testing::StatusProtocolLines(File("email_protocol.txt")),
            (Lines{"", "prepare email sending !", "try to connect to smtp server !",
                   "connection OK !", "email sending OK !"}));
  const std::vector<EventRecord> logged = events.records();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].action, "email");
  EXPECT_TRUE(logged[0].ok);
  // 0 and not 42: the mail sent by hand is logged without the camera's earlier detection id.
  EXPECT_EQ(logged[0].detection_id, 0);
  // The event log is a local object, so the program's pointer to it is cleared before it goes
  // away.
  program.app->program().services.events = nullptr;
}

TEST_F(ActionSheetTest, TransferNowUploadsWhileTheWindowRunsAndIsDroppedWhileAJobIsPending) {
  testing::TempDir root;
  testing::FtpTestServer server(root.path());
  ASSERT_NE(server.port(), 0) << "pyftpdlib did not start";
  PosixTcpStreamFactory tcp(10000);
  ProgramState& state = program.app->program();
  state.services.tcp = &tcp;
  state.settings.transfer_protocols = true;
  testing::RecordingEventLog events;
  state.services.events = &events;
  camera->detection_event_id = 42;  // an earlier detection: an upload by hand is not its
  const std::string upload = File("report.txt");
  WriteFileBytes(upload, "motion at the door\n");
  // The FTP list file holds report.txt, and checking id1116 below makes the page send the listed
  // files.
  ASSERT_TRUE(SaveListBox({upload}, File(camera->settings().ftp_send_list_file)).ok());
  // ftp_jobs is shared with the transfer job, so it is read under ftp_jobs_mutex.
  auto pending = [&] {
    std::lock_guard<std::mutex> guard(state.ftp_jobs_mutex);
    return state.ftp_jobs;
  };
  TickingLoop loop;
  Run(ActionSheet::kFtp, [&](sheet2& s) {
    Control<QLineEdit>(s, ActionSheet::kFtp, "id1120")->setText("127.0.0.1");
    Control<QLineEdit>(s, ActionSheet::kFtp, "id1122")->setText(QString::number(server.port()));
    Control<QCheckBox>(s, ActionSheet::kFtp, "id1116")->setChecked(true);
    auto* transfer = Control<QPushButton>(s, ActionSheet::kFtp, "id1125");
    {
      // The job waits for the upload lock, so it is surely pending at the second press.
      std::unique_lock<std::mutex> upload_lock(state.ftp_upload_mutex);
      transfer->click();
      EXPECT_EQ(pending(), 1);
      // A second press while a job is pending must not queue another one; it only shows the
      // message in transferState and leaves the button enabled.
      transfer->click();
      EXPECT_EQ(pending(), 1) << "a second job was started while one was pending";
      EXPECT_EQ(Control<QLabel>(s, ActionSheet::kFtp, "transferState")->text(),
                "a transfer is still running");
      EXPECT_TRUE(transfer->isEnabled());
      // Lets the window's loop turn at least three times while the job is blocked, which shows
      // that the presses returned without waiting for the upload.
      loop.Wait([&] { return pending() == 1; }, [&] { return loop.ticks_while_busy > 2; });
    }
    // Once the lock is released, the job runs and the pending count drops to 0; ticks go on being
    // counted while it stays at 1.
    EXPECT_TRUE(loop.Wait([&] { return pending() == 1; }, [&] { return pending() == 0; }));
    PressOk(s);
  });
  EXPECT_GT(loop.ticks_while_busy, 2);
  // The server's root receives the file under its base name with the same bytes.
  EXPECT_EQ(ReadFileBytes(root.File("report.txt")), "motion at the door\n");
  EXPECT_EQ(
      testing::StatusProtocolLines(File("ftp_protocol.txt")),
      (Lines{"", "login to FTP server !", "login OK !", "uploading file(s) !", "upload: " + upload,
             "uploading file(s) finished !", "logout from FTP server !"}));
  const std::vector<EventRecord> logged = events.records();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].action, "ftp");
  EXPECT_EQ(logged[0].result, "uploaded");
  // 0 and not 42: the upload by hand is logged without the camera's earlier detection id.
  EXPECT_EQ(logged[0].detection_id, 0);
  state.services.events = nullptr;
}

}  // namespace
}  // namespace korvane
