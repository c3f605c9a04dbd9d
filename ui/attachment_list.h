#pragma once
// attfiles: the list dialog of the e-mail attachments and of the FTP upload list. It shows
// the entries of the caller's list file; "insert" adds the files picked in a multi-select file
// dialog, "delete" and "delete all" remove entries, OK writes the list file (an empty list
// deletes it) and "cancel" leaves the file as it was.
// Also the two helpers that move a list between a list widget and its model.
// Thread-safety: GUI thread only.

#include <QDialog>
#include <memory>
#include <string>

#include "mail/list_file.h"

class QListWidget;

namespace Ui {
class attfiles;
}

namespace korvane {

ListModel ListOfWidget(const QListWidget& list);
void FillListWidget(QListWidget& list, const ListModel& entries);

class attfiles : public QDialog {
  Q_OBJECT

 public:
  // list_file is a full path; program_folder is where the file dialog starts.
  attfiles(std::string list_file, std::string program_folder, const QString& title,
           QWidget* parent = nullptr);
  ~attfiles() override;

 public slots:
  void accept() override;

 private:
  void Insert();
  void DeleteSelected();

  std::unique_ptr<Ui::attfiles> ui_;
  std::string list_file_;
  std::string program_folder_;
};

}  // namespace korvane
