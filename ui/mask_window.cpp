#include "ui/mask_window.h"

#include <QColorDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QShortcut>
#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "core/application.h"
#include "core/camera.h"
#include "core/program_state.h"
#include "ui/number_text.h"

namespace korvane {

namespace {

constexpr int kBandAbove = 50;
constexpr int kBandBelow = 30;
constexpr int kMinPictureWidth = 520;
constexpr int kBrushImageSize = 24;
// A press or move this far left of or above the picture still paints, from its edge.
constexpr int kEdgeSlack = 3;
constexpr qint64 kRedrawPauseMs = 200;

QIcon BrushIcon(int size) {
  QPixmap pixmap(kBrushImageSize, kBrushImageSize);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  const int offset = (kBrushImageSize - size) / 2;
  painter.fillRect(offset, offset, size, size, Qt::black);
  return QIcon(pixmap);
}

}  // namespace

CSelAr::CSelAr(ProgramState& program, QZ_IPcamera& camera, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      program_(program),
      camera_(camera) {
  ui_.setupUi(this);
  // F2 gives the picture the keyboard so it can be painted with keys; Tab takes it back to the
  // controls. The picture stays out of the tab chain, so the window opens and tabs as before.
  auto* focus_picture = new QShortcut(QKeySequence(Qt::Key_F2), this);
  connect(focus_picture, &QShortcut::activated, this, [this] {
    setFocus(Qt::ShortcutFocusReason);
    update(picture_rect_);
  });
  setAccessibleDescription(
      tr("F2 focuses the picture: arrow keys move the brush, Space paints, Delete clears."));
  const std::array<std::pair<QToolButton*, int>, 3> brushes{
      {{ui_.id2028, 4}, {ui_.id2029, 8}, {ui_.id2030, 16}}};
  for (const auto& [button, size] : brushes) {
    button->setIcon(BrushIcon(size));
    button->setIconSize(QSize(kBrushImageSize, kBrushImageSize));
    button->setFixedSize(kBrushImageSize + 10, kBrushImageSize + 10);
    button->setChecked(program_.settings.mask_brush == static_cast<uint32_t>(size));
    // The state change, not the click: arrow keys and an assistive Toggle choose a brush too.
    connect(button, &QToolButton::toggled, this, [this, size = size](bool on) {
      if (on) ChooseBrush(size);
    });
  }
  connect(ui_.id2026, &QPushButton::clicked, this, [this] { SetAllCells(1); });
  connect(ui_.id2027, &QPushButton::clicked, this, [this] { SetAllCells(0); });
  connect(ui_.id2031, &QPushButton::clicked, this, &CSelAr::ChooseColour);
  connect(ui_.id2032, &QPushButton::clicked, this, [this] {
    ReadTransparency();
    accept();
  });
  ui_.id1145->setText(QString::number(program_.settings.mask_transparency));

  // The window is sized by the picture: at least 520 wide, 50 above and 30 below it.
  int picture_width = 0, picture_height = 0;
  camera_.WithCurrentPicture([&](const Picture& current) {
    picture_width = current.width;
    picture_height = current.height;
  });
  // Without a mask of the picture's size nothing is painted into it.
  mask_usable_ = camera_.MaskFits(picture_width, picture_height);
  const int inner_width = std::max(picture_width, kMinPictureWidth);
  // Never narrower than the control row needs: a font wider than the one the 520 was chosen for
  // would cut the buttons' words.
  const int window_width =
      std::max(inner_width + 20, ui_.controlRow->layout()->minimumSize().width());
  setFixedSize(window_width, picture_height + kBandAbove + kBandBelow);
  ui_.controlRow->setGeometry(0, 0, window_width, kBandAbove);
  picture_rect_ =
      QRect(window_width / 2 - picture_width / 2 - 1, kBandAbove, picture_width, picture_height);
  if (const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen()) {
    const QRect desktop = screen->availableGeometry();
    move(desktop.x() + (desktop.width() - width()) / 2,
         desktop.y() + (desktop.height() - height()) / 2);
  }
}

int CSelAr::ReadTransparency() {
  int32_t value = 0;
  StoreProgramNumber(ui_.id1145->text(), "mask_transparency", value);
  const QString text = QString::number(value);
  if (ui_.id1145->text() != text) ui_.id1145->setText(text);
  program_.settings.mask_transparency = value;
  if (value != blend_transparency_) canvas_stale_ = true;
  return value;
}

void CSelAr::MakeBlendTable() {
  const int transparency = program_.settings.mask_transparency;
  const uint32_t colour = program_.settings.mask_colour;
  // Per channel: (1 - T/100) x selection + T/100 x picture, truncated; in integers so that
  // exact results stay exact.
  for (int channel = 0; channel < 3; ++channel) {
    const int selection = static_cast<int>((colour >> (8 * channel)) & 0xFF);
    for (int value = 0; value < 256; ++value) {
      blend_[channel][value] =
          static_cast<uint8_t>(((100 - transparency) * selection + transparency * value) / 100);
    }
  }
  blend_transparency_ = transparency;
  blend_colour_ = colour;
}

void CSelAr::FirstDrawing() {
  if (picture_copied_) return;
  camera_.WithCurrentPicture([&](const Picture& source) {
    picture_ = QImage(source.width, source.height, QImage::Format_RGB888);
    if (source.bits == 24 && source.HasData()) {
      for (int y = 0; y < source.height; ++y) {
        const uint8_t* from =
            &source.pixels[static_cast<size_t>(source.height - 1 - y) * source.RowBytes()];
        uint8_t* to = picture_.scanLine(y);
        for (int x = 0; x < source.width; ++x, from += 3, to += 3) {
          to[0] = from[2];
          to[1] = from[1];
          to[2] = from[0];
        }
      }
    } else {
      picture_.fill(Qt::black);
    }
  });
  picture_copied_ = true;
  DrawAll();
  since_first_drawing_.start();
}

void CSelAr::DrawAll() {
  MakeBlendTable();
  canvas_ = picture_.copy();
  if (mask_usable_) {
    camera_.WithMask([&](const Mask& mask) {
      for (int y = 0; y < canvas_.height(); ++y) {
        // The mask keeps its rows bottom row first, like the pictures.
        const uint8_t* cells = &mask.bytes[static_cast<size_t>(mask.height - 1 - y) * mask.width];
        uint8_t* pixel = canvas_.scanLine(y);
        for (int x = 0; x < canvas_.width(); ++x, pixel += 3) {
          if (cells[x] != 1) continue;
          for (int channel = 0; channel < 3; ++channel) {
            pixel[channel] = blend_[channel][pixel[channel]];
          }
        }
      }
    });
  }
  canvas_stale_ = false;
}

void CSelAr::paintEvent(QPaintEvent*) {
  ReadTransparency();
  if (!picture_copied_) {
    FirstDrawing();
  } else if ((canvas_stale_ || program_.settings.mask_colour != blend_colour_) &&
             since_first_drawing_.elapsed() >= kRedrawPauseMs) {
    DrawAll();
  }
  QPainter painter(this);
  painter.drawImage(picture_rect_.topLeft(), canvas_);
  if (hasFocus() && mask_usable_) {
    // The keyboard's brush: a dashed square in both black and white, seen on any picture.
    const int brush = static_cast<int>(program_.settings.mask_brush);
    const QRect square(picture_rect_.topLeft() + brush_cursor_, QSize(brush - 1, brush - 1));
    painter.setPen(QPen(Qt::white, 1));
    painter.drawRect(square);
    painter.setPen(QPen(Qt::black, 1, Qt::DashLine));
    painter.drawRect(square);
  }
}

void CSelAr::PaintAt(int x, int y, uint8_t value) {
  const QRect& r = picture_rect_;
  if (!mask_usable_ || x < r.left() - kEdgeSlack || x > r.right() || y < r.top() - kEdgeSlack ||
      y > r.bottom()) {
    return;
  }
  FirstDrawing();
  if (canvas_stale_) DrawAll();
  x = std::max(x, r.left());
  y = std::max(y, r.top());
  const int brush = static_cast<int>(program_.settings.mask_brush);
  const int first_column = x - r.left(), first_row = y - r.top();
  const int last_column = std::min(first_column + brush, canvas_.width());
  const int last_row = std::min(first_row + brush, canvas_.height());
  camera_.WithMask([&](Mask& mask) {
    for (int row = first_row; row < last_row; ++row) {
      uint8_t* cells = &mask.bytes[static_cast<size_t>(mask.height - 1 - row) * mask.width];
      const uint8_t* from = picture_.constScanLine(row) + first_column * 3;
      uint8_t* to = canvas_.scanLine(row) + first_column * 3;
      for (int column = first_column; column < last_column; ++column, from += 3, to += 3) {
        cells[column] = value;
        // Blended from the picture, so going over a cell twice does not darken it.
        for (int channel = 0; channel < 3; ++channel) {
          to[channel] = value ? blend_[channel][from[channel]] : from[channel];
        }
      }
    }
  });
  update(QRect(r.left() + first_column, r.top() + first_row, last_column - first_column,
               last_row - first_row));
}

void CSelAr::SetAllCells(uint8_t value) {
  ReadTransparency();
  if (mask_usable_) {
    camera_.WithMask(
        [value](Mask& mask) { std::fill(mask.bytes.begin(), mask.bytes.end(), value); });
  }
  if (picture_copied_) DrawAll();
  update(picture_rect_);
}

void CSelAr::ChooseBrush(uint32_t size) {
  ReadTransparency();
  program_.settings.mask_brush = size;
}

void CSelAr::ChooseColour() {
  ReadTransparency();
  ui_.id2031->setEnabled(false);
  const QColor colour =
      QColorDialog::getColor(Qt::black, this, QString(), QColorDialog::DontUseNativeDialog);
  ui_.id2031->setEnabled(true);
  if (!colour.isValid()) return;
  program_.settings.mask_colour = static_cast<uint32_t>(colour.red()) |
                                  static_cast<uint32_t>(colour.green()) << 8 |
                                  static_cast<uint32_t>(colour.blue()) << 16;
  if (picture_copied_) DrawAll();
  update(picture_rect_);
}

void CSelAr::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  ReadTransparency();
  painting_ = true;
  PaintAt(event->position().toPoint().x(), event->position().toPoint().y());
}

void CSelAr::mouseMoveEvent(QMouseEvent* event) {
  if (painting_) PaintAt(event->position().toPoint().x(), event->position().toPoint().y());
}

void CSelAr::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  ReadTransparency();
  painting_ = false;
}

