/*
 * Shrinks the range inward to 2 MiB boundaries, so the advice never touches memory outside the
 * buffer.
 */
#include "shell/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace tolv::shell {

void advise_huge_pages(void* p, size_t bytes) {
  constexpr uintptr_t kHuge = uintptr_t(2) << 20;
  // From 4 MiB up, at least one whole aligned page fits, wherever the buffer starts.
  if (!p || bytes < 2 * kHuge) return;
  uintptr_t from = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  uintptr_t to = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kHuge - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

}  // namespace tolv::shell
