#pragma once
// The camera list kept in step with the camera table: one row per camera in table order (or
// sorted by a column), a check box the user changes starting or stopping the camera's
// detection, the statistics of detecting cameras, and the rows the engine announces changes of
// (a camera switched off, detection switched remotely, its health). The window's commands
// reach the rows through here.
// Thread-safety: GUI thread only.

#include <array>

#include "ui/camera_list.h"

namespace korvane {

class Application;
class QZ_IPcamera;

class CameraListSync {
 public:
  // `app` and `list` outlive this object; it takes the application's list announcements.
  CameraListSync(Application& app, CMyListCrtl& list);
  ~CameraListSync();
  CameraListSync(const CameraListSync&) = delete;
  CameraListSync& operator=(const CameraListSync&) = delete;

  // Every row again from the table, then sorted by the stored column.
  void Rebuild();
  // A header click: sorts by column; every click after the first turns the direction round.
  void SortByColumn(int column);
  // A new camera's row at the end, unchecked.
  void Append(QZ_IPcamera& camera);
  void RefreshRow(QZ_IPcamera& camera);
  // Sets a row's check box without it counting as the user's change.
  void SetRowChecked(int row, bool checked);
  // Says that detection cannot start without a mask.
  void TellNoMask();

  // Heartbeat steps: check boxes the user changed, every beat; statistics, once a second.
  void CheckBoxStep();
  void StatisticsStep();

 private:
  void Sort(int column);

  Application& app_;
  CMyListCrtl& list_;
  // Each row's check box as last seen, to tell the user's changes.
  std::array<bool, CMyListCrtl::kMaxRows> check_memory_{};
};

}  // namespace korvane
