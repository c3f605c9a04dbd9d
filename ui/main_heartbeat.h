#pragma once
// The desktop's 50 ms heartbeat: the engine's tick; another beat as soon as the queued events
// are handled while pictures wait beyond a beat's budget; the list's check boxes every beat;
// once a second the list's statistics and the three status counts with the "disk low" sign.
// Thread-safety: GUI thread only.

#include <QObject>
#include <QTimer>
#include <array>
#include <string>

#include "core/stopwatch.h"

class QLabel;
class QLineEdit;

namespace korvane {

class Application;
class CameraListSync;

// The status fields' labels, and what a field shows for a count ("available cameras:   3").
inline constexpr const char* kStatusLabels[3] = {
    "available cameras: ", "cameras in preview mode: ", "cameras in motion detection mode: "};
std::string StatusText(const char* label, int count);

class MainHeartbeat : public QObject {
  Q_OBJECT

 public:
  // Everything given outlives this object; status shows kStatusLabels in order.
  MainHeartbeat(Application& app, CameraListSync& list, const std::array<QLineEdit*, 3>& status,
                QLabel* disk_low, QObject* parent = nullptr);

  // Beats every Application::kHeartbeatMs from now on.
  void Start();
  // No beat after this, from the timer or by hand (the exit sequence ran).
  void Stop();
  // One heartbeat. A message box inside a step runs its own event loop; the beats it would
  // start wait for this one.
  void Beat();

 private:
  void StatusStep();

  Application& app_;
  CameraListSync& list_;
  std::array<QLineEdit*, 3> status_;
  QLabel* disk_low_;
  QTimer timer_;
  Stopwatch status_watch_;
  Stopwatch statistics_watch_;
  std::array<int, 3> shown_counts_{0, 0, 0};
  bool in_beat_ = false;
  bool catch_up_queued_ = false;  // a beat for pictures left waiting is queued
  bool stopped_ = false;
};

}  // namespace korvane
