#include "imageio/file_io.h"

ReplacingFile::~ReplacingFile() {
    if (stream) std::fclose(stream);
    if (!temporaryName.empty()) std::remove(temporaryName.c_str());
}

bool CommitReplacingFile(ReplacingFile& file) {
    if (!file.stream) return false;
    const bool flushed = std::fflush(file.stream) == 0 && !std::ferror(file.stream);
    const bool closed = std::fclose(file.stream) == 0;
    file.stream = nullptr;
    if (!flushed || !closed || !MoveFileOver(file.temporaryName, file.targetName)) {
        return false;  // the destructor removes the temporary file
    }
    file.temporaryName.clear();
    return true;
}
