/*
 * Keeps the camera list widget in step with the camera table and the engine. The constructor hooks
 * three application callbacks that redraw or re-check a camera's row, and the destructor clears
 * them again because each lambda captures this. check_memory_ holds each row's box as code last
 * set it, so CheckBoxStep can tell a user's click from a programmatic change; every programmatic
 * check therefore goes through SetRowChecked, which writes the box and the memory together.
 * StatisticsStep rewrites only the changing cells of detecting cameras, while Rebuild, Append and
 * Sort write whole rows.
 */
#include "ui/camera_list_sync.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/application.h"
#include "core/camera.h"
#include "core/camera_list_row.h"
#include "core/prompter.h"
#include "ui/list_sort.h"

namespace korvane {

namespace {

// Title and text of the message TellNoMask shows when CheckBoxStep cannot start a camera's
// detection.
constexpr char kMaskTitle[] = "Can't start motion detection !";
constexpr char kMaskText[] =
    "You can't start the motion detection before you have selected the mask area !";

}  // namespace

CameraListSync::CameraListSync(Application& app, CMyListCrtl& list) : app_(app), list_(list) {
  // The row is redrawn first and then unchecked through SetRowChecked, so the memory agrees and
  // CheckBoxStep does not take the cleared box for the user stopping detection.
  app_.on_switched_off = [this](QZ_IPcamera& camera) {
    RefreshRow(camera);
    SetRowChecked(camera.list_index, false);
  };
  // A remote switch makes the box follow the camera's real state, again through the memory so no
  // user change is seen.
  app_.on_remote_detection = [this](QZ_IPcamera& camera) {
    SetRowChecked(camera.list_index, camera.IsDetectionActive());
    RefreshRow(camera);
  };
  app_.program().health_observer = [this](QZ_IPcamera& camera, const HealthChange&) {
    RefreshRow(camera);
  };
}

// Each callback captures this, so all three must be emptied before the object goes away.
CameraListSync::~CameraListSync() {
  app_.on_switched_off = nullptr;
  app_.on_remote_detection = nullptr;
  app_.program().health_observer = nullptr;
}

void CameraListSync::StatisticsStep() {
  // Painting is held off for the whole pass and turned back on after it, so up to 50 rows repaint
  // once.
  list_.setUpdatesEnabled(false);
  app_.cameras().ForEach([this](QZ_IPcamera& camera) {
    // A negative list_index means the camera has no row.
    if (camera.IsDetectionActive() && camera.list_index >= 0) {
      list_.SetStatistics(camera.list_index, DescribeRow(camera));
    }
    // Health text changes without an announcement too: a frozen picture that moves again,
    // "lost since" a time that becomes a date after a day.
    if (camera.settings().health_alerts && camera.list_index >= 0 &&
        camera.list_index < list_.rowCount()) {
      const CameraListRow row = DescribeRow(camera);
      // Column 1 holds the state text; the full SetRow runs only when that text changed, not every
      // second for every camera.
      if (list_.CellText(camera.list_index, 1) != row.state) list_.SetRow(camera.list_index, row);
    }
  });
  list_.setUpdatesEnabled(true);
}

void CameraListSync::CheckBoxStep() {
  // Only the first kMaxRows rows have a memory slot, so later rows are never read here.
  const int rows = std::min(list_.rowCount(), CMyListCrtl::kMaxRows);
  for (int row = 0; row < rows; ++row) {
    const bool checked = list_.IsChecked(row);
    // Box equal to memory: the user changed nothing in this row.
    if (checked == check_memory_[row]) continue;
    // No camera at this index leaves the memory unchanged, so the same difference is seen again on
    // the next beat.
    std::shared_ptr<QZ_IPcamera> camera = app_.cameras().CameraAt(row);
    if (!camera) continue;
    if (checked && !camera->IsDetectionActive()) {
      // When detection will not start, the box is unchecked through SetRowChecked, which also sets
      // the memory to false, so the message appears once per click.
      if (!camera->StartDetection()) {
        SetRowChecked(row, false);
        TellNoMask();
        continue;
      }
    } else if (!checked && camera->IsDetectionActive()) {
      camera->StopDetection();
    }
    // A checked row whose camera already detects only needs its memory brought up to date.
    list_.SetRow(row, DescribeRow(*camera));
    // The memory is updated only after the row is written, marking this change as handled.
    check_memory_[row] = checked;
  }
}

void CameraListSync::RefreshRow(QZ_IPcamera& camera) {
  // Rows the camera does not have, or that the list no longer holds, are skipped.
  if (camera.list_index < 0 || camera.list_index >= list_.rowCount()) return;
  list_.SetRow(camera.list_index, DescribeRow(camera));
}

void CameraListSync::SetRowChecked(int row, bool checked) {
  if (row < 0 || row >= list_.rowCount()) return;
  list_.SetChecked(row, checked);
  // Rows past kMaxRows get their box set but have no memory slot.
  if (row < CMyListCrtl::kMaxRows) check_memory_[row] = checked;
}

void CameraListSync::Append(QZ_IPcamera& camera) {
  const int row = list_.AppendRow();
  list_.SetRow(row, DescribeRow(camera, row));
  SetRowChecked(row, false);
}

void CameraListSync::Rebuild() {
  // Rows and memory are cleared together so no stale memory can match a new row.
  list_.setRowCount(0);
  check_memory_.fill(false);
  app_.cameras().ForEach([this](QZ_IPcamera& camera) {
    const int row = list_.AppendRow();
    list_.SetRow(row, DescribeRow(camera, row));
    // The box follows the camera's current detection state without counting as a user change.
    SetRowChecked(row, camera.IsDetectionActive());
  });
  // A negative stored column means no sort was ever chosen.
  if (app_.program().settings.list_sort_column >= 0) {
    Sort(app_.program().settings.list_sort_column);
  }
}

void CameraListSync::SortByColumn(int column) {
  ProgramSettings& settings = app_.program().settings;
  // On an empty list the click changes neither the column nor the direction.
  if (list_.rowCount() == 0) return;
  // One direction for all columns: every click after the first turns it round.
  if (settings.list_sort_column >= 0) settings.list_sort_ascending = !settings.list_sort_ascending;
  // Example: stored column -1, click on 3 keeps the direction and stores 3; a later click on 5
  // flips the direction, then stores 5.
  settings.list_sort_column = column;
  Sort(column);
}

void CameraListSync::Sort(int column) {
  const int rows = list_.rowCount();
  // Columns outside 0..kColumns-1 are ignored.
  if (rows == 0 || column < 0 || column >= CMyListCrtl::kColumns) return;
  // texts and old_row are swapped in step, so old_row[i] ends as the row that was at position i
  // before the sort.
  std::vector<std::string> texts(rows);
  std::vector<int> old_row(rows);
  for (int row = 0; row < rows; ++row) {
    texts[row] = list_.CellText(row, column);
    old_row[row] = row;
  }
  QuickSortRows(
      0, rows - 1, column, app_.program().settings.list_sort_ascending,
      [&texts](int row) { return texts[row]; },
      [&](int a, int b) {
        std::swap(texts[a], texts[b]);
        std::swap(old_row[a], old_row[b]);
      });
  std::vector<std::shared_ptr<QZ_IPcamera>> cameras(rows);
  // Cameras are looked up by their old row. Example: texts "b","c","a" sorted ascending give
  // old_row {2,0,1}, so row 0 shows the camera that was at row 2.
  for (int row = 0; row < rows; ++row) cameras[row] = app_.cameras().CameraAt(old_row[row]);
  for (int row = 0; row < rows; ++row) {
    if (!cameras[row]) continue;
    list_.SetRow(row, DescribeRow(*cameras[row], row));
    // Checks are rewritten through SetRowChecked so the memory follows the new order.
    SetRowChecked(row, cameras[row]->IsDetectionActive());
  }
}

void CameraListSync::TellNoMask() {
  // A blocking prompt with only an OK button; its answer is not used.
  app_.program().services.prompter->Ask(kMaskTitle, kMaskText, PromptIcon::kExclamation,
                                        PromptButtons::kOk);
}

}  // namespace korvane
