// Mutexes the thread-safety analysis understands: the standard ones carry no attributes.
// Thread-safety: as the standard mutexes they wrap.

#pragma once

#include <mutex>

#include "platform/thread_annotations.h"

namespace korvane {

class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  // For std::condition_variable_any and std::unique_lock.
  std::mutex& native() { return mutex_; }

 private:
  std::mutex mutex_;
};

// A mutex its holder may take again (the camera's: an action run under it takes it itself).
class CAPABILITY("mutex") RecursiveMutex {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

// Holds a mutex for its scope.
template <typename MutexType>
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(MutexType& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  MutexType& mutex_;
};

}  // namespace korvane
