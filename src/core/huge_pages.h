// An allocator for the few large arrays that the scan reads at random (the per-diagonal state,
// the index's place lists): blocks of 2 MiB or more are aligned to 2 MiB and the kernel is asked
// to back them with huge pages, which spares most of the address-translation misses of such
// reads. Contents and sizes are those of any std::vector; only where the memory lies changes.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

template <class T>
struct huge_page_allocator {
    using value_type = T;
    static constexpr std::size_t kHugePage = std::size_t{2} << 20;

    huge_page_allocator() = default;
    template <class U>
    huge_page_allocator(const huge_page_allocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kHugePage) {
            void* p = std::malloc(bytes ? bytes : 1);
            if (!p) throw std::bad_alloc();
            return static_cast<T*>(p);
        }
        const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        void* p = std::aligned_alloc(kHugePage, rounded);
        if (!p) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
        // Advice only: without huge pages nothing changes. The part of the last 2 MiB beyond the
        // array is left out, so that first use never makes it resident: with many smaller arrays
        // (one index per group of records and thread) that would add up to megabytes each.
        madvise(p, bytes / kHugePage * kHugePage, MADV_HUGEPAGE);
#endif
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t) noexcept { std::free(p); }

    template <class U>
    bool operator==(const huge_page_allocator<U>&) const noexcept { return true; }
};

// The same for arrays whose every element is written before it is read: a resize leaves the new
// elements uninitialised, so that no pass only writes zeros and each page is first touched where
// (and by the thread that) it is filled.
template <class T>
struct huge_page_uninit_allocator : huge_page_allocator<T> {
    template <class U>
    struct rebind {
        using other = huge_page_uninit_allocator<U>;
    };

    huge_page_uninit_allocator() = default;
    template <class U>
    huge_page_uninit_allocator(const huge_page_uninit_allocator<U>&) noexcept {}

    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
