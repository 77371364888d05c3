#include "imageio/file_io.h"

bool FinishStream(std::FILE*& stream) {
    const bool flushed = std::fflush(stream) == 0 && !std::ferror(stream);
    const bool closed = std::fclose(stream) == 0;
    stream = nullptr;
    return flushed && closed;
}
