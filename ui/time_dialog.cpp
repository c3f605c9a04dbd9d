/*
 * time_dlg edits a camera's schedule: three from/to time windows, AM/PM choices and seven weekday
 * boxes. Load fills the controls from the camera and then applies the enable rules. Toggling any
 * of the six mode buttons re-runs those rules. OK calls Store on the same camera and accepts, and
 * that is the only path that writes anything. The helper arrays pair controls with fields by
 * index, so their orders must match.
 */
#include "ui/time_dialog.h"

#include "core/camera_settings.h"
#include "ui/number_text.h"
#include "ui_time_dialog.h"

namespace korvane {

namespace {

// One time window's controls and fields.
struct WindowControls {
  // The hour and minute edits, then the AM and PM radio pairs for the start and end of the window.
  QLineEdit *from_hour, *from_minute, *to_hour, *to_minute;
  QRadioButton *from_am, *from_pm, *to_am, *to_pm;
};

// Pointers into one CameraSettings. Only the AM flags are stored; PM is their negation.
struct WindowFields {
  int32_t *from_hour, *from_minute, *to_hour, *to_minute;
  bool *from_am, *to_am;
};

// Pads to at least two digits, so 7 becomes "07" and 123 stays "123".
QString TwoDigits(int32_t value) { return QString::asprintf("%02d", value); }

// Entry i must match entry i of ControlsOf. The pointers are valid only while c lives.
std::array<WindowFields, 3> FieldsOf(CameraSettings& c) {
  return {{{&c.window1_from_hour, &c.window1_from_minute, &c.window1_to_hour, &c.window1_to_minute,
            &c.window1_from_am, &c.window1_to_am},
           {&c.window2_from_hour, &c.window2_from_minute, &c.window2_to_hour, &c.window2_to_minute,
            &c.window2_from_am, &c.window2_to_am},
           {&c.window3_from_hour, &c.window3_from_minute, &c.window3_to_hour, &c.window3_to_minute,
            &c.window3_from_am, &c.window3_to_am}}};
}

std::array<WindowControls, 3> ControlsOf(Ui::time_dlg& ui) {
  return {
      {{ui.id1047, ui.id1048, ui.id1049, ui.id1050, ui.id1011, ui.id1012, ui.id1013, ui.id1014},
       {ui.id1052, ui.id1053, ui.id1054, ui.id1055, ui.id1015, ui.id1016, ui.id1017, ui.id1018},
       {ui.id1057, ui.id1058, ui.id1059, ui.id1060, ui.id1019, ui.id1020, ui.id1021, ui.id1022}}};
}

// Monday first, in the same order as WeekdayBoxes, since the two are paired by index.
std::array<bool*, 7> WeekdaysOf(CameraSettings& c) {
  return {&c.weekday_mo, &c.weekday_tu, &c.weekday_we, &c.weekday_th,
          &c.weekday_fr, &c.weekday_sa, &c.weekday_su};
}

std::array<QCheckBox*, 7> WeekdayBoxes(Ui::time_dlg& ui) {
  return {ui.id1061, ui.id1062, ui.id1063, ui.id1064, ui.id1065, ui.id1066, ui.id1067};
}

}  // namespace

// The handlers are connected before Load, so the setChecked calls in Load can already trigger
// ApplyEnableRules. Load ends with a final call in any case.
time_dlg::time_dlg(CameraSettings& camera, QWidget* parent)
    : QDialog(parent), camera_(camera), ui_(std::make_unique<Ui::time_dlg>()) {
  ui_->setupUi(this);
  ui_->id1068->setDefault(true);
  // Writes the controls into camera_ before closing. Cancel and Esc skip this step, so they change
  // nothing.
  connect(ui_->id1068, &QAbstractButton::clicked, this, [this] {
    Store(camera_);
    accept();
  });
  // Esc had been the only way out without storing; a pointer or screen-reader user needs one.
  connect(ui_->id2, &QAbstractButton::clicked, this, &QDialog::reject);
  for (QAbstractButton* control :
       {static_cast<QAbstractButton*>(ui_->id1005), static_cast<QAbstractButton*>(ui_->id1006),
        static_cast<QAbstractButton*>(ui_->id1009), static_cast<QAbstractButton*>(ui_->id1010),
        static_cast<QAbstractButton*>(ui_->id1051), static_cast<QAbstractButton*>(ui_->id1056)}) {
    // The state change, not the click: keys and assistive Toggle change it too.
    connect(control, &QAbstractButton::toggled, this, &time_dlg::ApplyEnableRules);
  }
  Load();
}

time_dlg::~time_dlg() = default;

void time_dlg::Load() {
  ui_->id1005->setChecked(camera_.time_always);
  // Both radios of each pair are set explicitly, so the state is right even if they are not
  // grouped.
  ui_->id1006->setChecked(!camera_.time_always);
  ui_->id1009->setChecked(camera_.time_12h);
  ui_->id1010->setChecked(!camera_.time_12h);
  ui_->id1051->setChecked(camera_.time_window2_on);
  ui_->id1056->setChecked(camera_.time_window3_on);
  const auto fields = FieldsOf(camera_);
  const auto controls = ControlsOf(*ui_);
  for (size_t i = 0; i < fields.size(); ++i) {
    controls[i].from_hour->setText(TwoDigits(*fields[i].from_hour));
    controls[i].from_minute->setText(TwoDigits(*fields[i].from_minute));
    controls[i].to_hour->setText(TwoDigits(*fields[i].to_hour));
    controls[i].to_minute->setText(TwoDigits(*fields[i].to_minute));
    // true checks AM and false checks PM, for both ends of the window.
    controls[i].from_am->setChecked(*fields[i].from_am);
    controls[i].from_pm->setChecked(!*fields[i].from_am);
    controls[i].to_am->setChecked(*fields[i].to_am);
    controls[i].to_pm->setChecked(!*fields[i].to_am);
  }
  const auto days = WeekdaysOf(camera_);
  const auto boxes = WeekdayBoxes(*ui_);
  for (size_t i = 0; i < days.size(); ++i) boxes[i]->setChecked(*days[i]);
  ApplyEnableRules();
}

// Reads only one radio of each pair (id1005, id1009). The other radio is assumed to be its
// opposite.
void time_dlg::Store(CameraSettings& camera) const {
  camera.time_always = ui_->id1005->isChecked();
  camera.time_12h = ui_->id1009->isChecked();
  camera.time_window2_on = ui_->id1051->isChecked();
  camera.time_window3_on = ui_->id1056->isChecked();
  const auto fields = FieldsOf(camera);
  const auto controls = ControlsOf(*ui_);
  // Every window is written, including ones whose controls are disabled, so their shown values are
  // stored as well.
  for (size_t i = 0; i < fields.size(); ++i) {
    *fields[i].from_hour = LeadingNumber(controls[i].from_hour->text());
    *fields[i].from_minute = LeadingNumber(controls[i].from_minute->text());
    *fields[i].to_hour = LeadingNumber(controls[i].to_hour->text());
    *fields[i].to_minute = LeadingNumber(controls[i].to_minute->text());
    *fields[i].from_am = controls[i].from_am->isChecked();
    *fields[i].to_am = controls[i].to_am->isChecked();
  }
  const auto days = WeekdaysOf(camera);
  const auto boxes = WeekdayBoxes(*ui_);
  for (size_t i = 0; i < days.size(); ++i) *days[i] = boxes[i]->isChecked();
}

// The edits of a window are enabled when id1006 is checked and that window is on. Window 1 always
// counts as on. Its AM/PM radios also need id1009. For example, with id1006 on, id1051 off and
// id1009 off, window 1's edits are enabled but its radios are not, and window 2's edits are
// disabled.
void time_dlg::ApplyEnableRules() {
  const bool only_from = ui_->id1006->isChecked();
  const bool twelve = ui_->id1009->isChecked();
  const std::array<bool, 3> window_on = {true, ui_->id1051->isChecked(), ui_->id1056->isChecked()};
  const auto controls = ControlsOf(*ui_);
  for (size_t i = 0; i < controls.size(); ++i) {
    const bool edits = only_from && window_on[i];
    for (QWidget* edit : {controls[i].from_hour, controls[i].from_minute, controls[i].to_hour,
                          controls[i].to_minute}) {
      edit->setEnabled(edits);
    }
    for (QWidget* radio :
         {controls[i].from_am, controls[i].from_pm, controls[i].to_am, controls[i].to_pm}) {
      radio->setEnabled(edits && twelve);
    }
  }
  // The weekday boxes, the window 2 and 3 switches and both clock-format radios follow only_from.
  for (QCheckBox* box : WeekdayBoxes(*ui_)) box->setEnabled(only_from);
  for (QWidget* control :
       {static_cast<QWidget*>(ui_->id1051), static_cast<QWidget*>(ui_->id1056),
        static_cast<QWidget*>(ui_->id1009), static_cast<QWidget*>(ui_->id1010)}) {
    control->setEnabled(only_from);
  }
}

}  // namespace korvane
