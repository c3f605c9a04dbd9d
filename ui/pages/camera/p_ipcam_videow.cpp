/*
 * Shows the video window settings and stores them when the page is left, then brings the live
 * window into line. The window is shown or hidden only when "never show" actually changed. It is
 * refreshed once after the size is stored and again after the display format is stored.
 */
#include "ui/pages/camera/p_ipcam_videow.h"

#include "core/camera.h"
#include "ui/number_text.h"
#include "ui_p_ipcam_videow.h"

namespace korvane {

p_ipcam_videow::p_ipcam_videow(CameraPageContext& context, QWidget* parent)
    : CameraPage(context, parent), ui_(std::make_unique<Ui::p_ipcam_videow>()) {
  ui_->setupUi(this);
}

p_ipcam_videow::~p_ipcam_videow() = default;

std::vector<QAbstractButton*> p_ipcam_videow::FormatRadios() const {
  return {ui_->id1009, ui_->id1010, ui_->id1011, ui_->id1012};
}

void p_ipcam_videow::OnSetActive() {
  const CameraSettings& cam = camera().settings();
  // Two radios stand for one flag: id1005 is checked when the own size is off.
  ui_->id1005->setChecked(!cam.own_window_size);
  ui_->id1006->setChecked(cam.own_window_size);
  ui_->id1007->setText(NumberText(cam.window_width));
  ui_->id1008->setText(NumberText(cam.window_height));
  ui_->id1002->setChecked(cam.never_show_window);
  CheckPosition(FormatRadios(), RadioOfColourCode(cam.display_format));
}

void p_ipcam_videow::OnKillActive() {
  QZ_IPcamera& cam = camera();
  // Taken before the edit, so only a change of the flag shows or hides the window; with no window,
  // nothing is shown or hidden.
  const bool was_never_shown = cam.settings().never_show_window;
  cam.EditSettings([&](CameraSettings& s) {
    s.own_window_size = ui_->id1006->isChecked();
    StoreCameraNumber(ui_->id1007->text(), "window_width", s.window_width);
    StoreCameraNumber(ui_->id1008->text(), "window_height", s.window_height);
    s.never_show_window = ui_->id1002->isChecked();
  });
  const bool never_shown = cam.settings().never_show_window;
  if (cam.video_window) {
    if (was_never_shown && !never_shown) cam.video_window->Show();
    if (!was_never_shown && never_shown) cam.video_window->Hide();
  }
  cam.RefreshWindow();
  // The format is stored only after the first refresh, so the window is refreshed once with the
  // new size and once with the new format.
  cam.EditSettings([&](CameraSettings& s) {
    s.display_format = ColourCodeOfRadio(CheckedPosition(FormatRadios()));
  });
  cam.RefreshWindow();
}

}  // namespace korvane
