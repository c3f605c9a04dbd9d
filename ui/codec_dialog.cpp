/*
 * A modal dialog offering uncompressed video or Motion JPEG with a quality field; QtCodecChooser
 * runs it over the active window and writes the result back only on OK.
 */
#include "ui/codec_dialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <algorithm>

#include "ui/number_text.h"
#include "ui_codec_dialog.h"

namespace korvane {

CodecDialog::CodecDialog(const CodecChoice& initial, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::CodecDialog>()) {
  ui_->setupUi(this);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->setObjectName("buttonBox");
  layout()->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Connected before the boxes are set so a toggle updates the quality field; the direct call
  // below covers the case where setting the boxes toggles nothing.
  connect(ui_->codec_uncompressed, &QAbstractButton::toggled, this, &CodecDialog::UpdateQuality);
  ui_->codec_uncompressed->setChecked(initial.codec == VideoCodec::kUncompressed);
  // Exactly one radio is checked: any codec other than uncompressed shows as Motion JPEG.
  ui_->codec_mjpeg->setChecked(initial.codec != VideoCodec::kUncompressed);
  ui_->codec_quality->setText(NumberText(initial.quality));
  UpdateQuality();
}

CodecDialog::~CodecDialog() = default;

// Quality is editable only while Motion JPEG is chosen.
void CodecDialog::UpdateQuality() { ui_->codec_quality->setEnabled(ui_->codec_mjpeg->isChecked()); }

CodecChoice CodecDialog::Choice() const {
  CodecChoice choice;
  choice.codec =
      ui_->codec_uncompressed->isChecked() ? VideoCodec::kUncompressed : VideoCodec::kMotionJpeg;
  // Out-of-range numbers are pulled into 1..100: "150" gives 100, "0" gives 1.
  choice.quality = std::clamp(LeadingNumber(ui_->codec_quality->text()), 1, 100);
  return choice;
}

bool QtCodecChooser::Choose(CodecChoice& choice) {
  QWidget* parent = QApplication::activeModalWidget();
  // With no modal window and no active window the dialog has no parent.
  if (parent == nullptr) parent = QApplication::activeWindow();
  CodecDialog dialog(choice, parent);
  // Cancel leaves the caller's choice untouched.
  if (dialog.exec() != QDialog::Accepted) return false;
  choice = dialog.Choice();
  return true;
}

}  // namespace korvane
