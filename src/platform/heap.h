// How the program's heap gives memory back to the system, and where large arrays filled at once get theirs.
// The program handles a few large texts for a moment (a timeline answer on its way out, the start's
// reading), whose freed pages would otherwise stay with the program.
#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <memory_resource>
#include <new>
#include <optional>

namespace tickreel::platform {

// From now on a block of 256 KiB or more has pages of its own, given back as soon as it is freed. Called
// once at start, before other threads.
void give_back_large_blocks();

// Gives the heap's free pages back to the system.
void give_back_free_memory();

// Blocks of this size or more are taken in huge pages where the system offers them.
inline constexpr std::size_t kLargeBlockFrom = std::size_t{512} << 10;

// A block of at least `bytes` (kLargeBlockFrom or more) aligned to the system's huge page and marked for
// huge pages, which the system may or may not give it; null when there is no memory. A list filled at once
// touches every page of its block, and each small page touched first is a fault of its own: on a virtual
// machine that is several microseconds each, where a huge page costs about one fault for 512 of them.
void* take_large_block(std::size_t bytes);
// Gives back a block take_large_block gave for the same `bytes`.
void give_back_large_block(void* block, std::size_t bytes) noexcept;

// For the large lists that a load fills at once: blocks of kLargeBlockFrom or more come from
// take_large_block, smaller ones from the heap.
template <class T>
struct LargeArrayAllocator {
    using value_type = T;

    LargeArrayAllocator() = default;
    template <class U>
    LargeArrayAllocator(const LargeArrayAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
        if (n * sizeof(T) < kLargeBlockFrom) return std::allocator<T>().allocate(n);
        if (void* block = take_large_block(n * sizeof(T))) return static_cast<T*>(block);
        throw std::bad_alloc();
    }

    void deallocate(T* p, std::size_t n) noexcept {
        if (n * sizeof(T) < kLargeBlockFrom) {
            std::allocator<T>().deallocate(p, n);
        } else {
            give_back_large_block(p, n * sizeof(T));
        }
    }

    template <class U>
    bool operator==(const LargeArrayAllocator<U>&) const noexcept {
        return true;
    }
};

// Memory for what one thread of a load builds and drops whole: its first block of `bytes` comes from
// take_large_block when that is kLargeBlockFrom or more, the rest from the heap, and nothing is given back
// before the arena goes.
class FillArena {
public:
    explicit FillArena(std::size_t bytes);
    ~FillArena();
    FillArena(const FillArena&) = delete;
    FillArena& operator=(const FillArena&) = delete;

    std::pmr::memory_resource* memory() { return &*arena_; }

private:
    std::size_t bytes_ = 0;
    void* block_ = nullptr;
    std::optional<std::pmr::monotonic_buffer_resource> arena_;
};

}  // namespace tickreel::platform
