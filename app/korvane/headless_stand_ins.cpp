#include "app/korvane/headless_stand_ins.h"

#include <cstdio>

#include "core/camera.h"

namespace korvane {

void HeadlessWindowHost::ApplySize(int width, int height) {
  rect_.width = width;
  rect_.height = height + CaptionHeight();
}

void HeadlessWindowHost::MoveTo(int x, int y) {
  rect_.x = x;
  rect_.y = y;
}

void HeadlessWindowHost::EnterFullScreen(bool) {
  if (full_screen_) return;
  before_full_screen_ = rect_;
  full_screen_ = true;
}

void HeadlessWindowHost::LeaveFullScreen(bool forced, int width, int height) {
  if (!forced && !full_screen_) return;
  full_screen_ = false;
  rect_ = before_full_screen_;
  ApplySize(width, height);
}

PromptAnswer StderrPrompter::Ask(const std::string& title, const std::string& text, PromptIcon,
                                 PromptButtons buttons) {
  std::fprintf(stderr, "korvane: %s %s\n", title.c_str(), HideCredentials(text).c_str());
  // Nobody can answer: the default button of each kind.
  switch (buttons) {
    case PromptButtons::kOk:
    case PromptButtons::kOkCancel:
      return PromptAnswer::kOk;
    default:
      return PromptAnswer::kYes;
  }
}

}  // namespace korvane
