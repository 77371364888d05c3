#include "raster/page_memory.h"

// Committed heap memory on Windows is made resident at first touch; there is
// no request to do it ahead for a range, so this is left to the pages.
void PrefaultMemory(void*, size_t) {}
