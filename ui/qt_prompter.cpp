/*
 * Maps the engine's icon and button choices onto a modal QMessageBox, shows it, and maps the
 * button that closed it back to a PromptAnswer.
 */
#include "ui/qt_prompter.h"

#include <QApplication>
#include <QMessageBox>

namespace korvane {

PromptAnswer QtPrompter::Ask(const std::string& title, const std::string& text, PromptIcon icon,
                             PromptButtons buttons) {
  // Information is the fallback for an icon value that no case below names.
  QMessageBox::Icon box_icon = QMessageBox::Information;
  switch (icon) {
    case PromptIcon::kInformation:
      box_icon = QMessageBox::Information;
      break;
    case PromptIcon::kExclamation:
      box_icon = QMessageBox::Warning;
      break;
    case PromptIcon::kQuestion:
      box_icon = QMessageBox::Question;
      break;
    case PromptIcon::kError:
      box_icon = QMessageBox::Critical;
      break;
  }
  QMessageBox::StandardButtons box_buttons = QMessageBox::Ok;
  switch (buttons) {
    case PromptButtons::kOk:
      box_buttons = QMessageBox::Ok;
      break;
    case PromptButtons::kOkCancel:
      box_buttons = QMessageBox::Ok | QMessageBox::Cancel;
      break;
    case PromptButtons::kYesNo:
      box_buttons = QMessageBox::Yes | QMessageBox::No;
      break;
    case PromptButtons::kYesNoCancel:
      box_buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
      break;
  }
  // activeWindow() can be null; the box is then shown as a top-level window.
  QMessageBox box(box_icon, QString::fromStdString(title), QString::fromStdString(text),
                  box_buttons, QApplication::activeWindow());
  // Ok, and any result not named here, maps to kOk.
  switch (box.exec()) {
    case QMessageBox::Cancel:
      return PromptAnswer::kCancel;
    case QMessageBox::Yes:
      return PromptAnswer::kYes;
    case QMessageBox::No:
      return PromptAnswer::kNo;
    default:
      return PromptAnswer::kOk;
  }
}

}  // namespace korvane
