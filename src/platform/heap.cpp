#include "platform/heap.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>

namespace tickreel::platform {

namespace {

constexpr int kOwnPagesFrom = 256 * 1024;

// The huge page of x86-64 and of 4 KiB-paged arm64.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t whole_huge_pages(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

// Without a fixed threshold glibc raises it to the size of each large block freed, and the next ones of
// that size stay in the heap.
void give_back_large_blocks() { mallopt(M_MMAP_THRESHOLD, kOwnPagesFrom); }

void give_back_free_memory() { malloc_trim(0); }

void* take_large_block(std::size_t bytes) {
    if (bytes > SIZE_MAX - 2 * kHugePage) return nullptr;
    const std::size_t length = whole_huge_pages(bytes);
    // Mapped a huge page larger, then trimmed to the aligned part: only whole, aligned huge pages can be huge.
    void* mapped = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > start) ::munmap(mapped, aligned - start);
    if (const std::size_t tail = start + kHugePage - aligned; tail > 0) {
        ::munmap(reinterpret_cast<void*>(aligned + length), tail);
    }
    void* block = reinterpret_cast<void*>(aligned);
    // Without huge pages the block is as good as any other.
    (void)::madvise(block, length, MADV_HUGEPAGE);
    return block;
}

void give_back_large_block(void* block, std::size_t bytes) noexcept {
    if (block) ::munmap(block, whole_huge_pages(bytes));
}

FillArena::FillArena(std::size_t bytes) {
    // A small arena is left to the heap: a huge page is cleared whole at its first touch.
    if (bytes >= kLargeBlockFrom) {
        bytes_ = whole_huge_pages(bytes);
        block_ = take_large_block(bytes_);
    }
    if (block_) {
        arena_.emplace(block_, bytes_, std::pmr::new_delete_resource());
    } else {
        arena_.emplace(std::pmr::new_delete_resource());
    }
}

FillArena::~FillArena() {
    arena_.reset();
    give_back_large_block(block_, bytes_);
}

}  // namespace tickreel::platform
