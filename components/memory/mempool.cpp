// The memory pool: 64-byte aligned blocks from the C heap.
#include <cstdlib>

#include "kiv/mempool.h"

KIV_API void* KIVMalloc(size_t size) {
  if (size == 0 || size > (size_t{1} << 40)) return nullptr;
  size_t rounded = (size + 63) & ~size_t{63};
  return std::aligned_alloc(64, rounded);
}

KIV_API void KIVFree(void* block) { std::free(block); }
