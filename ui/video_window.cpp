#include "ui/video_window.h"

#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QList>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTime>
#include <QWindow>
#include <algorithm>
#include <cstring>
#include <utility>

#include "actions/overlay_text.h"
#include "core/camera.h"
#include "core/program_state.h"
#include "media/picture.h"
#include "ui/overlay_painter.h"

namespace korvane {

namespace {

constexpr char kNoPictureText[] = "No picture received !";

QFont MakeFont(int pixel_height) {
  QFont font(QStringLiteral("Sans Serif"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixel_height);
  font.setBold(true);
  // Proof quality: whole pixels in exactly the given colours, as the two-tone texts need.
  font.setStyleStrategy(QFont::NoAntialias);
  return font;
}

// Text drawn with its top-left corner at x, y, as the window system of the original draws it.
void DrawTextAt(QPainter& painter, int x, int y, const QString& text) {
  painter.drawText(QPoint(x, y + painter.fontMetrics().ascent()), text);
}

QScreen* ScreenOf(const QWidget& widget) {
  QScreen* screen = widget.screen();
  return screen ? screen : QGuiApplication::primaryScreen();
}

// Maps v from [from, from + from_size) onto [0, to_size), truncating, held inside [0, to_size].
int32_t ScaleInto(int v, int from, int from_size, int to_size) {
  if (from_size <= 0) return 0;
  const int64_t scaled = static_cast<int64_t>(v - from) * to_size / from_size;
  return static_cast<int32_t>(std::clamp<int64_t>(scaled, 0, to_size));
}

}  // namespace

const QFont& VideoTitleFont() {
  // Asked for at 8 pixels, the original's sans face came out at its smallest size, an 11-pixel
  // text in a 13-pixel cell; 8 real pixels cannot be read.
  static const QFont font = MakeFont(11);
  return font;
}

const QFont& VideoMessageFont() {
  static const QFont font = MakeFont(16);
  return font;
}

// ---------------------------------------------------------------------------------------------
// CVDialog

CVDialog::CVDialog(QtVideoWindowHost& host, QZ_IPcamera* camera)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), host_(host), camera_(camera) {
  setObjectName(camera ? QStringLiteral("video_window_%1").arg(camera->camera_id)
                       : QStringLiteral("video_window"));
  // Every pixel is painted each time: no background fill before painting.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::ClickFocus);
}

int32_t& CVDialog::ZoomState() { return camera_ ? camera_->zoom_state : own_zoom_state_; }

int32_t* CVDialog::ZoomRect() { return camera_ ? camera_->zoom_rect : own_zoom_rect_; }

bool CVDialog::SetPicture(const Picture& picture) {
  lost_text_.clear();
  const size_t row_bytes = picture.RowBytes();
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.pixels.size() < row_bytes * static_cast<size_t>(picture.height)) {
    has_picture_ = false;
    return false;
  }
  // Grey pictures of every depth hold one index byte per pixel.
  const QImage::Format format =
      picture.bits == 24 ? QImage::Format_BGR888 : QImage::Format_Indexed8;
  // The same size as last time reuses the image: one pass over the rows per picture.
  if (image_.width() != picture.width || image_.height() != picture.height ||
      image_.format() != format) {
    image_ = QImage(picture.width, picture.height, format);
    if (image_.isNull()) {
      has_picture_ = false;
      return false;
    }
  }
  if (format == QImage::Format_Indexed8) {
    QList<QRgb> table(256);
    for (int i = 0; i < 256; ++i) table[i] = 0xFF000000u | (picture.palette[i] & 0xFFFFFFu);
    image_.setColorTable(table);
  }
  // The picture runs bottom row first, the image top row first.
  const int height = picture.height;
  for (int row = 0; row < height; ++row) {
    std::memcpy(image_.scanLine(height - 1 - row), picture.pixels.data() + row * row_bytes,
                row_bytes);
  }
  has_picture_ = true;
  return true;
}

void CVDialog::StampOverlay() {
  if (camera_ == nullptr || !has_picture_) return;
  const QZ_IPcamera& camera = *camera_;
  const Services& services = camera.program.services;
  if (!camera.settings().overlay_in_window || !OverlayHasItems(camera.settings()) ||
      services.overlay == nullptr || services.clock == nullptr) {
    return;
  }
  // Palette pictures cannot be painted on; the window's copy becomes full colour.
  if (image_.format() == QImage::Format_Indexed8) image_.convertTo(QImage::Format_RGB32);
  PaintOverlay(image_, camera.settings(), services.clock->LocalNow());
}

void CVDialog::DropPicture() {
  has_picture_ = false;
  lost_text_.clear();
}

