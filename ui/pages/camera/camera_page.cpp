/*
 * Holds helpers shared by the camera settings pages. These are the folder chooser used by the
 * naming pages, the conversion between a packed colour field and QColor, and the mapping between
 * picture formats and radio positions. It also reads or sets a row of radios by position, even
 * when they belong to an exclusive group.
 */
#include "ui/pages/camera/camera_page.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QColor>

#include "core/application.h"
#include "ui/folder_chooser.h"

namespace korvane {

Prompter& CameraPage::prompter() const { return *app().program().services.prompter; }

void CameraPage::ChooseFolder(std::string CameraSettings::*folder, const QString& title,
                              QAbstractButton* held) {
  if (held) held->setEnabled(false);
  // The setting is read before the chooser runs, and a cancelled chooser leaves it unchanged.
  const std::string& current = camera().settings().*folder;
  const std::string start = current.empty() ? app().program().program_folder : current;
  std::string chosen;
  if (CDirDialog::Choose(this, prompter(), start, title, chosen)) {
    camera().EditSettings([&](CameraSettings& s) { s.*folder = chosen; });
  }
  if (held) held->setEnabled(true);
}

QColor ColourFromField(uint32_t value) {
  // Red sits in the low byte, so 0x00FF8040 gives red 0x40, green 0x80 and blue 0xFF, and the top
  // byte is ignored.
  return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

uint32_t FieldFromColour(const QColor& colour) {
  return static_cast<uint32_t>(colour.red()) | (static_cast<uint32_t>(colour.green()) << 8) |
         (static_cast<uint32_t>(colour.blue()) << 16);
}

PictureFormat ColourCodeOfRadio(int position) {
  static constexpr PictureFormat kFormats[] = {PictureFormat::kColour24, PictureFormat::kGrey8,
                                               PictureFormat::kGrey4, PictureFormat::kGrey1};
  // Positions outside 0..3, including -1 for no radio checked, fall back to colour.
  return position >= 0 && position < 4 ? kFormats[position] : PictureFormat::kColour24;
}

int RadioOfColourCode(PictureFormat format) {
  switch (format) {
    case PictureFormat::kGrey8:
      return 1;
    case PictureFormat::kGrey4:
      return 2;
    case PictureFormat::kGrey1:
      return 3;
    default:
      // Any format other than the three greys, colour included, selects the first radio.
      return 0;
  }
}

int CheckedPosition(const std::vector<QAbstractButton*>& radios) {
  for (size_t i = 0; i < radios.size(); ++i) {
    if (radios[i]->isChecked()) return static_cast<int>(i);
  }
  return -1;
}

void CheckPosition(const std::vector<QAbstractButton*>& radios, int position) {
  for (size_t i = 0; i < radios.size(); ++i) {
    QButtonGroup* group = radios[i]->group();
    // An exclusive group refuses to uncheck its checked button.
    const bool exclusive = group != nullptr && group->exclusive();
    if (exclusive) group->setExclusive(false);
    radios[i]->setChecked(static_cast<int>(i) == position);
    if (exclusive) group->setExclusive(true);
  }
}

}  // namespace korvane
