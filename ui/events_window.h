#pragma once
// The review window (Window menu "Events", toolbar): what happened, newest first, filtered by
// camera and day; the selected event's thumbnail shows why it fired (changed cells outlined,
// the box drawn) beside its difference, thresholds, actions and files. Double-click opens the
// event's saved picture or video with the desktop's viewer. It looks for new events every two
// seconds while shown, and opens events.db as soon as Korvane has made it.
// Thread-safety: GUI thread only.

#include <QWidget>
#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QTableView;
class QTimer;

namespace korvane {

class Application;
class EventsModel;

class EventsWindow : public QWidget {
  Q_OBJECT

 public:
  EventsWindow(Application& app, QWidget* parent = nullptr);
  ~EventsWindow() override;

  // Brings the window up to date (cameras in the filter, new events) and to the front.
  void ShowAndRaise();
  // One look at the file: opens it when it appeared, takes new events (the timer calls it).
  void Look();
  // Marks a detection row's event to keep (its files outlive every retention limit), or not.
  void Keep(int row, bool keep);
  // The file double-click or "Open" would open for a row; empty when the event has none.
  QString FileOf(int row) const;

  EventsModel& model() const { return *model_; }
  QTableView* table() const { return table_; }
  // Opens a file; QDesktopServices unless a test replaces it.
  std::function<void(const QString&)> open_file;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void FillCameras();
  void ApplyFilter();
  void ShowSelected();
  void OpenRow(int row);
  void ShowCount();
  void ShowMenu(const QPoint& at);

  Application& app_;
  std::string path_;
  EventsModel* model_;
  QComboBox* camera_;
  QCheckBox* day_on_;
  QDateEdit* day_;
  QLabel* count_;
  QTableView* table_;
  QLabel* thumbnail_;
  QLabel* details_;
  QCheckBox* keep_;
  QPushButton* open_;
  QTimer* poll_;
};

}  // namespace korvane
