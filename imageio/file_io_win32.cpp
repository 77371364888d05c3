#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imageio/file_io.h"

bool SkipForward(std::FILE* f, uint64_t count) {
    return count <= static_cast<uint64_t>(INT64_MAX) && _fseeki64(f, static_cast<int64_t>(count), SEEK_CUR) == 0;
}

size_t StoredNameLength(const char* name) {
    size_t length = std::strlen(name);
    if (std::strncmp(name, "\\\\?\\", 4) != 0) {
        while (length > 0 && (name[length - 1] == '.' || name[length - 1] == ' ')) --length;
    }
    return length;
}

bool RemainingFileBytes(std::FILE* f, uint64_t& remaining) {
    struct _stat64 info;
    if (_fstat64(_fileno(f), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) return false;
    const int64_t position = _ftelli64(f);
    if (position < 0) return false;
    remaining = info.st_size > position ? static_cast<uint64_t>(info.st_size - position) : 0;
    return true;
}

namespace {

constexpr size_t kTemporaryNameLength = 23;  // "\.tavimore-" and 12 hexadecimal digits

// The name in the system's wide characters, converted as the narrow file
// functions would.
PathName Widen(const char* name) {
    const int length = MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
    if (length <= 0) return {};
    PathName wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, name, -1, wide.data(), length);
    wide.resize(static_cast<size_t>(length - 1));
    return wide;
}

bool StartsWith(const PathName& name, const wchar_t* prefix) { return name.rfind(prefix, 0) == 0; }

// The absolute name of `name`; empty when the system cannot make one.
PathName FullPath(const PathName& name) {
    const DWORD size = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (size == 0) return {};
    PathName full(size, L'\0');
    const DWORD length = GetFullPathNameW(name.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) return {};
    full.resize(length);
    return full;
}

// The name to hand to the system's file functions: as given, or, when it or
// a temporary file beside it would be too long for the usual form, its full
// path (trailing dots and spaces of the last part dropped, as the system
// does) in the \\?\ form, which lifts the limit.
PathName SystemName(const PathName& name) {
    if (StartsWith(name, L"\\\\?\\") || StartsWith(name, L"\\\\.\\")) return name;
    const PathName full = FullPath(name);
    if (full.empty() || full.size() + kTemporaryNameLength < MAX_PATH || StartsWith(full, L"\\\\.\\")) return name;
    return StartsWith(full, L"\\\\") ? L"\\\\?\\UNC\\" + full.substr(2) : L"\\\\?\\" + full;
}

PathName DirectoryOf(const PathName& name) {
    const size_t slash = name.find_last_of(L"\\/:");
    return slash == PathName::npos ? PathName() : name.substr(0, slash + 1);
}

bool StreamFrom(HANDLE handle, ReplacingFile& file) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return false;
    }
    file.stream = _fdopen(fd, "wb");
    if (!file.stream) _close(fd);
    return file.stream != nullptr;
}

// A new file of a unique name in `directory`, never an existing one.
HANDLE CreateTemporaryIn(const PathName& directory, ReplacingFile& file) {
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        wchar_t unique[32];
        _snwprintf(unique, 32, L".tavimore-%08lx%04lx", GetCurrentProcessId(),
                   (GetTickCount() + attempt * 7919ul) & 0xFFFFul);
        const PathName candidate = SystemName(directory + unique);
        const HANDLE handle = CreateFileW(candidate.c_str(), GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            file.temporaryName = candidate;
            WatchForEndingSignals(file.temporaryName);
            return handle;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) return INVALID_HANDLE_VALUE;
    }
    return INVALID_HANDLE_VALUE;
}

