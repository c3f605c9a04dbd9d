#pragma once
// The engine's message boxes as Qt message boxes over the active window.
// Thread-safety: GUI thread only (the engine asks from its main thread, which is this one).

#include "core/prompter.h"

namespace korvane {

class QtPrompter : public Prompter {
 public:
  PromptAnswer Ask(const std::string& title, const std::string& text, PromptIcon icon,
                   PromptButtons buttons) override;
};

}  // namespace korvane
