// Large arrays that a module is about to fill: on Linux the kernel is asked to
// back them with huge pages, so that filling fresh memory costs one fault per
// 2 MiB instead of one per 4 KiB. Advice only: it changes no value, and where
// it is not available (or refused) nothing happens.
#ifndef HOST_HUGE_PAGES_H
#define HOST_HUGE_PAGES_H

#include <cstddef>
#include <cstdint>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace host {

// A smaller array spans at most one whole 2 MiB page, so advice gains it
// next to nothing.
inline constexpr std::size_t huge_page_advice_threshold = std::size_t{4} << 20;

inline void advise_huge_pages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (!data || bytes < huge_page_advice_threshold) return;
  constexpr std::uintptr_t page = 4096;
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(page - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

}  // namespace host

#endif
