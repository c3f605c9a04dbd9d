/*
 * Two pages of the program settings sheet copy fields of one shared ProgramSettings record into
 * their generated controls in OnSetActive and write them back in OnKillActive. Each page holds a
 * reference to the record, not a copy, so every write lands in the stored settings at once. A page
 * that has been left is not rolled back by a later Cancel.
 */
#include "ui/pages/program/program_page.h"

#include <algorithm>

#include "core/program_state.h"
#include "ui/number_text.h"
#include "ui_p_set_general.h"
#include "ui_p_set_window.h"

namespace korvane {

p_set_general::p_set_general(ProgramSettings& settings, QWidget* parent)
    : SheetPage(parent), settings_(settings), ui_(std::make_unique<Ui::p_set_general>()) {
  ui_->setupUi(this);
}

// Defined here, where Ui::p_set_general is complete, so the unique_ptr can delete it; the header
// only declares the type.
p_set_general::~p_set_general() = default;

void p_set_general::OnSetActive() {
  ui_->id1013->setChecked(settings_.new_window_caption);
  ui_->id1069->setChecked(settings_.windows_topmost);
  ui_->id1099->setChecked(settings_.taskbar_button);
  ui_->id1100->setChecked(settings_.systray_icon);
  ui_->id1149->setChecked(settings_.start_minimised);
  ui_->id1130->setChecked(settings_.transfer_protocols);
}

void p_set_general::OnKillActive() {
  settings_.new_window_caption = ui_->id1013->isChecked();
  settings_.windows_topmost = ui_->id1069->isChecked();
  settings_.taskbar_button = ui_->id1099->isChecked();
  settings_.systray_icon = ui_->id1100->isChecked();
  settings_.start_minimised = ui_->id1149->isChecked();
  settings_.transfer_protocols = ui_->id1130->isChecked();
}

p_set_window::p_set_window(ProgramSettings& settings, QWidget* parent)
    : SheetPage(parent), settings_(settings), ui_(std::make_unique<Ui::p_set_window>()) {
  ui_->setupUi(this);
}

p_set_window::~p_set_window() = default;

void p_set_window::OnSetActive() {
  ui_->id1070->setText(NumberText(settings_.combine_per_row));
  // combine_mode 0, 1 and 2 each check one radio; any other value leaves all three unchecked.
  ui_->id1005->setChecked(settings_.combine_mode == 0);
  ui_->id1006->setChecked(settings_.combine_mode == 1);
  ui_->id1009->setChecked(settings_.combine_mode == 2);
  ui_->id1048->setText(NumberText(settings_.combine_width));
  ui_->id1049->setText(NumberText(settings_.combine_height));
  ui_->id1071->setChecked(settings_.combine_caption);
}

void p_set_window::OnKillActive() {
  StoreProgramNumber(ui_->id1070->text(), "combine_per_row", settings_.combine_per_row);
  // The checks run in order, so the last checked radio wins. If none is checked, as after loading
  // a mode outside 0–2, combine_mode keeps its old value.
  if (ui_->id1005->isChecked()) settings_.combine_mode = 0;
  if (ui_->id1006->isChecked()) settings_.combine_mode = 1;
  if (ui_->id1009->isChecked()) settings_.combine_mode = 2;
  StoreProgramNumber(ui_->id1048->text(), "combine_width", settings_.combine_width);
  StoreProgramNumber(ui_->id1049->text(), "combine_height", settings_.combine_height);
  settings_.combine_caption = ui_->id1071->isChecked();
}

}  // namespace korvane
