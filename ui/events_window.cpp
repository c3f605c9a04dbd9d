/*
 * The review window for the event log: a filter row (camera and an optional day), the events table
 * over EventsModel, and a preview pane with the thumbnail, the details, a keep box and an open
 * button. Look is the one entry that opens the log until it succeeds and polls it afterwards; the
 * poll timer calls it every two seconds only while the window is shown. The current row drives
 * ShowSelected, which fills the preview; keep changes go to the log through Keep and to the model
 * through SetKept. open_file holds the function used to open a picture or video, by default the
 * desktop's handler.
 */
#include "ui/events_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "core/application.h"
#include "core/camera.h"
#include "events/sqlite_event_log.h"
#include "ui/events_model.h"
#include "ui/sheet.h"

namespace korvane {

namespace {

const char* ReferenceModeText(int32_t mode) {
  // Any stored number outside the three known modes gives "unknown".
  switch (static_cast<ReferenceMode>(mode)) {
    case ReferenceMode::kStartPicture:
      return "the picture at the start";
    case ReferenceMode::kPreviousPicture:
      return "the previous picture";
    case ReferenceMode::kLastQuietPicture:
      return "the last picture without motion";
  }
  return "unknown";
}

}  // namespace

EventsWindow::EventsWindow(Application& app, QWidget* parent)
    : QWidget(parent, Qt::Window),
      app_(app),
      path_(app.program().program_folder + kEventsFile),
      model_(new EventsModel(this)),
      poll_(new QTimer(this)) {
  setObjectName(QStringLiteral("eventsWindow"));
  setWindowTitle(tr("Events"));
  // The default opener passes the file as a local URL to the desktop.
  open_file = [](const QString& file) { QDesktopServices::openUrl(QUrl::fromLocalFile(file)); };

  camera_ = new QComboBox;
  camera_->setObjectName(QStringLiteral("eventsCamera"));
  auto* camera_label = new QLabel(tr("&Camera:"));
  camera_label->setBuddy(camera_);
  day_on_ = new QCheckBox(tr("Only the &day"));
  day_on_->setObjectName(QStringLiteral("eventsDayOn"));
  day_ = new QDateEdit(QDate::currentDate());
  day_->setObjectName(QStringLiteral("eventsDay"));
  day_->setCalendarPopup(true);
  day_->setAccessibleName(tr("Day"));
  // The day field stays disabled until the day filter is switched on.
  day_->setEnabled(false);
  count_ = new QLabel;
  count_->setObjectName(QStringLiteral("eventsCount"));
  auto* filters = new QHBoxLayout;
  filters->addWidget(camera_label);
  filters->addWidget(camera_, 1);
  filters->addSpacing(12);
  filters->addWidget(day_on_);
  filters->addWidget(day_);
  filters->addStretch(1);
  filters->addWidget(count_);

  table_ = new QTableView;
  table_->setObjectName(QStringLiteral("eventsTable"));
  table_->setAccessibleName(tr("Events, newest first"));
  table_->setModel(model_);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->verticalHeader()->hide();
  table_->setWordWrap(false);
  // Rows are one text line tall plus 8 pixels.
  table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 8);
  // The What ran column takes the width left by the three fixed columns.
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->setColumnWidth(EventsModel::kTime, 150);
  table_->setColumnWidth(EventsModel::kCamera, 190);
  table_->setColumnWidth(EventsModel::kDifference, 80);

