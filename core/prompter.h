#pragma once
// Message boxes as the engine asks for them; Qt in the desktop program, standard error when
// headless, scripted answers in tests.
// Thread-safety: main thread only.

#include <string>

namespace korvane {

enum class PromptIcon { kInformation, kExclamation, kQuestion, kError };
enum class PromptButtons { kOk, kOkCancel, kYesNo, kYesNoCancel };
enum class PromptAnswer { kOk, kCancel, kYes, kNo };

class Prompter {
 public:
  virtual ~Prompter() = default;
  virtual PromptAnswer Ask(const std::string& title, const std::string& text, PromptIcon icon,
                           PromptButtons buttons) = 0;
};

}  // namespace korvane
