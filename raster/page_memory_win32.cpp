#include "raster/page_memory.h"

// Windows makes committed heap pages resident at first touch; this layer
// leaves it at that.
void PrefaultMemory(void*, size_t) {}
