/*
 * A folder-only Qt file dialog whose own name edit and buttons are replaced. CDirEdit turns keys
 * into signals: Typed runs OnTyped (complete a name or jump into a folder), Enter runs OnEnter
 * (check the text, then go there), and Tab moves focus to "Open". "Open" and accept() run OnOpen,
 * which checks the text, records path_ and closes the dialog. Any folder change reported by the
 * dialog goes through OnDirectoryEntered, which keeps the edit and path_ in step with the dialog's
 * current directory.
 */
#include "ui/folder_chooser.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <filesystem>
#include <system_error>

#include "core/prompter.h"

namespace korvane {

namespace {
// For example, "/home/x" becomes "/home/x/", while "/" stays as it is.
QString WithSlash(QString folder) {
  if (!folder.endsWith('/')) folder += '/';
  return folder;
}
}  // namespace

void CDirEdit::keyPressEvent(QKeyEvent* event) {
  // Enter is swallowed here and never reaches the dialog, so no default button fires.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    emit EnterPressed();
    return;
  }
  // The decision is taken before the base class handles the key, but the signal is sent after it,
  // so listeners already see the changed text. Keys without text, such as the arrows, send
  // nothing.
  const bool backspace = event->key() == Qt::Key_Backspace;
  const bool typed = backspace || !event->text().isEmpty();
  QLineEdit::keyPressEvent(event);
  if (typed) emit Typed(backspace);
}

bool CDirEdit::focusNextPrevChild(bool next) {
  // Returning true tells Qt focus was handled, so Tab never leaves the edit by itself; Shift+Tab
  // keeps Qt's behaviour.
  if (next) {
    emit TabPressed();
    return true;
  }
  return QLineEdit::focusNextPrevChild(next);
}

CDirDialog::CDirDialog(Prompter& prompter, const std::string& initial_folder, QWidget* parent)
    : QFileDialog(parent), prompter_(prompter) {
  // The replacement below finds Qt's own child widgets by their object names, and only the
  // non-native dialog has them.
  setOption(QFileDialog::DontUseNativeDialog);
  setOption(QFileDialog::ShowDirsOnly);
  setFileMode(QFileDialog::Directory);
  setWindowTitle(tr("Select Folder"));
  setNameFilter(tr("Show Folders Only (.)"));

  // The dialog's own name box and buttons give way to the folder edit and "Open".
  edit_ = new CDirEdit(this);
  edit_->setObjectName("folderEdit");
  edit_->setAccessibleName("Folder:");
  open_ = new QPushButton(tr("Open"), this);
  open_->setObjectName("openButton");
  open_->setAutoDefault(false);
  auto* name_edit = findChild<QLineEdit*>("fileNameEdit");
  auto* name_label = findChild<QLabel*>("fileNameLabel");
  auto* buttons = findChild<QDialogButtonBox*>("buttonBox");
  // Each lookup is checked for null, so if a child is not found, Qt's own widget just stays in
  // place.
  if (name_label != nullptr) {
    name_label->setText(tr("Folder:"));
    name_label->setBuddy(edit_);
  }
  if (name_edit != nullptr && layout() != nullptr) {
    layout()->replaceWidget(name_edit, edit_);
    name_edit->hide();
  }
  if (buttons != nullptr) {
    if (QPushButton* ok = buttons->button(QDialogButtonBox::Open)) ok->hide();
    if (QPushButton* ok = buttons->button(QDialogButtonBox::Save)) ok->hide();
    for (QAbstractButton* button : buttons->buttons()) {
      if (auto* push = qobject_cast<QPushButton*>(button)) {
        // No push button may be default, so Enter in the edit reaches only OnEnter.
        push->setDefault(false);
        push->setAutoDefault(false);
      }
    }
    buttons->addButton(open_, QDialogButtonBox::ActionRole);
  }

  connect(open_, &QPushButton::clicked, this, &CDirDialog::OnOpen);
  connect(edit_, &CDirEdit::EnterPressed, this, &CDirDialog::OnEnter);
  connect(edit_, &CDirEdit::TabPressed, this, [this] { open_->setFocus(); });
  connect(edit_, &CDirEdit::Typed, this, &CDirDialog::OnTyped);
  connect(this, &QFileDialog::directoryEntered, this, &CDirDialog::OnDirectoryEntered);

  const QString start = QString::fromStdString(initial_folder);
  // The dialog only moves to a folder that exists, but the edit shows the given text either way.
  if (!start.isEmpty() && QFileInfo(start).isDir()) setDirectory(start);
  edit_->setText(start);
  edit_->setFocus();
}