  thumbnail_ = new QLabel;
  thumbnail_->setObjectName(QStringLiteral("eventsThumbnail"));
  thumbnail_->setAlignment(Qt::AlignCenter);
  thumbnail_->setMinimumSize(320, 180);
  thumbnail_->setAccessibleName(tr("Why it fired: the changed cells outlined"));
  details_ = new QLabel;
  details_->setObjectName(QStringLiteral("eventsDetails"));
  details_->setWordWrap(true);
  details_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  details_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  keep_ = new QCheckBox(tr("&Keep this event"));
  keep_->setObjectName(QStringLiteral("eventsKeep"));
  keep_->setToolTip(tr("Its pictures and videos are never deleted by the retention limits."));
  keep_->setEnabled(false);
  open_ = new QPushButton(tr("&Open the picture or video"));
  open_->setObjectName(QStringLiteral("eventsOpen"));
  open_->setEnabled(false);
  auto* preview = new QWidget;
  auto* preview_column = new QVBoxLayout(preview);
  preview_column->addWidget(thumbnail_);
  preview_column->addWidget(details_, 1);
  preview_column->addWidget(keep_);
  preview_column->addWidget(open_);

  auto* split = new QSplitter;
  split->addWidget(table_);
  split->addWidget(preview);
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 2);
  // Starting widths for the table and the preview, in the 3 to 2 stretch given above.
  split->setSizes({620, 360});

  auto* column = new QVBoxLayout(this);
  column->addLayout(filters);
  column->addWidget(split, 1);
  resize(1000, 560);

  // activated fires only on the user's choice, so FillCameras changing the current item does not
  // refilter.
  connect(camera_, &QComboBox::activated, this, &EventsWindow::ApplyFilter);
  connect(day_on_, &QCheckBox::toggled, this, [this](bool on) {
    day_->setEnabled(on);
    ApplyFilter();
  });
  // A date change matters only while the day filter is on.
  connect(day_, &QDateEdit::dateChanged, this, [this] {
    if (day_on_->isChecked()) ApplyFilter();
  });
  connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          &EventsWindow::ShowSelected);
  // A reset leaves a different row, or none, current, so the preview is redrawn.
  connect(model_, &QAbstractItemModel::modelReset, this, &EventsWindow::ShowSelected);
  // A burst that grows or an action that ends late changes the selected row in place.
  connect(model_, &QAbstractItemModel::dataChanged, this,
          [this](const QModelIndex& top_left, const QModelIndex& bottom_right) {
            // Only a change that covers the current row redraws the preview.
            const int row = table_->selectionModel()->currentIndex().row();
            if (row >= top_left.row() && row <= bottom_right.row()) ShowSelected();
          });
  // A double-click or Enter: activated covers both, and only once.
  connect(table_, &QTableView::activated, this,
          [this](const QModelIndex& index) { OpenRow(index.row()); });
  // clicked, not toggled: only the user's change is written, not the display of a row.
  connect(keep_, &QCheckBox::clicked, this,
          [this](bool on) { Keep(table_->selectionModel()->currentIndex().row(), on); });
  // The menu is shown by ShowMenu at the clicked cell.
  table_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(table_, &QWidget::customContextMenuRequested, this, &EventsWindow::ShowMenu);
  connect(open_, &QPushButton::clicked, this,
          [this] { OpenRow(table_->selectionModel()->currentIndex().row()); });
  // Every two seconds; started and stopped by showEvent and hideEvent.
  poll_->setInterval(2000);
  connect(poll_, &QTimer::timeout, this, &EventsWindow::Look);
  // The camera list is filled and the log tried once at construction.
  FillCameras();
  Look();
}

EventsWindow::~EventsWindow() = default;

void EventsWindow::ShowAndRaise() {
  // Cameras may have changed since the last showing, so the list is refilled and the log looked at
  // before showing.
  FillCameras();
  Look();
  show();
  // A minimized window is restored before it is raised.
  setWindowState(windowState() & ~Qt::WindowMinimized);
  raise();
  activateWindow();
}

