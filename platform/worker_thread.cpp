#include "platform/worker_thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <system_error>
#include <thread>

namespace korvane {

bool StartWorkerThread(std::function<void()> body) {
  try {
    std::thread worker([body = std::move(body)]() {
      // Below normal: the main thread's heartbeat and the window come first.
      setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 5);
      body();
    });
    worker.detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace korvane
