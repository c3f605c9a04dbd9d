#pragma once
// CSelAr, "Select The Areas": the user paints the tested cells of a camera's mask over a copy of
// its current picture. Painting only sets cells; "unselect all" clears them. The brush, the
// selection colour and the transparency are program-wide and saved with the program settings.
// Thread-safety: GUI thread only; the camera's picture is copied once under the camera lock and
// every mask change takes the lock too.

#include <QDialog>
#include <QElapsedTimer>
#include <QImage>
#include <array>
#include <cstdint>

#include "ui/sheet_launchers.h"
#include "ui_mask_window.h"

namespace korvane {

class ProgramState;
class QZ_IPcamera;

class CSelAr : public QDialog {
  Q_OBJECT

 public:
  // REQUIRES: the camera has a current picture and a mask of its size (the Motion Detection
  // page prepares both before it opens the window and writes the mask file afterwards).
  CSelAr(ProgramState& program, QZ_IPcamera& camera, QWidget* parent = nullptr);

  // Where the picture sits in the window, in window pixels.
  QRect PictureRect() const { return picture_rect_; }
  // Reads the transparency field, clamps it to 0..100, writes it back and keeps it program-wide.
  int ReadTransparency();
  // Window pixels as they are drawn (the picture with its tested cells blended).
  const QImage& Canvas() const { return canvas_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // Copies the picture and draws it with its tested cells, once.
  void FirstDrawing();
  void DrawAll();
  // Sets (or, with value 0, clears) the brush's square of cells whose top left is at x, y.
  void PaintAt(int x, int y, uint8_t value = 1);
  void SetAllCells(uint8_t value);
  void ChooseBrush(uint32_t size);
  void ChooseColour();
  void MakeBlendTable();

  Ui::CSelAr ui_;
  ProgramState& program_;
  QZ_IPcamera& camera_;
  QImage picture_;  // the copy of the camera's picture, top row first
  QImage canvas_;   // the picture with the tested cells blended in
  QRect picture_rect_;
  bool painting_ = false;
  QPoint brush_cursor_;  // the keyboard's brush, in picture pixels from the top left
  bool picture_copied_ = false;
  bool canvas_stale_ = false;
  bool mask_usable_ = false;
  int blend_transparency_ = -1;
  uint32_t blend_colour_ = 0;
  std::array<std::array<uint8_t, 256>, 3> blend_{};  // per channel: picture value -> blended
  QElapsedTimer since_first_drawing_;
};

// Opens CSelAr modally for the desktop program.
class QtMaskWindowLauncher : public MaskWindowLauncher {
 public:
  void SelectAreas(QWidget* parent, Application& app, QZ_IPcamera& camera) override;
};

}  // namespace korvane