void CVDialog::ShowLost(const Picture& last_good, const QString& text) {
  if (!last_good.HasData() || !SetPicture(last_good)) has_picture_ = false;
  if (has_picture_) {
    // Grey, and darker: nobody should take it for a live picture.
    image_ = image_.convertToFormat(QImage::Format_Grayscale8);
    QImage dimmed(image_.size(), QImage::Format_RGB32);
    QPainter painter(&dimmed);
    painter.drawImage(0, 0, image_);
    painter.fillRect(dimmed.rect(), QColor(0, 0, 0, 110));
    painter.end();
    image_ = dimmed;
  }
  lost_text_ = text;
}

QRect CVDialog::PictureTarget() const {
  if (host_.IsCentredFullScreen()) {
    const QSize size = host_.DisplaySize();
    return QRect((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(),
                 size.height());
  }
  if (host_.IsFullScreen() || !host_.HasCaption()) return rect();
  return QRect(0, kVideoCaptionHeight, width(), height() - kVideoCaptionHeight);
}

void CVDialog::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const int w = width();
  if (!has_picture_ || camera_ == nullptr) {
    painter.fillRect(rect(), Qt::black);
    if (!has_picture_ && lost_text_.isEmpty()) {
      painter.setFont(VideoMessageFont());
      painter.setPen(QColor(0, 0, 250));
      DrawTextAt(painter, 8, 32, QString::fromLatin1(kNoPictureText));
      painter.setPen(QColor(255, 255, 0));
      DrawTextAt(painter, 7, 32, QString::fromLatin1(kNoPictureText));
    }
  }
  if (!host_.IsFullScreen() && host_.HasCaption()) {
    painter.fillRect(0, 0, w, kVideoCaptionHeight, Qt::black);
    painter.setFont(VideoTitleFont());
    const QString title = windowTitle();
    painter.setPen(QColor(90, 90, 90));
    DrawTextAt(painter, 2, 2, title);
    painter.setPen(QColor(200, 200, 200));
    DrawTextAt(painter, 1, 1, title);
  }
  if (!lost_text_.isEmpty()) {
    // The greyed picture whole (no zoom), the text over it.
    if (camera_ != nullptr && has_picture_) {
      if (host_.IsCentredFullScreen()) painter.fillRect(rect(), Qt::black);
      painter.drawImage(PictureTarget(), image_, image_.rect());
    }
    const QRect area = PictureTarget();
    painter.setFont(VideoMessageFont());
    painter.setPen(QColor(0, 0, 0));
    painter.drawText(area.translated(1, 1), Qt::AlignCenter | Qt::TextWordWrap, lost_text_);
    painter.setPen(QColor(255, 210, 60));
    painter.drawText(area, Qt::AlignCenter | Qt::TextWordWrap, lost_text_);
    return;
  }
  if (camera_ == nullptr || !has_picture_) return;

  const QRect target = PictureTarget();
  // The picture at its own size leaves a border; a missing picture keeps its message.
  if (host_.IsCentredFullScreen()) painter.fillRect(rect(), Qt::black);
  QRect source = image_.rect();
  const int32_t* zoom = ZoomRect();
  if (ZoomState() == 2 && zoom[2] > zoom[0] && zoom[3] > zoom[1]) {
    source = QRect(zoom[0], zoom[1], zoom[2] - zoom[0], zoom[3] - zoom[1]);
  }
  painter.drawImage(target, image_, source);

  if (dragging_) {
    painter.setPen(QColor(255, 0, 0));
    const QPoint a(zoom[0], zoom[1]);
    const QPoint b(zoom[2], zoom[3]);
    painter.drawLine(a.x(), a.y(), b.x(), a.y());
    painter.drawLine(b.x(), a.y(), b.x(), b.y());
    painter.drawLine(b.x(), b.y(), a.x(), b.y());
    painter.drawLine(a.x(), b.y(), a.x(), a.y());
  }
}

QPoint CVDialog::Confined(QPoint point) const {
  const int top = (!host_.IsFullScreen() && host_.HasCaption()) ? kVideoCaptionHeight : 0;
  return QPoint(std::clamp(point.x(), 0, std::max(0, width())),
                std::clamp(point.y(), top, std::max(top, height())));
}

void CVDialog::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    left_full_screen_ = false;
    if (host_.IsFullScreen()) return;
    left_down_ = true;
    moving_ = false;
    press_global_ = event->globalPosition().toPoint();
    press_window_pos_ = pos();
  } else if (event->button() == Qt::RightButton) {
    if (!has_picture_) return;
    ZoomState() = 1;
    // Moved below the band when it is shown, and kept inside the window.
    const QPoint start = Confined(event->position().toPoint());
    int32_t* zoom = ZoomRect();
    zoom[0] = zoom[2] = start.x();
    zoom[1] = zoom[3] = start.y();
    dragging_ = true;
    update();
  }
}

