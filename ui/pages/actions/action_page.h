#pragma once
// What the pages of the "Action At Detection" sheet share besides the camera page interface:
// the naming controls of the motion picture and motion video pages (same object names on
// both, bound to the picture_* or record_* fields), and the file dialogs the pages open.
// Thread-safety: GUI thread only.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <string>
#include <vector>

#include "core/camera_settings.h"

class QAbstractButton;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;

namespace korvane {

class QZ_IPcamera;

// The camera fields of one motion naming scheme.
struct MotionNamingFields {
  std::string& folder;
  NameMode& name_mode;
  std::string& user_text;
  bool& add_time;
  bool& add_date;
  bool& add_number;
  bool& reset_number;
  bool& limit_number;
  int32_t& max_number;
  bool& zero_pad;
  int32_t& zero_width;
  bool& space_guard;
  int32_t& min_free_kb;
};
MotionNamingFields PictureNamingFields(CameraSettings& camera);
MotionNamingFields RecordNamingFields(CameraSettings& camera);

// The naming controls of a page, found by object name (id1013 ... id1136).
class MotionNamingControls {
 public:
  explicit MotionNamingControls(QWidget& page);

  void Load(const MotionNamingFields& fields) const;
  // Numbers with the leading-digit conversion, no range checks.
  void Store(const MotionNamingFields& fields) const;
  // The counter's options are usable only while "add a number" is checked.
  void ApplyEnableState() const;
  // The controls whose click stores the page and refreshes the example.
  std::vector<QAbstractButton*> Refreshing() const;

  QPushButton* folder_button = nullptr;
  QLabel* example = nullptr;
  QLineEdit* user_text = nullptr;
  std::vector<QAbstractButton*> name_radios;
  QCheckBox* add_time = nullptr;
  QCheckBox* add_date = nullptr;
  QCheckBox* add_number = nullptr;
  QCheckBox* reset_number = nullptr;
  QCheckBox* limit_number = nullptr;
  QLineEdit* max_number = nullptr;
  QCheckBox* zero_pad = nullptr;
  QLineEdit* zero_width = nullptr;
  QCheckBox* space_guard = nullptr;
  QLineEdit* min_free_kb = nullptr;
};

// One file dialog of a page: Qt's own dialog (object name "fileDialog") so tests can drive it.
struct FileDialogRequest {
  enum class Kind { kOpen, kOpenMany, kSave };
  Kind kind = Kind::kOpen;
  QString title;
  QString initial;  // a file name or path; a relative one starts in the program folder
  QStringList filters;
  QString default_suffix;
};
// Runs the dialog modally; true with the chosen absolute paths on OK.
bool RunFileDialog(QWidget* parent, const std::string& program_folder,
                   const FileDialogRequest& request, QStringList& chosen);

}  // namespace korvane