void CSelAr::keyPressEvent(QKeyEvent* event) {
  // Enter does nothing; Esc closes and keeps the edits like OK.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    return;
  }
  // With the picture itself focused, the keys paint for those who cannot drag: arrows move the
  // brush by its size, Space paints under it and Delete clears under it.
  if (hasFocus() && mask_usable_) {
    const int brush = static_cast<int>(program_.settings.mask_brush);
    const QPoint before = brush_cursor_;
    switch (event->key()) {
      case Qt::Key_Left:
        brush_cursor_.rx() -= brush;
        break;
      case Qt::Key_Right:
        brush_cursor_.rx() += brush;
        break;
      case Qt::Key_Up:
        brush_cursor_.ry() -= brush;
        break;
      case Qt::Key_Down:
        brush_cursor_.ry() += brush;
        break;
      case Qt::Key_Space:
      case Qt::Key_Delete:
        ReadTransparency();
        PaintAt(picture_rect_.left() + brush_cursor_.x(), picture_rect_.top() + brush_cursor_.y(),
                event->key() == Qt::Key_Space ? 1 : 0);
        update(picture_rect_);
        event->accept();
        return;
      default:
        QDialog::keyPressEvent(event);
        return;
    }
    brush_cursor_.setX(std::clamp(brush_cursor_.x(), 0, std::max(0, picture_rect_.width() - 1)));
    brush_cursor_.setY(std::clamp(brush_cursor_.y(), 0, std::max(0, picture_rect_.height() - 1)));
    if (brush_cursor_ != before) update(picture_rect_);
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void QtMaskWindowLauncher::SelectAreas(QWidget* parent, Application& app, QZ_IPcamera& camera) {
  CSelAr window(app.program(), camera, parent);
  window.exec();
}

}  // namespace korvane
