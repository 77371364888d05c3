#include <windows.h>
#include <io.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "imageio/file_io.h"

bool SkipForward(std::FILE* f, uint64_t count) {
    return count <= static_cast<uint64_t>(INT64_MAX) && _fseeki64(f, static_cast<int64_t>(count), SEEK_CUR) == 0;
}

bool RemainingFileBytes(std::FILE* f, uint64_t& remaining) {
    struct _stat64 info;
    if (_fstat64(_fileno(f), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) return false;
    const int64_t position = _ftelli64(f);
    if (position < 0) return false;
    remaining = info.st_size > position ? static_cast<uint64_t>(info.st_size - position) : 0;
    return true;
}

ReplacingFile::~ReplacingFile() {
    if (stream) std::fclose(stream);
    if (!temporaryName.empty()) std::remove(temporaryName.c_str());
}

bool OpenReplacingFile(const char* name, ReplacingFile& file) {
    file.way = ReplacingFile::Way::Replace;
    file.targetName = name;
    const size_t slash = file.targetName.find_last_of("\\\\/:");
    const std::string directory = slash == std::string::npos ? std::string() : file.targetName.substr(0, slash + 1);
    // A new file of a unique name beside the destination ("x": never an
    // existing one).
    for (int attempt = 0; attempt < 100; ++attempt) {
        char unique[32];
        std::snprintf(unique, sizeof unique, ".tavimore-%08lx%04lx", GetCurrentProcessId(), (GetTickCount() + attempt * 7919ul) & 0xFFFFul);
        const std::string candidate = directory + unique;
        file.stream = std::fopen(candidate.c_str(), "wbx");
        if (file.stream) {
            file.temporaryName = candidate;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

bool CommitReplacingFile(ReplacingFile& file) {
    if (!file.stream || !FinishStream(file.stream) ||
        !MoveFileExA(file.temporaryName.c_str(), file.targetName.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return false;
    }
    file.temporaryName.clear();
    return true;
}
