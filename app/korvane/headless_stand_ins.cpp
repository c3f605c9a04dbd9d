/*
 * Implements the headless window host's geometry and full-screen bookkeeping, and the prompter
 * that prints each question as one line on standard error. The host only records rectangles.
 * ApplySize adds the caption height. Full screen saves the rectangle, so leaving it restores that
 * position before the new size is applied.
 */
#include "app/korvane/headless_stand_ins.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

#include "core/camera.h"

namespace korvane {

// The stored height includes the caption strip. With the caption on, ApplySize(640, 480) stores
// 640x498; with it off, 640x480.
void HeadlessWindowHost::ApplySize(int width, int height) {
  rect_.width = width;
  rect_.height = height + CaptionHeight();
}

void HeadlessWindowHost::MoveTo(int x, int y) {
  rect_.x = x;
  rect_.y = y;
}

// A second entry keeps the first saved rectangle, so leaving restores the position from before the
// first entry.
void HeadlessWindowHost::EnterFullScreen(bool) {
  if (full_screen_) return;
  before_full_screen_ = rect_;
  full_screen_ = true;
}

// A forced leave runs even when not in full screen and restores whatever rectangle was last saved.
// An unforced call outside full screen does nothing.
void HeadlessWindowHost::LeaveFullScreen(bool forced, int width, int height) {
  if (!forced && !full_screen_) return;
  full_screen_ = false;
  rect_ = before_full_screen_;
  ApplySize(width, height);
}

PromptAnswer StderrPrompter::Ask(const std::string& title, const std::string& text, PromptIcon,
                                 PromptButtons buttons) {
  // One line, the title as its lead-in, unless the text already names its subject.
  std::string lead = title;
  // Trailing '!', '?' and spaces are stripped, so a title such as "Error!" can match the text's
  // wording. A title made only of those characters becomes empty and is left out.
  while (!lead.empty() && (lead.back() == '!' || lead.back() == '?' || lead.back() == ' ')) {
    lead.pop_back();
  }
  const auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
  };
  const std::string shown = HideCredentials(text);
  // The match ignores case and runs on the text after HideCredentials. With title "Camera" and
  // text "camera 3 offline", only the text is printed; otherwise the line reads "title: text".
  if (lead.empty() || lower(shown).find(lower(lead)) != std::string::npos) {
    std::fprintf(stderr, "korvane: %s\n", shown.c_str());
  } else {
    std::fprintf(stderr, "korvane: %s: %s\n", lead.c_str(), shown.c_str());
  }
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
