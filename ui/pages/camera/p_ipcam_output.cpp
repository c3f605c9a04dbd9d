/*
 * Loads the camera's text-overlay settings into the page and stores them back when the page is
 * left, then passes the stored date and time formats to the program state. The text and background
 * colours live in two members between those calls. The colour buttons edit those members through a
 * modal dialog. paintEvent draws a sample string in those colours at a marker widget, and fills a
 * background only while transparency is off.
 */
#include "ui/pages/camera/p_ipcam_output.h"

#include <QColorDialog>
#include <QPainter>

#include "core/camera.h"
#include "core/program_state.h"
#include "ui_p_ipcam_output.h"

namespace korvane {

p_ipcam_output::p_ipcam_output(CameraPageContext& context, QWidget* parent)
    : CameraPage(context, parent), ui_(std::make_unique<Ui::p_ipcam_output>()) {
  ui_->setupUi(this);
  // Typed text never becomes a seventh position or a third format.
  for (QComboBox* box : {ui_->id1031, ui_->id1032, ui_->id1033, ui_->id1034, ui_->id1035}) {
    box->setInsertPolicy(QComboBox::NoInsert);
  }
  // Each lambda passes its own member by reference, so the dialog writes straight into
  // text_colour_ or back_colour_; nothing reaches the settings before OnKillActive.
  connect(ui_->id1036, &QAbstractButton::clicked, this,
          [this] { ChooseColour(ui_->id1036, text_colour_); });
  connect(ui_->id1037, &QAbstractButton::clicked, this,
          [this] { ChooseColour(ui_->id1037, back_colour_); });
  // Transparency decides whether paintEvent fills the sample's background, so toggling it
  // repaints.
  OnToggled(ui_->id1039, [this] { update(); });
}

p_ipcam_output::~p_ipcam_output() = default;

void p_ipcam_output::OnSetActive() {
  const CameraSettings& cam = camera().settings();
  ui_->id1024->setChecked(cam.overlay_in_window);
  ui_->id1025->setChecked(cam.overlay_in_capture);
  ui_->id1026->setText(QString::fromStdString(cam.overlay_user_text));
  ui_->id1027->setChecked(cam.overlay_show_text);
  ui_->id1031->setCurrentIndex(cam.overlay_text_position);
  ui_->id1028->setChecked(cam.overlay_show_time);
  ui_->id1032->setCurrentIndex(cam.overlay_time_position);
  ui_->id1034->setCurrentIndex(cam.overlay_time_format);
  ui_->id1029->setChecked(cam.overlay_show_date);
  ui_->id1033->setCurrentIndex(cam.overlay_date_position);
  ui_->id1035->setCurrentIndex(cam.overlay_date_format);
  ui_->id1039->setChecked(cam.overlay_transparent);
  text_colour_ = cam.overlay_text_colour;
  back_colour_ = cam.overlay_back_colour;
  // The colours are held in members, not widgets, so the sample is repainted explicitly to show
  // them.
  update();
}

void p_ipcam_output::OnKillActive() {
  camera().EditSettings([&](CameraSettings& cam) {
    cam.overlay_in_window = ui_->id1024->isChecked();
    cam.overlay_in_capture = ui_->id1025->isChecked();
    cam.overlay_user_text = ui_->id1026->text().toStdString();
    cam.overlay_show_text = ui_->id1027->isChecked();
    cam.overlay_text_position = ui_->id1031->currentIndex();
    cam.overlay_show_time = ui_->id1028->isChecked();
    cam.overlay_time_position = ui_->id1032->currentIndex();
    cam.overlay_time_format = ui_->id1034->currentIndex();
    cam.overlay_show_date = ui_->id1029->isChecked();
    cam.overlay_date_position = ui_->id1033->currentIndex();
    cam.overlay_date_format = ui_->id1035->currentIndex();
    cam.overlay_transparent = ui_->id1039->isChecked();
    cam.overlay_text_colour = text_colour_;
    cam.overlay_back_colour = back_colour_;
  });
  // Read back from the stored settings after EditSettings, so the program takes exactly the values
  // just stored.
  camera().program.date_format = camera().settings().overlay_date_format;
  camera().program.time_format = camera().settings().overlay_time_format;
}

void p_ipcam_output::ChooseColour(QPushButton* button, uint32_t& colour) {
  QColorDialog dialog(ColourFromField(colour), this);
  dialog.setOption(QColorDialog::DontUseNativeDialog);
  // The button is disabled for the dialog's life and enabled again whether the dialog was accepted
  // or cancelled; a cancel leaves the colour as it was.
  button->setEnabled(false);
  if (dialog.exec() == QDialog::Accepted) {
    colour = FieldFromColour(dialog.selectedColor());
    update();
  }
  button->setEnabled(true);
}

void p_ipcam_output::paintEvent(QPaintEvent* event) {
  CameraPage::paintEvent(event);
  QPainter painter(this);
  painter.setFont(font());
  const QPoint corner = ui_->id1040->geometry().topLeft();
  const QString text = QString::fromLatin1(kSampleText);
  const QFontMetrics metrics = painter.fontMetrics();
  if (!ui_->id1039->isChecked()) {
    // The background covers only the text's advance width and the font's height, not the whole
    // marker widget.
    painter.fillRect(QRect(corner, QSize(metrics.horizontalAdvance(text), metrics.height())),
                     ColourFromField(back_colour_));
  }
  painter.setPen(ColourFromField(text_colour_));
  // drawText takes a baseline, so the ascent is added: a corner at y 20 with ascent 11 puts the
  // baseline at 31 and the glyph tops at the corner.
  painter.drawText(corner.x(), corner.y() + metrics.ascent(), text);
}

}  // namespace korvane
