#pragma once
// The camera's owner of its video window. The Qt front end implements it with a real window,
// the headless runner with a stand-in that keeps position and flags, tests with a recorder.
// Thread-safety: main thread only; worker threads never touch a window.

#include <cstdint>
#include <memory>
#include <string>

namespace korvane {

struct Picture;
class QZ_IPcamera;

struct WindowRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 320;
  int32_t height = 240;
};

class VideoWindowHost {
 public:
  virtual ~VideoWindowHost() = default;
  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual bool IsHidden() const = 0;
  // Title text of the window (its title band and window text), then repaint.
  virtual void SetTitle(const std::string& title) = 0;
  virtual std::string Title() const = 0;
  virtual void SetCaption(bool on) = 0;
  virtual bool HasCaption() const = 0;
  virtual int CaptionHeight() const = 0;
  // Resizes to the picture area width x height (plus the caption band when shown), in place.
  virtual void ApplySize(int width, int height) = 0;
  virtual void MoveTo(int x, int y) = 0;
  virtual void MoveResize(const WindowRect& rect) = 0;
  virtual WindowRect GetRect() const = 0;
  virtual bool IsFullScreen() const = 0;
  // Saves the position and covers the desktop; centred shows the picture at its own size.
  virtual void EnterFullScreen(bool centred) = 0;
  // Back to width x height (plus caption), centred, then to the saved position. Unless forced,
  // nothing happens when not full-screen.
  virtual void LeaveFullScreen(bool forced, int width, int height) = 0;
  virtual void SetTopmost(bool on) = 0;
  // Brings the window to the top and shows it.
  virtual void Raise() = 0;
  // A new display picture (24 or 8 bits) to show; the host copies what it needs.
  virtual void NewPicture(const Picture& display_picture) = 0;
  // True when the host stamps the camera's text overlay onto its own copy of each picture;
  // otherwise the camera hands it a stamped copy.
  virtual bool DrawsOverlay() const { return false; }
  // False for a host nobody ever sees (the headless stand-in): pictures made only to be looked
  // at, such as the difference picture, are not made for it.
  virtual bool ShowsPictures() const { return true; }
  // The window shows "No picture received !" until the next picture.
  virtual void SetNoPicture() = 0;
  // The camera is lost: show last_good (may be empty) greyed, with text over it, until the
  // next picture.
  virtual void ShowConnectionLost(const Picture& last_good, const std::string& text) {
    (void)last_good;
    (void)text;
  }
  virtual bool HasPicture() const = 0;
  virtual void Repaint() = 0;
};

// Makes the window host of a new camera.
class VideoWindowFactory {
 public:
  virtual ~VideoWindowFactory() = default;
  virtual std::unique_ptr<VideoWindowHost> Create(QZ_IPcamera& camera) = 0;
};

}  // namespace korvane
