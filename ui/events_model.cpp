/*
 * Table model over the event log read through EventReader. Reload resets the rows and fetches the
 * first page; fetchMore appends older pages, keyed on the oldest held row's time and id; Poll
 * refreshes growing bursts, folds late actions into held detections and puts newly arrived rows on
 * top. last_id_ divides the work: pages drop rows above it and Poll asks only for rows above it,
 * then raises it. row_of_id_ maps event ids to row positions and is rebuilt whenever Poll shifts
 * the rows.
 */
#include "ui/events_model.h"

#include <QDateTime>
#include <algorithm>

namespace korvane {

EventsModel::EventsModel(QObject* parent) : QAbstractTableModel(parent) {}

EventsModel::~EventsModel() = default;

bool EventsModel::Open(const std::string& path, std::string& error) {
  // Once open, later calls return true without looking at path.
  if (reader_) return true;
  auto reader = std::make_unique<EventReader>();
  // The reader is kept only if it opened, so IsOpen stays false after a failure.
  if (!reader->Open(path, error)) return false;
  reader_ = std::move(reader);
  Reload();
  return true;
}

void EventsModel::SetFilter(int32_t camera, std::optional<int64_t> day_start_ms,
                            std::optional<int64_t> day_end_ms) {
  // All three filter values are replaced at once, then the rows are read again from the newest.
  camera_ = camera;
  since_ms_ = day_start_ms;
  until_ms_ = day_end_ms;
  Reload();
}

EventFilter EventsModel::BaseFilter() const {
  EventFilter filter;
  filter.camera = camera_;
  filter.since_ms = since_ms_;
  filter.until_ms = until_ms_;
  // Actions are folded into their detection and rows come newest first; fetchMore adds the page
  // limit and position on top of this.
  filter.fold_actions = true;
  filter.newest_first = true;
  return filter;
}

EventsModel::Held EventsModel::Hold(EventRow event) {
  Held held{std::move(event), {}};
  std::string error;
  // Only detections carry actions; a failed read leaves the list empty.
  if (held.event.kind == "detection") reader_->ActionsOf(held.event.id, held.actions, error);
  return held;
}

void EventsModel::Reload() {
  beginResetModel();
  rows_.clear();
  row_of_id_.clear();
  // Without a reader at_end_ is true, so canFetchMore never asks for pages.
  at_end_ = reader_ == nullptr;
  matching_ = 0;
  if (reader_) {
    std::string error;
    // last_id_ is taken before the count and the first page; failed reads, returned as negatives,
    // are held at 0.
    last_id_ = std::max<int64_t>(reader_->LastId(error), 0);
    matching_ = std::max<int64_t>(reader_->Count(BaseFilter(), error), 0);
  }
  endResetModel();
  // The first page is inserted after the reset ends, as its own row insertion.
  if (reader_) fetchMore({});
}

bool EventsModel::canFetchMore(const QModelIndex& parent) const {
  return !parent.isValid() && !at_end_;
}

void EventsModel::fetchMore(const QModelIndex& parent) {
  if (parent.isValid() || !reader_ || at_end_) return;
  EventFilter filter = BaseFilter();
  filter.limit = kPage;
  // Each later page continues strictly before the oldest held row, by time and then id.
  if (!rows_.empty()) filter.before = {{rows_.back().event.time_ms, rows_.back().event.id}};
  std::vector<EventRow> page;
  std::string error;
  if (!reader_->Query(filter, page, error)) page.clear();
  // Rows that arrived after the last look are Poll's; a page never holds them twice.
  std::erase_if(page, [this](const EventRow& row) { return row.id > last_id_; });
  // A page shorter than kPage, counted after that trim, marks the end.
  at_end_ = static_cast<int>(page.size()) < kPage;
  if (page.empty()) return;
  const int first = static_cast<int>(rows_.size());
  beginInsertRows({}, first, first + static_cast<int>(page.size()) - 1);
  for (EventRow& row : page) {
    // Rows are appended, so each new index is the current size.
    row_of_id_[row.id] = rows_.size();
    rows_.push_back(Hold(std::move(row)));
  }
  endInsertRows();
}

void EventsModel::Poll() {
  if (!reader_) return;
  std::string error;
  // A burst still going grows in place (more pictures, a later end, maybe a new peak): the
  // newest rows are read again while their last picture is recent.
  const int64_t recent_ms = QDateTime::currentMSecsSinceEpoch() - kBurstRecentMs;
  // Only the first kPage rows, the newest, are looked at, and only detections whose last picture
  // is younger than kBurstRecentMs.
  for (size_t i = 0; i < rows_.size() && i < static_cast<size_t>(kPage); ++i) {
    EventRow& held = rows_[i].event;
    if (held.kind != "detection" || held.end_ms < recent_ms) continue;
    EventRow now;
    if (!reader_->Get(held.id, now, error)) continue;
    if (now.count == held.count && now.end_ms == held.end_ms) continue;
    // The held keep mark wins, as SetKept may be ahead of what the log has written.
    now.keep = held.keep;
    held = std::move(now);
    const int at = static_cast<int>(i);
    emit dataChanged(index(at, 0), index(at, kColumns - 1));
  }
  EventFilter arrived;
  // Everything newer than the last seen id, of any kind and camera; the filter is applied below.
  arrived.after_id = last_id_;
  arrived.newest_first = true;
  std::vector<EventRow> rows;
  if (!reader_->Query(arrived, rows, error) || rows.empty()) return;
  // last_id_ rises over all arrivals, so rows this filter hides are not asked for again.
  for (const EventRow& row : rows) last_id_ = std::max(last_id_, row.id);

  // Late actions first, against the rows as they are now.
  for (const EventRow& row : rows) {
    // For an action that points at a held detection, all that detection's actions are read again
    // rather than appending this one.
    if (row.kind != "action" || !row.detection_id) continue;
    const auto held = row_of_id_.find(*row.detection_id);
    if (held == row_of_id_.end()) continue;
    Held& target = rows_[held->second];
    std::vector<EventRow> actions;
    if (!reader_->ActionsOf(target.event.id, actions, error)) continue;
    target.actions = std::move(actions);
    const int at = static_cast<int>(held->second);
    // Only the What ran cell of that row changes.
    emit dataChanged(index(at, kWhatRan), index(at, kWhatRan));
  }

  // New rows this filter shows, newest first, go on top.
  std::vector<EventRow> fresh;
  for (EventRow& row : rows) {
    // Actions with a nonzero detection_id belong inside their detection's row; the rest of the
    // test repeats BaseFilter here: camera 0 takes all, since is inclusive and until exclusive.
    const bool folded = row.kind == "action" && row.detection_id && *row.detection_id != 0;
    if (folded || (camera_ != 0 && row.camera != camera_)) continue;
    if ((since_ms_ && row.time_ms < *since_ms_) || (until_ms_ && row.time_ms >= *until_ms_))
      continue;
    fresh.push_back(std::move(row));
  }
  if (fresh.empty()) return;
  // The insertion is announced at the top before rows_ is rebuilt with the fresh rows in front of
  // the held ones.
  beginInsertRows({}, 0, static_cast<int>(fresh.size()) - 1);
  std::vector<Held> held;
  held.reserve(fresh.size() + rows_.size());
  for (EventRow& row : fresh) held.push_back(Hold(std::move(row)));
  for (Held& row : rows_) held.push_back(std::move(row));
  rows_ = std::move(held);
  row_of_id_.clear();
  // Every held row moved down by the number of fresh rows, so the whole map is rebuilt.
  for (size_t i = 0; i < rows_.size(); ++i) row_of_id_[rows_[i].event.id] = i;
  // The count grows by the rows shown instead of being read again.
  matching_ += static_cast<int64_t>(fresh.size());
  endInsertRows();
}

void EventsModel::SetKept(int row, bool keep) {
  // Only the held row changes here; the log is written by the caller.
  if (row < 0 || row >= rowCount()) return;
  rows_[static_cast<size_t>(row)].event.keep = keep;
  emit dataChanged(index(row, 0), index(row, kColumns - 1));
}

bool EventsModel::Thumbnail(int64_t id, std::string& jpeg) const {
  std::string error;
  // Without a reader there is no thumbnail.
  return reader_ && reader_->Thumbnail(id, jpeg, error);
}

int EventsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int EventsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumns;
}