bool WriteAll(HANDLE handle, const char* data, DWORD size) {
    while (size > 0) {
        DWORD written = 0;
        if (!WriteFile(handle, data, size, &written, nullptr) || written == 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

// Writes the finished temporary file over the opened destination and cuts
// the destination to its length.
bool CopyOver(const PathName& from, HANDLE to) {
    const HANDLE source = CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (source == INVALID_HANDLE_VALUE) return false;
    bool copied = SetFilePointer(to, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER;
    std::vector<char> buffer(1 << 16);
    DWORD got = 0;
    while (copied && (copied = ReadFile(source, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) != 0) &&
           got > 0) {
        copied = WriteAll(to, buffer.data(), got);
    }
    CloseHandle(source);
    return copied && SetEndOfFile(to) && FlushFileBuffers(to);
}

// Whether the file open as `handle` is the one at `name` itself rather than
// one a link there leads to: its final path is the name's full path.
bool ReachedDirectly(const PathName& name, HANDLE handle) {
    PathName reached(32768, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(handle, reached.data(), 32768, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= 32768) return false;
    reached.resize(length);
    PathName full = FullPath(name);
    // Final paths come in the \\?\ form.
    for (PathName* path : {&reached, &full}) {
        if (StartsWith(*path, L"\\\\?\\UNC\\")) path->replace(0, 8, L"\\\\");
        else if (StartsWith(*path, L"\\\\?\\")) path->erase(0, 4);
    }
    return CompareStringOrdinal(reached.c_str(), -1, full.c_str(), -1, TRUE) == CSTR_EQUAL;
}

HANDLE Destination(const ReplacingFile& file) { return reinterpret_cast<HANDLE>(file.destination); }

}  // namespace

bool RemoveFileNamed(const wchar_t* name) { return DeleteFileW(name) != 0; }

ReplacingFile::~ReplacingFile() {
    StopWatching();
    if (stream) std::fclose(stream);
    if (!temporaryName.empty()) DeleteFileW(temporaryName.c_str());
    if (destination != -1) CloseHandle(Destination(*this));
}

bool OpenReplacingFile(const char* name, ReplacingFile& file) {
    const PathName given = Widen(name);
    if (given.empty()) return false;
    const PathName systemName = SystemName(given);
    // The destination is opened first, so that the system decides access:
    // a read-only file or a protected one fails here and nothing changes.
    // Sharing everything, a file another program holds open with sharing
    // allowed opens too.
    const HANDLE handle = CreateFileW(systemName.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        if (GetLastError() != ERROR_FILE_NOT_FOUND) return false;
        // No file of that name yet: written beside it and moved into place.
        file.targetName = systemName;
        const HANDLE temporary = CreateTemporaryIn(DirectoryOf(systemName), file);
        if (temporary == INVALID_HANDLE_VALUE) return false;
        file.way = ReplacingFile::Way::Create;
        return StreamFrom(temporary, file);
    }
    // Devices (NUL, CON, \\.\...) and pipes take the picture as it comes.
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info)) {
        return StreamFrom(handle, file);
    }
    file.destination = reinterpret_cast<intptr_t>(handle);
    // A read-only file is refused, also where the open alone lets a
    // privileged user through (Wine run as root).
    if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) return false;
    file.targetName = systemName;
    // A file is replaced only when the name leads to it directly (no link)
    // and the file has one name; otherwise, or when the move fails, it is
    // written over.
    const DWORD nameAttributes = GetFileAttributesW(systemName.c_str());
    const bool replaceable = info.nNumberOfLinks == 1 && nameAttributes != INVALID_FILE_ATTRIBUTES &&
                             (nameAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
                             ReachedDirectly(systemName, handle);
    file.way = replaceable ? ReplacingFile::Way::Replace : ReplacingFile::Way::InPlace;
    HANDLE temporary = CreateTemporaryIn(DirectoryOf(systemName), file);
    if (temporary == INVALID_HANDLE_VALUE) {
        // A directory that takes no new file: the picture waits in the
        // temporary folder and is written over the destination.
        file.way = ReplacingFile::Way::InPlace;
        wchar_t folder[MAX_PATH + 1];
        const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
        if (length == 0 || length > MAX_PATH) return false;
        temporary = CreateTemporaryIn(folder, file);
        if (temporary == INVALID_HANDLE_VALUE) return false;
    }
    return StreamFrom(temporary, file);
}

bool CommitReplacingFile(ReplacingFile& file) {
    if (!file.stream || !FinishStream(file.stream)) return false;  // the destructor cleans up
    bool done = true;
    bool copied = false;  // the temporary file was written over the destination, not moved
    switch (file.way) {
        case ReplacingFile::Way::Direct:
            break;
        case ReplacingFile::Way::Create:
            done = MoveFileExW(file.temporaryName.c_str(), file.targetName.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
            break;
        case ReplacingFile::Way::Replace: {
            // The move takes the old file's attributes over to the new one.
            const DWORD attributes = GetFileAttributesW(file.targetName.c_str());
            CloseHandle(Destination(file));
            file.destination = -1;
            if (MoveFileExW(file.temporaryName.c_str(), file.targetName.c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
                if (attributes != INVALID_FILE_ATTRIBUTES && attributes != FILE_ATTRIBUTE_NORMAL) {
                    SetFileAttributesW(file.targetName.c_str(), attributes);
                }
                break;
            }
            // Held open by another program that lets others write but not
            // replace it: written over instead.
            const HANDLE handle = CreateFileW(file.targetName.c_str(), GENERIC_WRITE,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (handle == INVALID_HANDLE_VALUE) return false;
            file.destination = reinterpret_cast<intptr_t>(handle);
            done = copied = CopyOver(file.temporaryName, handle);
            break;
        }
        case ReplacingFile::Way::InPlace:
            done = copied = CopyOver(file.temporaryName, Destination(file));
            break;
    }
    if (!done) return false;
    if (copied) DeleteFileW(file.temporaryName.c_str());
    StopWatching();
    file.temporaryName.clear();
    return true;
}
