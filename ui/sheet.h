#pragma once
// sheet2: the modal tabbed settings sheet of every settings window, with OK and Cancel only.
// OK is taken only while the keyboard focus is on the OK button, so Enter pressed in an edit
// field never closes the sheet. SheetPage: the one interface of every page of every sheet; a
// page reads its record when it comes to the front and writes it back when it is left or when
// the sheet takes OK while it is in front. Cancel writes nothing more, so the values of pages
// already left stay stored.
// Thread-safety: GUI thread only.

#include <QDialog>
#include <QWidget>

class QPushButton;
class QTabWidget;

namespace korvane {

class SheetPage : public QWidget {
  Q_OBJECT

 public:
  using QWidget::QWidget;
  // The page comes to the front: load the controls from the record.
  virtual void OnSetActive() = 0;
  // The page is left, or OK is taken while it is in front: store the controls into the record.
  virtual void OnKillActive() = 0;
};

class sheet2 : public QDialog {
  Q_OBJECT

 public:
  explicit sheet2(const QString& title, QWidget* parent = nullptr);

  // Pages stay owned by the sheet and are reused on every run.
  void AddPage(SheetPage* page, const QString& title);
  // Runs modally with page `start` in front; true when closed with OK.
  bool Run(int start = 0);
  // Brings a page to the front, storing the one left (during a run).
  void SetActivePage(int index);
  int ActiveIndex() const { return active_; }
  SheetPage* Page(int index) const;
  int PageCount() const;
  QPushButton* ok_button() const { return ok_; }
  QPushButton* cancel_button() const { return cancel_; }

 public slots:
  void accept() override;
  void reject() override;

 private:
  void OnCurrentChanged(int index);

  QTabWidget* tabs_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
  int active_ = -1;  // the page loaded last, -1 outside a run
};

}  // namespace korvane
