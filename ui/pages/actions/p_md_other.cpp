/*
 * Copies the two detection-window checkboxes between the camera's settings and the page:
 * OnSetActive reads both in when the page is shown, and OnKillActive writes both back in one
 * settings edit when it is left.
 */
#include "ui/pages/actions/p_md_other.h"

#include "core/camera.h"
#include "ui_p_md_other.h"

namespace korvane {

p_md_other::p_md_other(CameraPageContext& context, QWidget* parent)
    : CameraPage(context, parent), ui_(std::make_unique<Ui::p_md_other>()) {
  ui_->setupUi(this);
}

p_md_other::~p_md_other() = default;

void p_md_other::OnSetActive() {
  ui_->id1094->setChecked(camera().settings().other_foreground);
  ui_->id1095->setChecked(camera().settings().other_fullscreen);
}

void p_md_other::OnKillActive() {
  camera().EditSettings([&](CameraSettings& s) {
    s.other_foreground = ui_->id1094->isChecked();
    s.other_fullscreen = ui_->id1095->isChecked();
  });
}

}  // namespace korvane
