/*
 * Edits a camera's motion detection settings and opens the mask area, action and time interval
 * editors. Most controls are filled from the settings on entering the page and stored in one edit
 * on leaving it. The compare format is the exception on storing: it is written at each toggle, so
 * the difference display can be enabled or disabled against the display format. The difference
 * colour is held in difference_colour_ until the page is left. The time interval dialog writes its
 * result straight into the settings when accepted.
 */
#include "ui/pages/camera/p_ipcam_motion.h"

#include <QColorDialog>
#include <algorithm>
#include <cstdio>
#include <mutex>

#include "core/application.h"
#include "core/camera.h"
#include "core/motion_detection.h"
#include "core/prompter.h"
#include "ui/number_text.h"
#include "ui/sheet_launchers.h"
#include "ui/time_dialog.h"
#include "ui_p_ipcam_motion.h"

namespace korvane {

p_ipcam_motion::p_ipcam_motion(CameraPageContext& context, QWidget* parent)
    : CameraPage(context, parent), ui_(std::make_unique<Ui::p_ipcam_motion>()) {
  ui_->setupUi(this);
  // OnSetActive shows "1" here and OnKillActive never stores it, so the field stays read-only.
  ui_->id1020->setEnabled(false);
  for (QAbstractButton* radio : CompareRadios()) {
    OnToggled(radio, [this] { OnCompareFormatClicked(); });
  }
  OnToggled(ui_->id1072, [this] { UpdateDifferenceDependants(); });
  connect(ui_->id1074, &QAbstractButton::clicked, this, &p_ipcam_motion::ChooseColour);
  connect(ui_->id1016, &QAbstractButton::clicked, this, &p_ipcam_motion::SelectAreas);
  connect(ui_->id1015, &QAbstractButton::clicked, this, &p_ipcam_motion::EditActions);
  connect(ui_->id1028, &QAbstractButton::clicked, this, &p_ipcam_motion::EditTimeInterval);
}

p_ipcam_motion::~p_ipcam_motion() = default;

std::vector<QAbstractButton*> p_ipcam_motion::CompareRadios() const {
  return {ui_->id1009, ui_->id1010, ui_->id1011, ui_->id1012};
}

void p_ipcam_motion::OnSetActive() {
  const CameraSettings& cam = camera().settings();
  ui_->id1005->setChecked(!cam.detection_fast);
  ui_->id1006->setChecked(cam.detection_fast);
  ui_->id1021->setText(NumberText(cam.detection_interval_s));
  ui_->id1150->setChecked(cam.pause_after_detection);
  ui_->id1022->setText(NumberText(cam.pause_after_detection_s));
  ui_->id1151->setChecked(cam.start_delay);
  ui_->id1023->setText(NumberText(cam.start_delay_s));
  CheckMode({ui_->id1041, ui_->id1042, ui_->id1043}, cam.reference_mode);
  CheckPosition(CompareRadios(), RadioOfColourCode(cam.test_format));
  ui_->id1017->setText(NumberText(cam.pixel_threshold_24));
  ui_->id1018->setText(NumberText(cam.pixel_threshold_8));
  ui_->id1019->setText(NumberText(cam.pixel_threshold_4));
  ui_->id1020->setText(QStringLiteral("1"));
  ui_->id1072->setChecked(cam.show_difference);
  ui_->id1073->setChecked(cam.difference_no_flicker);
  difference_colour_ = cam.difference_colour;
  ui_->id1014->setText(NumberText(cam.difference_threshold));
  ui_->id1127->setText(NumberText(cam.consecutive_required));
  ShowColour();
  // Runs last, so the difference controls' enabled state follows both the loaded check box and the
  // compare format.
  ApplyDifferenceRule();
}

void p_ipcam_motion::OnKillActive() {
  camera().EditSettings([&](CameraSettings& cam) {
    cam.detection_fast = ui_->id1006->isChecked();
    StoreCameraNumber(ui_->id1021->text(), "detection_interval_s", cam.detection_interval_s);
    cam.pause_after_detection = ui_->id1150->isChecked();
    StoreCameraNumber(ui_->id1022->text(), "pause_after_detection_s", cam.pause_after_detection_s);
    cam.start_delay = ui_->id1151->isChecked();
    StoreCameraNumber(ui_->id1023->text(), "start_delay_s", cam.start_delay_s);
    cam.reference_mode = static_cast<ReferenceMode>(
        std::max(0, CheckedPosition({ui_->id1041, ui_->id1042, ui_->id1043})));
    cam.test_format = ColourCodeOfRadio(CheckedPosition(CompareRadios()));
    StoreCameraNumber(ui_->id1017->text(), "pixel_threshold_24", cam.pixel_threshold_24);
    StoreCameraNumber(ui_->id1018->text(), "pixel_threshold_8", cam.pixel_threshold_8);
    StoreCameraNumber(ui_->id1019->text(), "pixel_threshold_4", cam.pixel_threshold_4);
    cam.show_difference = ui_->id1072->isChecked();
    cam.difference_no_flicker = ui_->id1073->isChecked();
    cam.difference_colour = difference_colour_;
    StoreCameraNumber(ui_->id1014->text(), "difference_threshold", cam.difference_threshold);
    StoreCameraNumber(ui_->id1127->text(), "consecutive_required", cam.consecutive_required);
  });
}

void p_ipcam_motion::ApplyDifferenceRule() {
  const CameraSettings& cam = camera().settings();
  // The difference display is offered only when the compare format equals the display format.
  // Otherwise it is unchecked, and all four of its controls, the check box included, are disabled.
  if (cam.test_format == cam.display_format) {
    ui_->id1072->setEnabled(true);
    UpdateDifferenceDependants();
    return;
  }
  ui_->id1072->setChecked(false);
  for (QWidget* control :
       {static_cast<QWidget*>(ui_->id1072), static_cast<QWidget*>(ui_->id1073),
        static_cast<QWidget*>(ui_->id1074), static_cast<QWidget*>(ui_->id1027)}) {
    control->setEnabled(false);
  }
}

void p_ipcam_motion::UpdateDifferenceDependants() {
  const bool on = ui_->id1072->isChecked();
  ui_->id1073->setEnabled(on);
  ui_->id1074->setEnabled(on);
  ui_->id1027->setEnabled(on);
}

void p_ipcam_motion::OnCompareFormatClicked() {
  camera().EditSettings([&](CameraSettings& s) {
    // Stored at once rather than on leaving, because ApplyDifferenceRule reads the format from the
    // settings.
    s.test_format = ColourCodeOfRadio(CheckedPosition(CompareRadios()));
  });
  ApplyDifferenceRule();
}

void p_ipcam_motion::ShowColour() {
  QPalette palette = ui_->id1027->palette();
  // The Window role paints the swatch's background in the chosen colour.
  palette.setColor(QPalette::Window, ColourFromField(difference_colour_));
  ui_->id1027->setPalette(palette);
}

void p_ipcam_motion::ChooseColour() {
  QColorDialog dialog(ColourFromField(difference_colour_), this);
  dialog.setOption(QColorDialog::DontUseNativeDialog);
  // The button stays disabled while the modal dialog is open. A cancelled dialog leaves the colour
  // as it was.
  ui_->id1074->setEnabled(false);
  if (dialog.exec() == QDialog::Accepted) {
    // Kept on the page until OnKillActive stores it with the other settings.
    difference_colour_ = FieldFromColour(dialog.selectedColor());
    ShowColour();
  }
  ui_->id1074->setEnabled(true);
}

void p_ipcam_motion::SelectAreas() {
  QZ_IPcamera& cam = camera();
  int width = 0, height = 0;
  bool has_picture = false;
  // Presence and size are read inside one picture access, so they describe the same picture.
  cam.WithCurrentPicture([&](const Picture& current) {
    has_picture = current.HasData();
    width = current.width;
    height = current.height;
  });
  if (!has_picture) {
    prompter().Ask("Can't select the mask area !",
                   "You can't select the mask area before you have received a camera picture !",
                   PromptIcon::kExclamation, PromptButtons::kOk);
    return;
  }
  // A stored mask is reused only if it fits the current picture size. Otherwise, or if loading
  // fails, a new empty mask of that size replaces it.
  const bool reuse = cam.MaskFits(width, height);
  // The mask file holds the rows top first, the camera bottom first.
  if (reuse && cam.LoadMask()) {
    cam.FlipMask();
  } else {
    bool existed = false;
    cam.WithMask([&existed](const Mask& mask) { existed = mask.IsValid(); });
    std::string note;
    // The old mask file is removed only when a valid mask existed and a file name is set. A failed
    // removal is only logged to stderr, and the new mask is made anyway.
    if (existed && !cam.settings().mask_file.empty() &&
        !RemoveOldMaskFile(app().program().program_folder,
                           ResolveInProgramFolder(app().program(), cam.settings().mask_file),
                           note)) {
      std::fprintf(stderr, "korvane: %s\n", note.c_str());
    }
    cam.ClearMask(width, height);
  }
  // The button is disabled while the area editor runs. The editor is skipped when the context has
  // none, but the mask is still saved.
  ui_->id1016->setEnabled(false);
  if (context_.masks != nullptr) context_.masks->SelectAreas(this, app(), cam);
  ui_->id1016->setEnabled(true);
  std::string reason;
  bool saved = false;
  {
    // No test reads the mask while it is flipped for the file.
    cam.WithMask([&](Mask&) {
      cam.FlipMask();
      saved = cam.SaveMask(&reason);
      cam.FlipMask();
    });
  }
  // Detection reads the mask from its file: a mask only in memory would test nothing.
  if (!saved) {
    prompter().Ask("Can't save the mask !",
                   "The mask could not be saved (" + reason +
                       "); motion detection can't use it until it is saved !",
                   PromptIcon::kExclamation, PromptButtons::kOk);
  }
}

void p_ipcam_motion::EditActions() {
  ui_->id1015->setEnabled(false);
  // As with the area editor, the action editor is skipped when the context has none, and its
  // button is disabled while it runs.
  if (context_.actions != nullptr) context_.actions->EditActions(this, app(), camera());
  ui_->id1015->setEnabled(true);
}

void p_ipcam_motion::EditTimeInterval() {
  ui_->id1028->setEnabled(false);
  // The dialog edits a copy; the camera takes its times once it is closed with OK.
  CameraSettings edited = camera().settings();
  time_dlg dialog(edited, this);
  if (dialog.exec() == QDialog::Accepted) {
    camera().EditSettings([&](CameraSettings& s) { dialog.Store(s); });
  }
  ui_->id1028->setEnabled(true);
}

}  // namespace korvane