void CDirDialog::OnDirectoryEntered(const QString& folder) {
  // For example, "/home/u/../x" is cleaned to "/home/x" and shown as "/home/x/", with the cursor
  // at the end.
  const QString shown = WithSlash(QDir::cleanPath(folder));
  path_ = shown.toStdString();
  edit_->setText(shown);
  edit_->setCursorPosition(shown.size());
  edit_->setFocus();
}

QString CDirDialog::Absolute(const QString& text) const {
  // An empty text means the current directory; relative text is resolved against it, and absolute
  // text stays absolute.
  if (text.isEmpty()) return directory().absolutePath();
  return QDir::cleanPath(directory().absoluteFilePath(text));
}

void CDirDialog::OnTyped(bool backspace) {
  const QString text = edit_->text();
  // A finished folder name: go there at once.
  if (text.endsWith('/')) {
    const QString folder = Absolute(text);
    if (QFileInfo(folder).isDir()) {
      setDirectory(folder);
      OnDirectoryEntered(folder);
    }
    return;
  }
  // Completion runs only while typing forward at the end of the text with nothing selected, so
  // Backspace can remove a completion without it coming back.
  if (backspace || edit_->cursorPosition() != text.size() || edit_->hasSelectedText()) return;
  // Complete a unique beginning of an entry of the folder the text points into.
  const int slash = text.lastIndexOf('/');
  const QString prefix = text.mid(slash + 1);
  if (prefix.isEmpty()) return;
  // With no slash in the text, the bare name is looked up in the current directory.
  const QDir parent(slash < 0 ? directory().absolutePath() : Absolute(text.left(slash + 1)));
  const QStringList matches =
      parent.entryList(QStringList{prefix + '*'}, QDir::AllEntries | QDir::Hidden |
                                                      QDir::NoDotAndDotDot | QDir::CaseSensitive);
  if (matches.size() != 1) return;
  const QString rest = matches.front().mid(prefix.size());
  if (rest.isEmpty()) return;
  edit_->setText(text + rest);
  // For example, "/home/al" with only "alice" in /home becomes "/home/alice", with "ice" selected
  // so the next typed character replaces it.
  edit_->setSelection(text.size(), rest.size());
}

void CDirDialog::Refuse(const QString& message) {
  prompter_.Ask(windowTitle().toStdString(), message.toStdString(), PromptIcon::kExclamation,
                PromptButtons::kOk);
  edit_->setFocus();
}

QString CDirDialog::Validate(Purpose purpose) {
  const QString text = edit_->text();
  const QString folder = Absolute(text);
  const QFileInfo info(folder);
  if (info.exists() && !info.isDir()) {
    Refuse(text + "\nThis is a file not a directory.");
    return {};
  }
  if (!info.exists()) {
    const PromptAnswer answer = prompter_.Ask(
        windowTitle().toStdString(),
        (text + "\nThis folder does not exist.\n\nDo you want to create it?").toStdString(),
        PromptIcon::kQuestion, PromptButtons::kYesNo);
    if (answer != PromptAnswer::kYes) {
      edit_->setFocus();
      return {};
    }
    std::error_code error;
    // The error code is not read; whether creation worked is judged by the check below.
    std::filesystem::create_directories(folder.toStdString(), error);
    if (!QFileInfo(folder).isDir()) {
      Refuse(purpose == Purpose::kClose
                 ? QStringLiteral("You do not have permission\nto create this folder.")
                 : QStringLiteral("You do not have permission or\notherwise cannot create this "
                                  "folder."));
      return {};
    }
  }
  // The folder is absolute and cleaned, with no trailing slash.
  return folder;
}

void CDirDialog::OnOpen() {
  const QString folder = Validate(Purpose::kClose);
  if (folder.isEmpty()) return;
  setDirectory(folder);
  path_ = WithSlash(folder).toStdString();
  // QDialog::accept is called directly because the overridden accept() calls OnOpen.
  QDialog::accept();
}

void CDirDialog::OnEnter() {
  const QString folder = Validate(Purpose::kEnter);
  if (folder.isEmpty()) return;
  setDirectory(folder);
  // The dialog stays open and moves into the checked folder.
  OnDirectoryEntered(folder);
}

bool CDirDialog::Choose(QWidget* parent, Prompter& prompter, const std::string& initial_folder,
                        const QString& title, std::string& folder) {
  CDirDialog dialog(prompter, initial_folder, parent);
  // This replaces the "Select Folder" title set by the constructor.
  dialog.setWindowTitle(title);
  if (dialog.exec() != QDialog::Accepted) return false;
  folder = dialog.path();
  return true;
}

}  // namespace korvane
