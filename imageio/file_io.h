#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

// Owners and helpers for C runtime file streams. The functions below the
// owner have a platform implementation (file_io_posix.cpp).

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Reads exactly `size` bytes; false when fewer arrive.
inline bool ReadExactly(std::FILE* f, void* buffer, size_t size) {
    return size == 0 || std::fread(buffer, 1, size, f) == size;
}

// Moves `count` bytes forward from the current position.
bool SkipForward(std::FILE* f, uint64_t count);

// Bytes between the current position and the end of a regular file; false
// when the stream is not a regular file (a pipe, a device) and so cannot tell.
bool RemainingFileBytes(std::FILE* f, uint64_t& remaining);

// A file written beside its destination under a temporary name and moved
// over the destination only when complete, so that a failed write never
// destroys what stood there. A symbolic link at the destination is followed:
// the file it points to is replaced. Destroying an uncommitted one removes
// the temporary file.
struct ReplacingFile {
    std::FILE* stream = nullptr;
    std::string temporaryName;
    std::string targetName;
    ReplacingFile() = default;
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile();
};

// Creates the temporary file for `name`; false when it cannot be created.
bool OpenReplacingFile(const char* name, ReplacingFile& file);

// Flushes and closes the temporary file and renames it over the destination;
// on any failure removes it and returns false.
bool CommitReplacingFile(ReplacingFile& file);

// Renames a file over another, replacing it in one step.
bool MoveFileOver(const std::string& from, const std::string& to);
