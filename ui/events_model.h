#pragma once
// The review window's table: events of events.db newest first, a detection's actions folded
// into its row. Rows are fetched a page at a time as the view scrolls (keyed on the oldest row
// held, so new events arriving meanwhile shift nothing), and Poll puts what arrived since at
// the top and refreshes the rows whose actions reported late (e-mail, upload).
// Thread-safety: GUI thread only.

#include <QAbstractTableModel>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "events/event_reader.h"

namespace korvane {

class EventsModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { kTime, kCamera, kDifference, kWhatRan, kColumns };
  static constexpr int kPage = 200;
  // How long after its last picture a burst is read again at each poll: the longest gap
  // events_gap_s takes, after which a detection starts a new event.
  static constexpr int64_t kBurstRecentMs = 24 * 3600 * 1000;

  explicit EventsModel(QObject* parent = nullptr);
  ~EventsModel() override;

  // Opens the file if it is not open yet; false (and the reason) while there is none.
  bool Open(const std::string& path, std::string& error);
  bool IsOpen() const { return reader_ != nullptr; }
  // camera 0: every camera; a day: local midnight to midnight.
  void SetFilter(int32_t camera, std::optional<int64_t> day_start_ms,
                 std::optional<int64_t> day_end_ms);
  // New rows since the last look, and late actions of rows held.
  void Poll();

  const EventRow& Event(int row) const { return rows_[static_cast<size_t>(row)].event; }
  const std::vector<EventRow>& ActionsOf(int row) const {
    return rows_[static_cast<size_t>(row)].actions;
  }
  // The keep mark as the user just set it: the log writes it a moment later.
  void SetKept(int row, bool keep);
  // A detection's thumbnail JPEG; false when it has none.
  bool Thumbnail(int64_t id, std::string& jpeg) const;
  // Every row the filter matches (held or not).
  int64_t Matching() const { return matching_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

 private:
  struct Held {
    EventRow event;
    std::vector<EventRow> actions;
  };
  EventFilter BaseFilter() const;
  Held Hold(EventRow event);
  void Reload();
  QString WhatRan(const Held& held) const;

  std::unique_ptr<EventReader> reader_;
  int32_t camera_ = 0;
  std::optional<int64_t> since_ms_, until_ms_;
  std::vector<Held> rows_;
  std::unordered_map<int64_t, size_t> row_of_id_;  // detections held: id -> row
  int64_t last_id_ = 0;                            // the highest id seen, of any kind
  int64_t matching_ = 0;
  bool at_end_ = true;
};

}  // namespace korvane
