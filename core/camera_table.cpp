/*
 * Keeps the fixed array of camera slots under a recursive lock. CreateCamera fills the first empty
 * slot and DeleteCamera shuts a camera down before clearing its slot. Lookups go by list_index or
 * by slot index, and ForEach copies the pointers first and calls its visitor outside the lock.
 */
#include "core/camera_table.h"

#include <new>
#include <vector>

#include "core/avi_file.h"
#include "core/detection_actions.h"
#include "core/program_state.h"

namespace korvane {

std::shared_ptr<QZ_IPcamera> CameraTable::CreateCamera() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  for (auto& slot : slots_) {
    if (slot) continue;
    // An allocation failure returns null, the same as a full table.
    try {
      slot = std::make_shared<QZ_IPcamera>(program_);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    return slot;
  }
  return nullptr;
}

void CameraTable::DeleteCamera(const std::shared_ptr<QZ_IPcamera>& camera) {
  if (!camera) return;
  // Recording stops before Shutdown and before the recorder is reset below.
  if (camera->recording_active && program_.services.actions) {
    program_.services.actions->StopRecording(*camera);
  }
  camera->Shutdown();
  // A worker may hold the camera a while longer; window and recorder go now, on this thread.
  camera->video_window.reset();
  camera->recorder.reset();
  // The table lock is held only to clear the slot; the shutdown above runs outside it.
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  for (auto& slot : slots_) {
    if (slot == camera) slot.reset();
  }
}

std::shared_ptr<QZ_IPcamera> CameraTable::CameraAt(int row) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  for (auto& slot : slots_) {
    // If several cameras share a list_index, the one in the lowest slot is returned.
    if (slot && slot->list_index == row) return slot;
  }
  return nullptr;
}

std::shared_ptr<QZ_IPcamera> CameraTable::Slot(int index) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (index < 0 || index >= kSlots) return nullptr;
  return slots_[index];
}

void CameraTable::ForEach(const std::function<void(QZ_IPcamera&)>& visit,
                          const QZ_IPcamera* first) {
  // Visit a snapshot so that visit may create or delete cameras.
  std::vector<std::shared_ptr<QZ_IPcamera>> cameras;
  size_t start = 0;
  {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    for (auto& slot : slots_) {
      if (!slot) continue;
      if (slot.get() == first) start = cameras.size();
      cameras.push_back(slot);
    }
  }
  // For example, with cameras A, B and C and first pointing at B, start is 1 and the visits go B,
  // C, A.
  for (size_t i = 0; i < cameras.size(); ++i) visit(*cameras[(start + i) % cameras.size()]);
}

int CameraTable::Count() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  int count = 0;
  for (auto& slot : slots_) count += slot ? 1 : 0;
  return count;
}

}  // namespace korvane
