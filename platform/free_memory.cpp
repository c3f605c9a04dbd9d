/*
 * Asks the glibc allocator to release free heap memory; on other C libraries it does nothing.
 */
#include "platform/free_memory.h"

#include <malloc.h>

namespace korvane {

void ReturnFreeMemoryToSystem() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace korvane
