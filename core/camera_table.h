#pragma once
// The 50 camera slots. Cameras are created in the first free slot and iterated in slot order.
// Thread-safety: all methods take the table lock; cameras themselves are main-thread objects
// (see camera.h). A deleted camera lives on while a worker thread still holds it.

#include <array>
#include <functional>
#include <memory>
#include <mutex>

#include "core/camera.h"

namespace korvane {

class CameraTable {
 public:
  static constexpr int kSlots = 50;

  explicit CameraTable(ProgramState& program) : program_(program) {}

  // A camera with all defaults in the first free slot; null when all 50 slots are used.
  std::shared_ptr<QZ_IPcamera> CreateCamera();
  // Shuts the camera down and empties its slot; running workers keep the object alive.
  void DeleteCamera(const std::shared_ptr<QZ_IPcamera>& camera);
  // The camera whose list_index is row, or null.
  std::shared_ptr<QZ_IPcamera> CameraAt(int row);
  std::shared_ptr<QZ_IPcamera> Slot(int index);
  // Calls visit for every camera in slot order; from first on, going round, when first is in
  // the table.
  void ForEach(const std::function<void(QZ_IPcamera&)>& visit, const QZ_IPcamera* first = nullptr);
  int Count();
  ProgramState& program() { return program_; }

 private:
  ProgramState& program_;
  std::recursive_mutex mutex_;
  std::array<std::shared_ptr<QZ_IPcamera>, kSlots> slots_;  // GUARDED_BY(mutex_)
};

}  // namespace korvane
