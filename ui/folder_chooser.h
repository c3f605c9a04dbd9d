#pragma once
// The one folder chooser of every page: Qt's own (non-native) file dialog showing folders only,
// with a folder edit of its own (CDirEdit) and an "Open" button of its own. The edit completes
// a unique beginning of an entry name, goes to a folder as soon as a "/" ends an existing one,
// and Enter goes into the typed folder. "Open" checks the typed folder, offers to create a
// missing one (every missing level) and refuses a file. The result ends in "/".
// Messages go through the Prompter, so tests answer them.
// Thread-safety: GUI thread only.

#include <QFileDialog>
#include <QLineEdit>
#include <string>

class QPushButton;

namespace korvane {

class Prompter;

class CDirEdit : public QLineEdit {
  Q_OBJECT

 public:
  using QLineEdit::QLineEdit;

 signals:
  void TabPressed();
  void EnterPressed();
  // A character was typed (Backspace included).
  void Typed(bool backspace);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool focusNextPrevChild(bool next) override;
};

class CDirDialog : public QFileDialog {
  Q_OBJECT

 public:
  CDirDialog(Prompter& prompter, const std::string& initial_folder, QWidget* parent = nullptr);

  // The chosen folder, ending in "/", after the dialog was closed with "Open".
  const std::string& path() const { return path_; }
  CDirEdit* folder_edit() const { return edit_; }
  QPushButton* open_button() const { return open_; }

  // What "Open" and Enter in the edit do; public so tests reach them without key events.
  void OnOpen();
  void OnEnter();
  // Whatever closes the dialog with OK goes through the same check as "Open".
  void accept() override { OnOpen(); }

  // Runs the chooser modally: true and `folder` set (ending in "/") on OK.
  static bool Choose(QWidget* parent, Prompter& prompter, const std::string& initial_folder,
                     const QString& title, std::string& folder);

 private:
  enum class Purpose { kClose, kEnter };
  // Checks the typed folder, creating it on Yes; the absolute folder or empty when refused.
  QString Validate(Purpose purpose);
  void OnDirectoryEntered(const QString& folder);
  void OnTyped(bool backspace);
  QString Absolute(const QString& text) const;
  void Refuse(const QString& message);

  Prompter& prompter_;
  CDirEdit* edit_ = nullptr;
  QPushButton* open_ = nullptr;
  std::string path_;
};

}  // namespace korvane
