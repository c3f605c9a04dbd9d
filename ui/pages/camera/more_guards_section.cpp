/*
 * Builds the false-alarm section: four number boxes and a checkbox for the guard settings, plus
 * three figures from the camera. Load fills the boxes from the camera. Refresh asks the camera for
 * figures computed with the guards as the boxes show them now (Shown), so the figures follow edits
 * that are not yet stored. Store commits half-typed numbers before handing the same Shown values
 * to SetGuardSettings.
 */
#include "ui/pages/camera/more_guards_section.h"

#include <QCheckBox>
#include <QLabel>
#include <QSpinBox>
#include <algorithm>

#include "core/camera.h"
#include "ui/sheet.h"

namespace korvane {

namespace {

// A typed number beyond the field's range is held at its end (150 % becomes 100 %), where a
// plain spin box would refuse the last digit and keep 15.
void ClampTyped(QSpinBox* box, int low, int high) {
  // The wide range lets almost any typed value reach valueChanged, and the real limits are then
  // kept only by the handler below.
  box->setRange(-999999, 999999);
  QObject::connect(box, &QSpinBox::valueChanged, box, [box, low, high](int value) {
    // Setting the clamped value emits valueChanged again, but that value is in range, so the
    // handler stops there.
    if (value < low || value > high) box->setValue(std::clamp(value, low, high));
  });
}

QString Percent(float value) {
  // A negative figure means nothing was measured. Otherwise the figure has one decimal, so 12.345
  // shows as "12.3 %".
  return value < 0 ? QStringLiteral("none yet") : QStringLiteral("%1 %").arg(value, 0, 'f', 1);
}

QString Missing() { return QStringLiteral("none yet (the camera needs a picture and a mask)"); }

}  // namespace

MoreGuardsSection::MoreGuardsSection(QWidget* parent)
    : MoreSection(QStringLiteral("False alarms"), parent) {
  setObjectName(QStringLiteral("guardsSection"));
  AddNote(QStringLiteral(
      "0 turns a guard off. Set them while watching the figures below: each new picture of "
      "the preview against the one before, with the settings as they stand here."));
  lightswitch_percent_ = AddNumber("lightswitchPercent", QStringLiteral("&Light change above:"), 0,
                                   100, QStringLiteral(" % changed cells"));
  lightswitch_skip_ = AddNumber("lightswitchSkip", QStringLiteral("&Skip after a light change:"), 0,
                                100, QStringLiteral(" tests"));
  max_difference_percent_ =
      AddNumber("maxDifferencePercent", QStringLiteral("&Never detect above:"), 0, 100,
                QStringLiteral(" % difference"));
  despeckle_ =
      AddNumber("despeckle", QStringLiteral("Speck &filter:"), 0, 3, QStringLiteral(" px"));
  // Each box gets the same limits as its AddNumber call above.
  ClampTyped(lightswitch_percent_, 0, 100);
  ClampTyped(lightswitch_skip_, 0, 100);
  ClampTyped(max_difference_percent_, 0, 100);
  ClampTyped(despeckle_, 0, 3);
  largest_blob_only_ =
      AddCheck("largestBlobOnly", QStringLiteral("Count only the l&argest changed area"));
  difference_ = AddFigure("lastDifference", QStringLiteral("Last difference:"));
  counted_ = AddFigure("countedDifference", QStringLiteral("Counted after the filter:"));
  changed_cells_ = AddFigure("changedCells", QStringLiteral("Changed cells:"));
}

void MoreGuardsSection::Load(Application& app, const QZ_IPcamera& camera) {
  lightswitch_percent_->setValue(camera.settings().lightswitch_percent);
  lightswitch_skip_->setValue(camera.settings().lightswitch_skip);
  max_difference_percent_->setValue(camera.settings().max_difference_percent);
  despeckle_->setValue(camera.settings().despeckle);
  largest_blob_only_->setChecked(camera.settings().largest_blob_only);
  Refresh(app, camera);
}

void MoreGuardsSection::Store(Application&, QZ_IPcamera& camera) {
  // Typed text not yet taken by the box (no Enter, no focus change) is taken, clamped, now.
  for (QSpinBox* box :
       {lightswitch_percent_, lightswitch_skip_, max_difference_percent_, despeckle_}) {
    box->interpretText();
  }
  camera.SetGuardSettings(Shown());
}

GuardSettings MoreGuardsSection::Shown() const {
  GuardSettings guards;
  guards.lightswitch_percent = lightswitch_percent_->value();
  guards.lightswitch_skip = lightswitch_skip_->value();
  guards.max_difference_percent = max_difference_percent_->value();
  guards.despeckle = despeckle_->value();
  guards.largest_blob_only = largest_blob_only_->isChecked();
  return guards;
}

void MoreGuardsSection::Refresh(Application&, const QZ_IPcamera& camera) {
  const TestFigures figures = camera.AskForFigures(Shown());
  // A negative difference means the camera has no figures yet, so all three lines say so and
  // nothing else is computed.
  if (figures.difference < 0) {
    ShowValue(difference_, Missing());
    ShowValue(counted_, Missing());
    ShowValue(changed_cells_, Missing());
    return;
  }
  ShowValue(difference_, Percent(figures.difference) + QStringLiteral(" of tested pixels"));
  ShowValue(counted_, Percent(figures.counted) + QStringLiteral(" (what detection compares)"));
  QString cells = Percent(figures.changed_cells);
  // The verdict is added only when the guard is on and the cells were measured. With the box at 40
  // and 55.0 % changed cells, this reads "55.0 %: a light change". At exactly 40.0 it is not one,
  // since the test is strictly above.
  if (lightswitch_percent_->value() > 0 && figures.changed_cells >= 0) {
    cells += figures.changed_cells > static_cast<float>(lightswitch_percent_->value())
                 ? QStringLiteral(": a light change")
                 : QStringLiteral(": not a light change");
  }
  ShowValue(changed_cells_, cells);
}

}  // namespace korvane
