#pragma once
// One group of fields on the camera sheet's "More" page, the page of Korvane's own per-camera
// settings (korvane.json). Each feature brings its own section; the page loads and stores them
// with the sheet's page rules and refreshes their live figures once a second while it is shown.
// The Add* helpers lay out one labelled row each, the label being the control's buddy so
// screen readers name the control by it.
// Thread-safety: GUI thread only.

#include <QGroupBox>

class QCheckBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QSpinBox;
class QDoubleSpinBox;

namespace korvane {

class Application;
class QZ_IPcamera;

class MoreSection : public QGroupBox {
  Q_OBJECT

 public:
  MoreSection(const QString& title, QWidget* parent = nullptr);
  // The page comes to the front: fill the controls from the camera.
  virtual void Load(Application& app, const QZ_IPcamera& camera) = 0;
  // The page is left or the sheet takes OK: store the controls into the camera.
  virtual void Store(Application& app, QZ_IPcamera& camera) = 0;
  // Once a second while the page is shown: update figures that change as the camera runs.
  virtual void Refresh(Application&, const QZ_IPcamera&) {}

 protected:
  QCheckBox* AddCheck(const char* object_name, const QString& text);
  QSpinBox* AddNumber(const char* object_name, const QString& label, int minimum, int maximum,
                      const QString& suffix = {});
  QDoubleSpinBox* AddDecimal(const char* object_name, const QString& label, double minimum,
                             double maximum, int decimals, const QString& suffix = {});
  QLineEdit* AddText(const char* object_name, const QString& label);
  // A read-only figure; ShowValue keeps its accessible description in step.
  QLabel* AddFigure(const char* object_name, const QString& label);
  // A line of explanation across the section.
  QLabel* AddNote(const QString& text);

 private:
  QFormLayout* form_;
};

}  // namespace korvane
