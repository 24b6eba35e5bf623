// Memory pool: blocks of a requested byte count.
#pragma once

#include "kiv/platform.h"

// A block of `size` bytes aligned to 64 bytes, or null when it cannot be had (or size is 0).
KIV_API void* KIVMalloc(size_t size);
// Takes a block back; null is ignored.
KIV_API void KIVFree(void* block);
