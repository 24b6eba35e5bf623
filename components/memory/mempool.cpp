// The memory pool: 64-byte aligned blocks from the C heap.

#include "kiv/mempool.h"

KIV_API void* KIVMalloc(size_t size) {
  if (size == 0 || size > (size_t{1} << 40)) return nullptr;
  return kiv_aligned_alloc(64, size);
}

KIV_API void KIVFree(void* block) { kiv_aligned_free(block); }