QString EventsModel::WhatRan(const Held& held) const {
  const EventRow& event = held.event;
  if (event.kind == "detection") {
    // Kept first: it says why these files outlive the retention limits.
    QString kept = event.keep ? tr("kept; ") : QString();
    // A count above 1 makes the event a burst, shown with its picture count and end time.
    if (event.count > 1) {
      kept += tr("%1 pictures until %2; ")
                  .arg(event.count)
                  .arg(QString::fromStdString(EventTimeText(event.end_ms)).mid(11, 8));
    }
    if (held.actions.empty()) return kept + tr("no action");
    QStringList parts;
    for (const EventRow& action : held.actions) parts << QString::fromStdString(ActionText(action));
    return kept + parts.join(QStringLiteral("; "));
  }
  if (event.kind == "detection_start") return tr("motion detection started");
  if (event.kind == "detection_stop") return tr("motion detection stopped");
  if (event.kind == "action") return QString::fromStdString(ActionText(event));
  // Kinds of later layouts: their name and what they said.
  QString text = QString::fromStdString(event.kind);
  if (!event.result.empty()) text += QStringLiteral(": ") + QString::fromStdString(event.result);
  return text;
}

QVariant EventsModel::data(const QModelIndex& index, int role) const {
  // Indexes past the held rows give an empty value.
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const Held& held = rows_[static_cast<size_t>(index.row())];
  const EventRow& event = held.event;
  if (role == Qt::TextAlignmentRole && index.column() == kDifference)
    return QVariant(Qt::AlignRight | Qt::AlignVCenter);
  if (role == Qt::ToolTipRole && index.column() == kWhatRan) return WhatRan(held);
  // Display and accessible text share the same strings; other roles get nothing past this point.
  if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
  switch (index.column()) {
    case kTime:
      return QString::fromStdString(EventTimeText(event.time_ms)).left(19);
    case kCamera:
      return QStringLiteral("%1: %2")
          .arg(event.camera)
          .arg(QString::fromStdString(event.camera_name));
    case kDifference:
      // One decimal place: 12.34 shows as "12.3 %"; no difference gives an empty cell.
      return event.difference ? QStringLiteral("%1 %").arg(*event.difference, 0, 'f', 1)
                              : QString();
    case kWhatRan:
      return WhatRan(held);
  }
  return {};
}

QVariant EventsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Only horizontal titles are given; there is no vertical header text.
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case kTime:
      return tr("Time");
    case kCamera:
      return tr("Camera");
    case kDifference:
      return tr("Difference");
    case kWhatRan:
      return tr("What ran");
  }
  return {};
}

}  // namespace korvane
