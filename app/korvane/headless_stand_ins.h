#pragma once
// What the headless runner puts where the desktop has windows and dialogs: a window host that
// keeps position and flags (so settings survive a load and save unchanged), message boxes on
// standard error, and Motion JPEG without asking.

#include <string>

#include "core/prompter.h"
#include "core/video_window_host.h"
#include "media/codec_chooser.h"

namespace korvane {

class HeadlessWindowHost : public VideoWindowHost {
 public:
  void Show() override { hidden_ = false; }
  void Hide() override { hidden_ = true; }
  bool IsHidden() const override { return hidden_; }
  void SetTitle(const std::string& title) override { title_ = title; }
  std::string Title() const override { return title_; }
  void SetCaption(bool on) override { caption_ = on; }
  bool HasCaption() const override { return caption_; }
  // The caption is counted only while it is on. ApplySize uses this value to add the strip to the
  // stored height.
  int CaptionHeight() const override { return caption_ ? kCaptionHeight : 0; }
  void ApplySize(int width, int height) override;
  void MoveTo(int x, int y) override;
  void MoveResize(const WindowRect& rect) override { rect_ = rect; }
  WindowRect GetRect() const override { return rect_; }
  bool IsFullScreen() const override { return full_screen_; }
  void EnterFullScreen(bool centred) override;
  void LeaveFullScreen(bool forced, int width, int height) override;
  // There is nothing to stack or draw, so topmost and repaint requests are ignored.
  void SetTopmost(bool) override {}
  // Raising a hidden window only clears the hidden flag.
  void Raise() override { hidden_ = false; }
  // Only the flag is kept; the picture passed in is not stored.
  void NewPicture(const Picture&) override { has_picture_ = true; }
  void SetNoPicture() override { has_picture_ = false; }
  bool HasPicture() const override { return has_picture_; }
  // Returns false whatever pictures have arrived, because HasPicture tracks only the flag.
  bool ShowsPictures() const override { return false; }
  void Repaint() override {}

  static constexpr int kCaptionHeight = 18;

 private:
  bool hidden_ = true;
  bool caption_ = true;
  bool full_screen_ = false;
  bool has_picture_ = false;
  std::string title_;
  WindowRect rect_;
  WindowRect before_full_screen_;
};

class HeadlessWindowFactory : public VideoWindowFactory {
 public:
  std::unique_ptr<VideoWindowHost> Create(QZ_IPcamera&) override {
    return std::make_unique<HeadlessWindowHost>();
  }
};

class StderrPrompter : public Prompter {
 public:
  PromptAnswer Ask(const std::string& title, const std::string& text, PromptIcon icon,
                   PromptButtons buttons) override;
};

class MotionJpegChooser : public CodecChooser {
 public:
  bool Choose(CodecChoice& choice) override {
    // The caller's choice is overwritten with a default CodecChoice, and true is returned, so the
    // choice is never cancelled.
    choice = CodecChoice{};
    return true;
  }
};

}  // namespace korvane
