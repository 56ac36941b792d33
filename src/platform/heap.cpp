#include "platform/heap.h"

#include <malloc.h>

namespace tickreel::platform {

namespace {

constexpr int kOwnPagesFrom = 256 * 1024;

}  // namespace

// Without a fixed threshold glibc raises it to the size of each large block freed, and the next ones of
// that size stay in the heap.
void give_back_large_blocks() { mallopt(M_MMAP_THRESHOLD, kOwnPagesFrom); }

void give_back_free_memory() { malloc_trim(0); }

}  // namespace tickreel::platform
