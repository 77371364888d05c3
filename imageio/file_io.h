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

// The length of `name` as the file system stores it. Windows drops trailing
// dots and spaces (except from names in the \\?\ form), so "out.png." is
// the file out.png; elsewhere the name stands as it is.
size_t StoredNameLength(const char* name);

// File names as the system's file functions take them: wide on Windows,
// where they lift the length limit of the narrow ones.
#ifdef _WIN32
using PathName = std::wstring;
#else
using PathName = std::string;
#endif

// The destination of a writer, written as the user means it. The existing
// destination is first opened for writing through the name as given (the
// system decides access: read-only files, protected links and missing
// directories fail here, and nothing changes). Then, by what was opened:
// - not a regular file (a device, a pipe, a terminal, a Windows device
//   name): the picture goes straight into it;
// - a regular file: the picture goes to a temporary file beside the file the
//   name finally reaches and is moved over it when that keeps everything the
//   user sees of the file (one link, owner and group kept, no set-ID bit,
//   attributes kept); otherwise it is encoded completely in memory and then
//   written over the opened file, which is cut to its new length;
// - no file yet: written under a temporary name and moved into place, with
//   the usual mode for new files.
// Destroying an uncommitted one removes its temporary file (also when the
// process is interrupted or terminated by a signal) and any file it created.
struct ReplacingFile {
    enum class Way { Direct, Replace, InPlace, Create };
    std::FILE* stream = nullptr;  // where the writer puts the picture
    Way way = Way::Direct;
    PathName temporaryName;       // removed unless committed
    PathName targetName;          // the file a Replace or Create moves onto
    bool createdTarget = false;   // made by us through a dangling link
    intptr_t destination = -1;    // the opened destination (a descriptor or handle)
    char* memory = nullptr;       // InPlace: the encoded picture
    size_t memorySize = 0;
    ReplacingFile() = default;
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile();
};

// Opens the destination `name` and prepares the stream to write to; false
// when the destination cannot be written.
bool OpenReplacingFile(const char* name, ReplacingFile& file);

// Finishes the write: flushes the stream and puts the picture in place; on
// any failure undoes what it can and returns false.
bool CommitReplacingFile(ReplacingFile& file);

// Removes `name` when SIGINT, SIGTERM or SIGHUP (where there is one) ends
// the process before StopWatching; the signal then ends it as it would
// have. One name at a time; signals the process ignores stay ignored.
void WatchForEndingSignals(const PathName& name);
void StopWatching();

// Removes a file by name; safe inside a signal handler.
bool RemoveFileNamed(const PathName::value_type* name);

// Flushes and closes a stream that was written; false when any of its
// writes, the flush or the close failed. The stream is closed either way.
bool FinishStream(std::FILE*& stream);
