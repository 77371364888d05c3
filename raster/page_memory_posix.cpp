/*
 * Rounds the range out to whole pages and asks the kernel to populate them for writing in one
 * madvise call, ignoring its result; without MADV_POPULATE_WRITE it does nothing.
 */
#include "raster/page_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

void PrefaultMemory(void* start, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    if (bytes == 0 || page == 0 || (page & (page - 1)) != 0) return;
    const uintptr_t first = reinterpret_cast<uintptr_t>(start) & ~(page - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(start) + bytes;
    const uintptr_t last = (end + page - 1) & ~(page - 1);
    // Kernels before 5.14 refuse the request; the pages then fault as usual.
    madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
    (void)start;
    (void)bytes;
#endif
}
