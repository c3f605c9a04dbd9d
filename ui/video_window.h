#pragma once
// The video window of a camera: CVDialog is the frameless top-level window that paints the
// picture, the title band, the zoom and the red drag outline and takes the mouse;
// QtVideoWindowHost is the camera's owner of it (position, size, full-screen, caption, topmost
// and hidden flags); QtVideoWindowFactory makes one host per camera.
// Thread-safety: GUI thread only. The camera hands pictures over on the main (GUI) thread and
// the host keeps its own copy, so painting never reads the camera's buffers.

#include <QFont>
#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <memory>
#include <string>

#include "core/video_window_host.h"

namespace korvane {

class QtVideoWindowFactory;
class QtVideoWindowHost;

// Height of the self-drawn title band (the system caption height of the window system the
// program was first laid out for).
inline constexpr int kVideoCaptionHeight = 18;
// Size of a window whose camera has no display size yet.
inline constexpr int kVideoDefaultWidth = 320;
inline constexpr int kVideoDefaultHeight = 240;

// Fonts shared by all video windows: the title band's and the "No picture received !" one.
const QFont& VideoTitleFont();
const QFont& VideoMessageFont();

class CVDialog : public QWidget {
  Q_OBJECT

 public:
  // camera may be null: such a window paints only the black fill and the title band.
  CVDialog(QtVideoWindowHost& host, QZ_IPcamera* camera);

  // Builds the displayable picture (top row first, rows padded to 4 bytes; 24 bits as BGR,
  // fewer bits as 8-bit indexes with the picture's palette); false when the picture holds no
  // usable pixels. Does not repaint.
  bool SetPicture(const Picture& picture);
  // Stamps the camera's text overlay onto the displayable picture.
  void StampOverlay();
  void DropPicture();
  // A lost camera: last_good (may be empty) greyed and dimmed, with text over it, until the
  // next picture.
  void ShowLost(const Picture& last_good, const QString& text);
  const QString& LostText() const { return lost_text_; }
  bool HasPicture() const { return has_picture_; }
  const QImage& Image() const { return image_; }
  bool IsDragging() const { return dragging_; }

  // Where the picture goes for the current flags and size (the placement rule).
  QRect PictureTarget() const;
  // Zoom state (1 whole picture, 2 zoomed) and rectangle, kept in the camera when there is one.
  int32_t& ZoomState();
  int32_t* ZoomRect();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  // The zoom drag's end point held inside the window, below the band when it is shown.
  QPoint Confined(QPoint point) const;
  void EndZoomDrag(QPoint point);
  void ForwardKey(QKeyEvent* event);

  QtVideoWindowHost& host_;
  QZ_IPcamera* camera_;
  QImage image_;
  bool has_picture_ = false;
  QString lost_text_;      // shown over the greyed picture while the camera is lost
  bool dragging_ = false;  // a zoom rectangle is being drawn
  // Zoom state of a window without a camera.
  int32_t own_zoom_state_ = 1;
  int32_t own_zoom_rect_[4] = {0, 0, 0, 0};
  // Moving the window with the left button: started once the pointer travelled the drag
  // distance, so a double-click still reaches the window.
  bool left_down_ = false;
  bool moving_ = false;
  QPoint press_global_;
  QPoint press_window_pos_;
  // The left click that just left full-screen; its double-click does not toggle the band.
  bool left_full_screen_ = false;
};

class QtVideoWindowHost : public VideoWindowHost {
 public:
  // camera may be null (tests); factory may be null (no key forwarding).
  QtVideoWindowHost(QZ_IPcamera* camera, QtVideoWindowFactory* factory);
  ~QtVideoWindowHost() override;

  void Show() override;
  void Hide() override;
  bool IsHidden() const override { return hidden_; }
  void SetTitle(const std::string& title) override;
  std::string Title() const override { return title_; }
  void SetCaption(bool on) override;
  bool HasCaption() const override { return caption_; }
  int CaptionHeight() const override { return caption_ ? kVideoCaptionHeight : 0; }
  void ApplySize(int width, int height) override;
  void MoveTo(int x, int y) override;
  void MoveResize(const WindowRect& rect) override;
  WindowRect GetRect() const override;
  bool IsFullScreen() const override { return full_screen_; }
  void EnterFullScreen(bool centred) override;
  void LeaveFullScreen(bool forced, int width, int height) override;
  void SetTopmost(bool on) override;
  void Raise() override;
  // Takes its own copy and stamps the camera's overlay on it when the overlay is on for the
  // window (grey pictures too: the copy becomes full colour then).
  void NewPicture(const Picture& display_picture) override;
  bool DrawsOverlay() const override { return true; }
  void SetNoPicture() override;
  void ShowConnectionLost(const Picture& last_good, const std::string& text) override;
  bool HasPicture() const override;
  void Repaint() override;

  bool IsCentredFullScreen() const { return centred_full_screen_; }
  bool IsTopmost() const;
  QPoint SavedPosition() const { return saved_; }
  // The camera's display size (320 x 240 without a camera).
  QSize DisplaySize() const;
  // Resizes to the display size plus the band when shown, in place.
  void ApplyDisplaySize();
  // Left click on a full-screen window: back through the camera, else forced on the host.
  void LeaveFullScreenByClick();
  CVDialog* Window() const { return window_.get(); }
  QZ_IPcamera* Camera() const { return camera_; }
  QWidget* KeyTarget() const;

 private:
  QZ_IPcamera* camera_;
  QtVideoWindowFactory* factory_;
  std::unique_ptr<CVDialog> window_;
  std::string title_;
  bool full_screen_ = false;
  bool centred_full_screen_ = false;
  bool caption_ = true;
  bool hidden_ = false;
  QPoint saved_{-1, -1};  // position before full-screen; -1, -1 = none
};

class QtVideoWindowFactory : public VideoWindowFactory {
 public:
  std::unique_ptr<VideoWindowHost> Create(QZ_IPcamera& camera) override;
  // Key presses in a video window are passed on to this window (the main window) unchanged.
  void SetKeyTarget(QWidget* target) { key_target_ = target; }
  QWidget* KeyTarget() const { return key_target_; }

 private:
  QPointer<QWidget> key_target_;
};

}  // namespace korvane