void CVDialog::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_) {
    const QPoint end = Confined(event->position().toPoint());
    int32_t* zoom = ZoomRect();
    zoom[2] = end.x();
    zoom[3] = end.y();
    update();
    return;
  }
  if (!left_down_ || !(event->buttons() & Qt::LeftButton)) return;
  const QPoint global = event->globalPosition().toPoint();
  if (!moving_) {
    if ((global - press_global_).manhattanLength() < QApplication::startDragDistance()) return;
    // The window manager moves the window where it can; the pointer is its own from here.
    if (windowHandle() != nullptr && windowHandle()->startSystemMove()) {
      left_down_ = false;
      return;
    }
    moving_ = true;
  }
  move(press_window_pos_ + (global - press_global_));
}

void CVDialog::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    left_down_ = false;
    moving_ = false;
    if (host_.IsFullScreen()) {
      left_full_screen_ = true;
      host_.LeaveFullScreenByClick();
    }
  } else if (event->button() == Qt::RightButton && dragging_) {
    EndZoomDrag(Confined(event->position().toPoint()));
  }
}

void CVDialog::EndZoomDrag(QPoint end) {
  dragging_ = false;
  int32_t* zoom = ZoomRect();
  zoom[2] = end.x();
  zoom[3] = end.y();
  if (zoom[0] > zoom[2]) std::swap(zoom[0], zoom[2]);
  if (zoom[1] > zoom[3]) std::swap(zoom[1], zoom[3]);
  ZoomState() = 2;
  if (zoom[2] == zoom[0] || zoom[3] == zoom[1]) ZoomState() = 1;
  if (ZoomState() == 2) {
    // Window pixels to picture pixels: the band is taken off, and the rectangle is scaled by
    // picture size over the size the picture is shown at.
    const QRect target = PictureTarget();
    zoom[0] = ScaleInto(zoom[0], target.left(), target.width(), image_.width());
    zoom[2] = ScaleInto(zoom[2], target.left(), target.width(), image_.width());
    zoom[1] = ScaleInto(zoom[1], target.top(), target.height(), image_.height());
    zoom[3] = ScaleInto(zoom[3], target.top(), target.height(), image_.height());
    if (zoom[2] == zoom[0] || zoom[3] == zoom[1]) ZoomState() = 1;
  }
  update();
}

void CVDialog::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    // The second click of a click that left full-screen is not a double-click on this window.
    if (left_full_screen_) {
      left_full_screen_ = false;
      return;
    }
    if (dragging_ || host_.IsFullScreen()) return;
    host_.SetCaption(!host_.HasCaption());
    update();
  } else if (event->button() == Qt::RightButton) {
    dragging_ = false;
    ZoomState() = 1;
    update();
  }
}

void CVDialog::keyPressEvent(QKeyEvent* event) { ForwardKey(event); }

void CVDialog::keyReleaseEvent(QKeyEvent* event) { ForwardKey(event); }

void CVDialog::ForwardKey(QKeyEvent* event) {
  QWidget* target = host_.KeyTarget();
  if (target == nullptr) {
    event->ignore();
    return;
  }
  std::unique_ptr<QEvent> copy(event->clone());
  QCoreApplication::sendEvent(target, copy.get());
}

// ---------------------------------------------------------------------------------------------
// QtVideoWindowHost

QtVideoWindowHost::QtVideoWindowHost(QZ_IPcamera* camera, QtVideoWindowFactory* factory)
    : camera_(camera), factory_(factory), window_(std::make_unique<CVDialog>(*this, camera)) {
  ApplyDisplaySize();
}

QtVideoWindowHost::~QtVideoWindowHost() {
  window_->hide();
  window_.reset();
}

QWidget* QtVideoWindowHost::KeyTarget() const {
  return factory_ != nullptr ? factory_->KeyTarget() : nullptr;
}

void QtVideoWindowHost::Show() {
  window_->show();
  hidden_ = false;
}

void QtVideoWindowHost::Hide() {
  window_->hide();
  hidden_ = true;
}