void EventsWindow::FillCameras() {
  // The chosen camera id is kept across the refill; if it is gone, findData gives -1 and All
  // cameras is chosen.
  const int chosen = camera_->currentData().toInt();
  camera_->clear();
  camera_->addItem(tr("All cameras"), 0);
  // The number events carry: the camera's number in the list.
  app_.cameras().ForEach([this](QZ_IPcamera& camera) {
    camera_->addItem(QStringLiteral("%1: %2")
                         .arg(camera.camera_id)
                         .arg(QString::fromStdString(camera.GetShownName())),
                     camera.camera_id);
  });
  const int at = camera_->findData(chosen);
  camera_->setCurrentIndex(at < 0 ? 0 : at);
}

void EventsWindow::Look() {
  // Until the log opens, each look tries again and shows a message on failure; the first success
  // applies the filter, which reloads, so no poll is needed that time.
  if (!model_->IsOpen()) {
    std::string error;
    if (!model_->Open(path_, error)) {
      count_->setText(tr("No events yet"));
      details_->setText(tr("Korvane keeps events in %1 once motion detection runs.")
                            .arg(QString::fromStdString(path_)));
      return;
    }
    ApplyFilter();
    return;
  }
  model_->Poll();
  ShowCount();
}

void EventsWindow::ApplyFilter() {
  std::optional<int64_t> since, until;
  if (day_on_->isChecked()) {
    const QDate day = day_->date();
    // The day runs from local midnight to the next local midnight, so a day with a clock change
    // still covers all its hours.
    since = QDateTime(day, QTime(0, 0)).toMSecsSinceEpoch();
    until = QDateTime(day.addDays(1), QTime(0, 0)).toMSecsSinceEpoch();
  }
  model_->SetFilter(camera_->currentData().toInt(), since, until);
  ShowCount();
  // The newest row is selected so the preview shows it.
  if (model_->rowCount() > 0) table_->selectRow(0);
}

void EventsWindow::ShowCount() {
  if (!model_->IsOpen()) return;
  const int64_t matching = model_->Matching();
  // One event is worded in the singular.
  count_->setText(matching == 1 ? tr("1 event") : tr("%1 events").arg(matching));
}

QString EventsWindow::FileOf(int row) const {
  if (row < 0 || row >= model_->rowCount()) return {};
  const EventRow& event = model_->Event(row);
  // The file opened is the event's first file, else the file of the first successful action, else
  // the event's own file; an empty result opens nothing.
  if (!event.files.empty()) return QString::fromStdString(event.files.front());
  for (const EventRow& action : model_->ActionsOf(row)) {
    if (!action.file.empty() && action.ok.value_or(false))
      return QString::fromStdString(action.file);
  }
  return QString::fromStdString(event.file);
}

void EventsWindow::Keep(int row, bool keep) {
  if (row < 0 || row >= model_->rowCount()) return;
  const EventRow& event = model_->Event(row);
  EventLog* log = app_.program().services.events;
  // Only detections can be kept, only with a log, and only when the mark actually changes.
  if (event.kind != "detection" || log == nullptr || event.keep == keep) return;
  log->SetKeep(event.id, keep);
  model_->SetKept(row, keep);
  // The box is updated when the row is current, so the context-menu path shows the new mark too.
  if (row == table_->selectionModel()->currentIndex().row()) keep_->setChecked(keep);
}

void EventsWindow::ShowMenu(const QPoint& at) {
  const QModelIndex index = table_->indexAt(at);
  if (!index.isValid()) return;
  // The clicked row is selected first, so keep_ and its enabled state describe that row.
  table_->selectRow(index.row());
  const EventRow& event = model_->Event(index.row());
  QMenu menu(this);
  QAction* keep = menu.addAction(tr("&Keep this event"));
  keep->setCheckable(true);
  keep->setChecked(event.keep);
  keep->setEnabled(keep_->isEnabled());
  QAction* open = menu.addAction(tr("&Open the picture or video"));
  open->setEnabled(!FileOf(index.row()).isEmpty());
  // exec blocks until the menu closes and gives null when it is dismissed.
  QAction* chosen = menu.exec(table_->viewport()->mapToGlobal(at));
  if (chosen == keep) Keep(index.row(), keep->isChecked());
  if (chosen == open) OpenRow(index.row());
}

