#include "ui/main_heartbeat.h"

#include <QLabel>
#include <QLineEdit>
#include <chrono>
#include <cstdio>

#include "core/application.h"
#include "core/retention.h"
#include "ui/camera_list_sync.h"

namespace korvane {

std::string StatusText(const char* label, int count) {
  char text[96];
  std::snprintf(text, sizeof text, "%s%3d", label, count);
  return text;
}

MainHeartbeat::MainHeartbeat(Application& app, CameraListSync& list,
                             const std::array<QLineEdit*, 3>& status, QLabel* disk_low,
                             QObject* parent)
    : QObject(parent),
      app_(app),
      list_(list),
      status_(status),
      disk_low_(disk_low),
      status_watch_(*app.program().services.clock),
      statistics_watch_(*app.program().services.clock) {
  // Many pictures arriving together are taken in slices between other events rather than
  // in one heartbeat that stalls menus, keys and painting.
  app.program().picture_budget.SetLimit(std::chrono::microseconds(1500));
  connect(&timer_, &QTimer::timeout, this, &MainHeartbeat::Beat);
}

void MainHeartbeat::Start() { timer_.start(Application::kHeartbeatMs); }

void MainHeartbeat::Stop() {
  stopped_ = true;
  timer_.stop();
}

void MainHeartbeat::Beat() {
  if (in_beat_ || stopped_) return;
  in_beat_ = true;
  app_.TickAll();
  // Pictures left waiting by the heartbeat's limit are taken in another heartbeat as soon as
  // the events queued meanwhile (keys, painting) are handled, not 50 ms later.
  if (!catch_up_queued_ && app_.program().picture_budget.FirstWaiting()) {
    catch_up_queued_ = true;
    QTimer::singleShot(0, this, [this] {
      catch_up_queued_ = false;
      Beat();
    });
  }
  if (statistics_watch_.ElapsedSeconds(1)) {
    statistics_watch_.Start();
    list_.StatisticsStep();
  }
  list_.CheckBoxStep();
  if (status_watch_.ElapsedSeconds(1)) {
    status_watch_.Start();
    StatusStep();
  }
  in_beat_ = false;
}

void MainHeartbeat::StatusStep() {
  std::array<int, 3> counts{app_.cameras().Count(), 0, 0};
  app_.cameras().ForEach([&counts](QZ_IPcamera& camera) {
    if (camera.IsPreviewActive()) ++counts[1];
    if (camera.IsDetectionActive()) ++counts[2];
  });
  for (int i = 0; i < 3; ++i) {
    if (counts[i] == shown_counts_[i]) continue;
    shown_counts_[i] = counts[i];
    status_[i]->setText(QString::fromStdString(StatusText(kStatusLabels[i], counts[i])));
  }
  Retention* retention = app_.program().services.retention;
  const bool low = retention && retention->DiskLow();
  if (low == disk_low_->isHidden()) disk_low_->setVisible(low);
}

}  // namespace korvane
