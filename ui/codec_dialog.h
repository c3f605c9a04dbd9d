#pragma once
// The video compression choice: Korvane's two codecs and the Motion JPEG quality.
// QtCodecChooser puts it behind the engine's CodecChooser; the engine keeps the choice for
// every video of the run and saves it in korvan.cfg.
// Thread-safety: GUI thread only.

#include <QDialog>
#include <memory>

#include "media/codec_chooser.h"

namespace Ui {
class CodecDialog;
}

namespace korvane {

class CodecDialog : public QDialog {
  Q_OBJECT

 public:
  explicit CodecDialog(const CodecChoice& initial, QWidget* parent = nullptr);
  ~CodecDialog() override;
  // The choice shown now; the quality is held to 1..100.
  CodecChoice Choice() const;

 private:
  void UpdateQuality();

  std::unique_ptr<Ui::CodecDialog> ui_;
};

class QtCodecChooser : public CodecChooser {
 public:
  // Runs the dialog over the active (modal) window.
  bool Choose(CodecChoice& choice) override;
};

}  // namespace korvane
