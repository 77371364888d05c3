#pragma once

#include <cstddef>

// Makes the pages of a memory range resident and writable in one request,
// instead of one page fault per page at first touch. Only a hint: the
// contents stay as they are, and where the platform cannot do it nothing
// happens. Whole pages around the range are included, so the range must lie
// in memory the caller owns up to its page boundaries (heap blocks do).
void PrefaultMemory(void* start, size_t bytes);
