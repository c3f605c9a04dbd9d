#pragma once
// Handing freed memory back to the system. The allocator keeps freed blocks for reuse, which
// after one huge picture would keep the process at its peak; called after such memory was
// let go. Thread-safety: any thread.

namespace korvane {

void ReturnFreeMemoryToSystem();

}  // namespace korvane
