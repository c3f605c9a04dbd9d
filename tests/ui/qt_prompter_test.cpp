// The engine's questions as Qt message boxes: title, text, icon, buttons and the answer given.

#include "ui/qt_prompter.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QTimer>

#include "tests/ui/desk.h"

namespace korvane {
namespace {

TEST(QtPrompter, ShowsTheBoxAsAskedAndReturnsTheButtonPressed) {
  testing::EnsureApplication();
  struct Case {
    PromptIcon icon;
    PromptButtons buttons;
    QMessageBox::Icon shown_icon;
    QMessageBox::StandardButtons shown_buttons;
    QMessageBox::StandardButton press;
    PromptAnswer answer;
  };
  // Each case gives the engine's icon and buttons, the Qt icon and standard buttons the box is
  // expected to show, the button to press, and the answer Ask should return. Yes/No appears twice
  // so that both answers are checked.
  const Case cases[] = {
      {PromptIcon::kExclamation, PromptButtons::kOk, QMessageBox::Warning, QMessageBox::Ok,
       QMessageBox::Ok, PromptAnswer::kOk},
      {PromptIcon::kQuestion, PromptButtons::kYesNo, QMessageBox::Question,
       QMessageBox::Yes | QMessageBox::No, QMessageBox::No, PromptAnswer::kNo},
      {PromptIcon::kQuestion, PromptButtons::kYesNo, QMessageBox::Question,
       QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes, PromptAnswer::kYes},
      {PromptIcon::kInformation, PromptButtons::kOkCancel, QMessageBox::Information,
       QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel, PromptAnswer::kCancel},
      {PromptIcon::kError, PromptButtons::kYesNoCancel, QMessageBox::Critical,
       QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Cancel,
       PromptAnswer::kCancel},
  };
  for (const Case& c : cases) {
    // These are captured by reference so the timer's lambda can hand out what the box showed after
    // Ask has returned.
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    // The timer is queued before Ask because Ask blocks in the box's modal loop. The zero-time
    // timer fires inside that loop, records the box, and clicks the chosen button. That ends the
    // loop and lets Ask return the answer.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      title = box->windowTitle();
      text = box->text();
      icon = box->icon();
      buttons = box->standardButtons();
      box->button(c.press)->click();
    });
    // A fresh prompter is made for each case, so no state carries from one case to the next.
    QtPrompter prompter;
    const PromptAnswer answer =
        prompter.Ask("Can't start motion detection !", "Select the mask area !", c.icon, c.buttons);
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(title, "Can't start motion detection !");
    EXPECT_EQ(text, "Select the mask area !");
    EXPECT_EQ(icon, c.shown_icon);
    EXPECT_EQ(buttons, c.shown_buttons);
  }
}

}  // namespace
}  // namespace korvane
