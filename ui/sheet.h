#pragma once
// sheet2: the modal tabbed settings sheet of every settings window, with OK and Cancel only.
// Enter pressed in an edit field never closes the sheet; OK is taken when pressed, by the mouse,
// by Space or Enter on it, or by an assistive Press wherever the focus is. SheetPage: the one
// interface of every page of every sheet; a page reads its record when it comes to the front and
// writes it back when it is left or when the sheet takes OK while it is in front. Cancel writes
// nothing more, so the values of pages already left stay stored. Thread-safety: GUI thread only.

#include <QAbstractButton>
#include <QDialog>
#include <QWidget>

class QLabel;
class QPushButton;
class QTabWidget;

namespace korvane {

// Shows a value in a label named by its caption: the value goes into the label's accessible
// description too, so a screen reader hears "protocol filename, protocol_122.txt" and not only
// the caption.
void ShowValue(QLabel* label, const QString& value);

class SheetPage : public QWidget {
  Q_OBJECT

 public:
  using QWidget::QWidget;
  // The page comes to the front: load the controls from the record.
  virtual void OnSetActive() = 0;
  // The page is left, or OK is taken while it is in front: store the controls into the record.
  virtual void OnKillActive() = 0;
  // True while the sheet runs OnSetActive: the controls are being filled, not changed by a person.
  bool loading() const { return loading_; }

 protected:
  // Runs `react` on every state change of the button, whether made by the mouse, the keys or an
  // assistive Toggle. A radio reports only being chosen (the one left reports nothing, so the
  // group is never read half-switched), and nothing runs while the page loads: OnSetActive
  // applies its rules itself once everything is filled.
  template <typename F>
  void OnToggled(QAbstractButton* button, F react) {
    connect(button, &QAbstractButton::toggled, this, [this, button, react](bool on) {
      if (loading_ || (!on && button->autoExclusive())) return;
      react();
    });
  }

 private:
  friend class sheet2;
  bool loading_ = false;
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

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void OnCurrentChanged(int index);
  // A run starts in the front page's first control, as a person expects to type there.
  void FocusFirstControl();

  QTabWidget* tabs_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
  int active_ = -1;  // the page loaded last, -1 outside a run
};

}  // namespace korvane