void EventsWindow::OpenRow(int row) {
  const QString file = FileOf(row);
  if (!file.isEmpty()) open_file(file);
}

void EventsWindow::ShowSelected() {
  const int row = table_->selectionModel()->currentIndex().row();
  // With no current row the preview is emptied; the details are kept while the log is not open so
  // its message stays.
  if (row < 0 || row >= model_->rowCount()) {
    thumbnail_->clear();
    if (model_->IsOpen()) details_->clear();
    open_->setEnabled(false);
    keep_->setEnabled(false);
    keep_->setChecked(false);
    return;
  }
  const EventRow& event = model_->Event(row);
  keep_->setEnabled(event.kind == "detection" && app_.program().services.events != nullptr);
  keep_->setChecked(event.keep);
  std::string jpeg, error;
  QPixmap picture;
  // Thumbnails are read only for detections; a missing or undecodable JPEG leaves the pixmap null
  // and shows "no picture".
  if (event.kind == "detection" && model_->Thumbnail(event.id, jpeg)) {
    picture.loadFromData(reinterpret_cast<const uchar*>(jpeg.data()),
                         static_cast<uint>(jpeg.size()), "JPG");
  }
  if (picture.isNull()) {
    thumbnail_->setPixmap({});
    thumbnail_->setText(tr("no picture"));
  } else {
    thumbnail_->setPixmap(picture);
  }

  QStringList lines;
  // The details are rich text joined with <br>, so names and file paths are HTML-escaped.
  lines << QStringLiteral("<b>%1</b>, camera %2: %3")
               .arg(QString::fromStdString(EventTimeText(event.time_ms)))
               .arg(event.camera)
               .arg(QString::fromStdString(event.camera_name).toHtmlEscaped());
  if (event.count > 1) {
    lines << tr("%1 pictures with motion until %2; the highest difference and its picture:")
                 .arg(event.count)
                 .arg(QString::fromStdString(EventTimeText(event.end_ms)).left(19));
  }
  if (event.difference) {
    // Missing thresholds show as 0.
    lines << tr("Difference %1 % (detects above %2 %), pixel threshold %3")
                 .arg(*event.difference, 0, 'f', 1)
                 .arg(event.difference_threshold.value_or(0))
                 .arg(event.pixel_threshold.value_or(0));
  }
  if (event.reference_mode)
    lines << tr("Compared with %1")
                 .arg(QString::fromLatin1(ReferenceModeText(*event.reference_mode)));
  if (event.box_width && *event.box_width > 0) {
    lines << tr("Moving area: %1 x %2 pixels at %3, %4")
                 .arg(*event.box_width)
                 .arg(*event.box_height)
                 .arg(event.box_x.value_or(0))
                 .arg(event.box_y.value_or(0));
  }
  for (const EventRow& action : model_->ActionsOf(row))
    lines << QString::fromStdString(ActionText(action)).toHtmlEscaped();
  // Rows other than detections add their What ran text, taken from the model.
  if (event.kind != "detection")
    lines << model_->data(model_->index(row, EventsModel::kWhatRan), Qt::DisplayRole)
                 .toString()
                 .toHtmlEscaped();
  for (const std::string& file : event.files) lines << QString::fromStdString(file).toHtmlEscaped();
  details_->setText(lines.join(QStringLiteral("<br>")));
  // The accessible description is the same text with the tags removed.
  details_->setAccessibleDescription(
      details_->text().remove(QRegularExpression(QStringLiteral("<[^>]*>"))));
  open_->setEnabled(!FileOf(row).isEmpty());
}

void EventsWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Polling runs only while the window is shown.
  poll_->start();
}

void EventsWindow::hideEvent(QHideEvent* event) {
  // The timer stops before the base hide handling.
  poll_->stop();
  QWidget::hideEvent(event);
}

}  // namespace korvane