namespace {

// The name a screen reader says for a video window: its camera, what the camera does and when
// the last picture came ("Porch — detecting, last picture 12:01:07"). The time is kept on the
// window, as only a new picture moves it.
void NameVideoWindow(QWidget& window, const std::string& title, const QZ_IPcamera* camera,
                     bool new_picture) {
  if (new_picture) {
    window.setProperty("lastPicture", QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
  }
  QString name = QString::fromStdString(title);
  if (camera != nullptr) {
    name += QString::fromUtf8(" \u2014 ");
    name += camera->IsDetectionActive() ? QStringLiteral("detecting")
            : camera->IsPreviewActive() ? QStringLiteral("preview")
                                        : QStringLiteral("offline");
  }
  const QString last = window.property("lastPicture").toString();
  if (!last.isEmpty()) name += QStringLiteral(", last picture ") + last;
  if (window.accessibleName() != name) window.setAccessibleName(name);
}

}  // namespace

void QtVideoWindowHost::SetTitle(const std::string& title) {
  title_ = title;
  window_->setWindowTitle(QString::fromStdString(title));
  NameVideoWindow(*window_, title_, camera_, false);
  window_->update();
}

QSize QtVideoWindowHost::DisplaySize() const {
  if (camera_ == nullptr) return QSize(kVideoDefaultWidth, kVideoDefaultHeight);
  int width = 0, height = 0;
  camera_->GetPictureSize(width, height);
  return QSize(width, height);
}

void QtVideoWindowHost::ApplyDisplaySize() {
  const QSize size = DisplaySize();
  ApplySize(size.width(), size.height());
}

void QtVideoWindowHost::SetCaption(bool on) {
  caption_ = on;
  // A full-screen window keeps covering the desktop; its size comes back when it leaves.
  if (!full_screen_) ApplyDisplaySize();
  window_->update();
}

void QtVideoWindowHost::ApplySize(int width, int height) {
  window_->resize(std::max(1, width), std::max(1, height + CaptionHeight()));
}

void QtVideoWindowHost::MoveTo(int x, int y) { window_->move(x, y); }

void QtVideoWindowHost::MoveResize(const WindowRect& rect) {
  window_->setGeometry(rect.x, rect.y, std::max(1, rect.width), std::max(1, rect.height));
  if (window_->HasPicture()) window_->update();
}

WindowRect QtVideoWindowHost::GetRect() const {
  const QRect r = window_->geometry();
  return WindowRect{r.x(), r.y(), r.width(), r.height()};
}

void QtVideoWindowHost::EnterFullScreen(bool centred) {
  saved_ = window_->pos();
  full_screen_ = true;
  centred_full_screen_ = centred;
  window_->setGeometry(ScreenOf(*window_)->geometry());
  window_->update();
}

void QtVideoWindowHost::LeaveFullScreen(bool forced, int width, int height) {
  if (!forced && !full_screen_) return;
  full_screen_ = false;
  centred_full_screen_ = false;
  const QSize size(std::max(1, width), std::max(1, height + CaptionHeight()));
  const QRect area = ScreenOf(*window_)->availableGeometry();
  window_->setGeometry(area.x() + area.width() / 2 - size.width() / 2,
                       area.y() + area.height() / 2 - size.height() / 2, size.width(),
                       size.height());
  if (saved_ != QPoint(-1, -1)) window_->move(saved_);
  window_->update();
}

void QtVideoWindowHost::LeaveFullScreenByClick() {
  if (camera_ != nullptr) {
    camera_->WindowRestore();
  } else {
    LeaveFullScreen(true, kVideoDefaultWidth, kVideoDefaultHeight);
  }
}

bool QtVideoWindowHost::IsTopmost() const {
  return window_->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

void QtVideoWindowHost::SetTopmost(bool on) {
  if (IsTopmost() == on) return;
  // Changing the flag re-creates the window hidden; put it back where and as it was.
  const QRect rect = window_->geometry();
  const bool visible = window_->isVisible();
  window_->setWindowFlag(Qt::WindowStaysOnTopHint, on);
  window_->setGeometry(rect);
  if (visible) window_->show();
}

void QtVideoWindowHost::Raise() {
  window_->show();
  window_->raise();
  window_->activateWindow();
  hidden_ = false;
}

void QtVideoWindowHost::NewPicture(const Picture& display_picture) {
  if (window_->SetPicture(display_picture)) window_->StampOverlay();
  NameVideoWindow(*window_, title_, camera_, true);
  window_->update();
}

void QtVideoWindowHost::SetNoPicture() { window_->DropPicture(); }

void QtVideoWindowHost::ShowConnectionLost(const Picture& last_good, const std::string& text) {
  window_->ShowLost(last_good, QString::fromStdString(text));
  window_->update();
}

bool QtVideoWindowHost::HasPicture() const { return window_->HasPicture(); }

void QtVideoWindowHost::Repaint() {
  NameVideoWindow(*window_, title_, camera_, false);
  window_->update();
}

// ---------------------------------------------------------------------------------------------

std::unique_ptr<VideoWindowHost> QtVideoWindowFactory::Create(QZ_IPcamera& camera) {
  return std::make_unique<QtVideoWindowHost>(&camera, this);
}

}  // namespace korvane
