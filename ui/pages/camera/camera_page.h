#pragma once
// What every page of the camera settings sheet shares: the camera being edited (set by the
// sheet's owner before each run and kept until the next one), the program it belongs to, and
// the windows the "Motion Detection" page opens.
// Thread-safety: GUI thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "core/camera_settings.h"
#include "ui/sheet.h"

class QAbstractButton;
class QColor;
class QString;

namespace korvane {

class Application;
class QZ_IPcamera;
class MaskWindowLauncher;
class ActionSheetLauncher;
class Prompter;

struct CameraPageContext {
  Application* app = nullptr;
  QZ_IPcamera* camera = nullptr;
  MaskWindowLauncher* masks = nullptr;
  ActionSheetLauncher* actions = nullptr;
};

class CameraPage : public SheetPage {
  Q_OBJECT

 public:
  CameraPage(CameraPageContext& context, QWidget* parent) : SheetPage(parent), context_(context) {}

 protected:
  QZ_IPcamera& camera() const { return *context_.camera; }
  Application& app() const { return *context_.app; }
  Prompter& prompter() const;
  // The button beside a destination folder: the chooser opens at the camera's folder (the
  // program folder while it is empty) and a chosen folder replaces it. `held`, when given,
  // stays disabled while the chooser is open.
  void ChooseFolder(std::string CameraSettings::*folder, const QString& title,
                    QAbstractButton* held = nullptr);

  CameraPageContext& context_;
};

// The colour of a camera field (red in the low byte) and back.
QColor ColourFromField(uint32_t value);
uint32_t FieldFromColour(const QColor& colour);
// Formats of the video and comparison format radios: position 0..3 -> colour, grey 8, 4, 1.
PictureFormat ColourCodeOfRadio(int position);
int RadioOfColourCode(PictureFormat format);

// A radio group read and set by position; -1 when none is checked, and setting -1 (or a
// position outside the group) leaves none checked.
int CheckedPosition(const std::vector<QAbstractButton*>& radios);
void CheckPosition(const std::vector<QAbstractButton*>& radios, int position);
// A stored selection whose codes are the positions of its radios (none checked = -1).
template <class Mode>
Mode CheckedMode(const std::vector<QAbstractButton*>& radios) {
  return static_cast<Mode>(CheckedPosition(radios));
}
template <class Mode>
void CheckMode(const std::vector<QAbstractButton*>& radios, Mode mode) {
  CheckPosition(radios, static_cast<int>(mode));
}

}  // namespace korvane
