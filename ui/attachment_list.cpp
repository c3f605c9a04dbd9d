/*
 * Edits a list of file paths kept in a list file. The constructor loads the file into the list
 * widget, and the buttons change only the widget. accept writes the widget's entries back before
 * closing, while rejecting writes nothing. ListOfWidget and FillListWidget copy entries between a
 * widget and a ListModel in row order.
 */
#include "ui/attachment_list.h"

#include <QListWidget>

#include "ui/pages/actions/action_page.h"
#include "ui_attachment_list.h"

namespace korvane {

ListModel ListOfWidget(const QListWidget& list) {
  ListModel entries;
  // Rows are read top to bottom, so entry i comes from row i.
  for (int i = 0; i < list.count(); ++i) entries.push_back(list.item(i)->text().toStdString());
  return entries;
}

void FillListWidget(QListWidget& list, const ListModel& entries) {
  // Cleared first, so a second fill replaces the rows rather than appending to them.
  list.clear();
  for (const std::string& entry : entries) list.addItem(QString::fromStdString(entry));
}

attfiles::attfiles(std::string list_file, std::string program_folder, const QString& title,
                   QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::attfiles>()),
      list_file_(std::move(list_file)),
      program_folder_(std::move(program_folder)) {
  ui_->setupUi(this);
  setWindowTitle(title);
  ListModel entries;
  // An unreadable list shows empty.
  (void)LoadListBox(entries, list_file_);
  FillListWidget(*ui_->id2036, entries);
  connect(ui_->id1, &QAbstractButton::clicked, this, &attfiles::accept);
  connect(ui_->id2, &QAbstractButton::clicked, this, &attfiles::reject);
  connect(ui_->id2033, &QAbstractButton::clicked, this, &attfiles::Insert);
  connect(ui_->id2034, &QAbstractButton::clicked, this, &attfiles::DeleteSelected);
  // "Delete all" empties only the widget; the file changes only if OK later runs accept.
  connect(ui_->id2035, &QAbstractButton::clicked, ui_->id2036, &QListWidget::clear);
}

attfiles::~attfiles() = default;

void attfiles::accept() {
  // A list that cannot be written keeps its old file.
  (void)SaveListBox(ListOfWidget(*ui_->id2036), list_file_);
  QDialog::accept();
}

void attfiles::Insert() {
  // OK and cancel stay disabled while the file dialog is open, and they are re-enabled whatever it
  // returns.
  ui_->id1->setEnabled(false);
  ui_->id2->setEnabled(false);
  FileDialogRequest request;
  request.kind = FileDialogRequest::Kind::kOpenMany;
  request.filters = {QStringLiteral("All files (*)")};
  QStringList chosen;
  // Picked paths are appended in the order the dialog returns them; paths already in the list are
  // not filtered out.
  if (RunFileDialog(this, program_folder_, request, chosen)) ui_->id2036->addItems(chosen);
  ui_->id1->setEnabled(true);
  ui_->id2->setEnabled(true);
}

void attfiles::DeleteSelected() {
  const int row = ui_->id2036->currentRow();
  // Only a current row that is also selected is removed; takeItem hands back the detached item, so
  // it is deleted here.
  if (row >= 0 && ui_->id2036->currentItem()->isSelected()) delete ui_->id2036->takeItem(row);
}

}  // namespace korvane
