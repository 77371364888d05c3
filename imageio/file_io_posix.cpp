#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "imageio/file_io.h"

bool SkipForward(std::FILE* f, uint64_t count) {
    return count <= static_cast<uint64_t>(LLONG_MAX) &&
           fseeko(f, static_cast<off_t>(count), SEEK_CUR) == 0;
}

bool RemainingFileBytes(std::FILE* f, uint64_t& remaining) {
    struct stat info;
    if (fstat(fileno(f), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    const off_t position = ftello(f);
    if (position < 0) return false;
    remaining = info.st_size > position ? static_cast<uint64_t>(info.st_size - position) : 0;
    return true;
}

size_t StoredNameLength(const char* name) { return std::strlen(name); }

namespace {

// The absolute name of the file that `name` finally reaches, provided it is
// the file open as `fd`; empty otherwise.
std::string FinalName(const char* name, int fd) {
    char* real = realpath(name, nullptr);
    if (!real) return {};
    std::string result = real;
    std::free(real);
    struct stat opened, named;
    if (fstat(fd, &opened) != 0 || stat(result.c_str(), &named) != 0 || opened.st_dev != named.st_dev ||
        opened.st_ino != named.st_ino) {
        return {};
    }
    return result;
}

// Holds back SIGINT, SIGTERM and SIGHUP while a file is created and
// recorded for removal, so that none arrives between the two.
struct EndingSignalsHeld {
    sigset_t previous;
    EndingSignalsHeld() {
        sigset_t ending;
        sigemptyset(&ending);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending, signal);
        sigprocmask(SIG_BLOCK, &ending, &previous);
    }
    ~EndingSignalsHeld() { sigprocmask(SIG_SETMASK, &previous, nullptr); }
};

// Creates an empty temporary file in the directory of `name`, recorded in
// `file` for removal; -1 when none can be made there.
int CreateTemporaryBeside(const std::string& name, ReplacingFile& file) {
    const size_t slash = name.rfind('/');
    std::string pattern = (slash == std::string::npos ? std::string() : name.substr(0, slash + 1)) + ".tavimore-XXXXXX";
    const EndingSignalsHeld held;
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    file.temporaryName = pattern;
    WatchForEndingSignals(file.temporaryName);
    return fd;
}

void RemoveTemporary(ReplacingFile& file) {
    StopWatching();
    if (!file.temporaryName.empty()) unlink(file.temporaryName.c_str());
    file.temporaryName.clear();
}

bool StreamFrom(int fd, ReplacingFile& file) {
    file.stream = fdopen(fd, "wb");
    if (!file.stream) close(fd);
    return file.stream != nullptr;
}

// A regular file is replaced by a new one only when the new one can look
// exactly like it: a single link, no set-ID bit (never carried over), no
// extended attributes (access lists and labels stay with the old file), a
// directory that takes a new file, and the same owner and group.
bool PrepareReplacement(const char* name, int fd, const struct stat& info, ReplacingFile& file) {
    if (info.st_nlink != 1 || (info.st_mode & (S_ISUID | S_ISGID)) != 0 || flistxattr(fd, nullptr, 0) > 0) {
        return false;
    }
    file.targetName = FinalName(name, fd);
    if (file.targetName.empty()) return false;
    const int temporary = CreateTemporaryBeside(file.targetName, file);
    if (temporary < 0) return false;
    struct stat own;
    if (fstat(temporary, &own) != 0 ||
        ((own.st_uid != info.st_uid || own.st_gid != info.st_gid) && fchown(temporary, info.st_uid, info.st_gid) != 0) ||
        fchmod(temporary, info.st_mode & 01777) != 0) {
        close(temporary);
        RemoveTemporary(file);
        return false;
    }
    file.way = ReplacingFile::Way::Replace;
    return StreamFrom(temporary, file);
}

// No file of that name yet: a temporary file beside it, with the mode that
// opening the name would have given.
bool PrepareNewFile(const char* name, ReplacingFile& file) {
    file.targetName = name;
    const int temporary = CreateTemporaryBeside(file.targetName, file);
    if (temporary < 0) return false;
    const mode_t mask = umask(0);
    umask(mask);
    if (fchmod(temporary, 0666 & ~mask) != 0) {
        close(temporary);
        return false;
    }
    file.way = ReplacingFile::Way::Create;
    return StreamFrom(temporary, file);
}

bool WriteAllAt(int fd, const char* data, size_t size) {
    off_t offset = 0;
    while (size > 0) {
        const ssize_t n = pwrite(fd, data, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

// Moves the finished temporary file onto a name that had no file, without
// replacing one that appeared meanwhile where the file system can tell.
bool MoveOntoNewName(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    return (errno == EINVAL || errno == ENOSYS) && rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

ReplacingFile::~ReplacingFile() {
    StopWatching();
    if (stream) std::fclose(stream);
    if (!temporaryName.empty()) unlink(temporaryName.c_str());
    if (createdTarget) unlink(targetName.c_str());
    if (destination >= 0) close(static_cast<int>(destination));
    std::free(memory);
}

bool RemoveFileNamed(const char* name) { return unlink(name) == 0; }

bool OpenReplacingFile(const char* name, ReplacingFile& file) {
    int fd = open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        struct stat link;
        if (lstat(name, &link) != 0) return errno == ENOENT && PrepareNewFile(name, file);
        if (!S_ISLNK(link.st_mode)) return false;
        // A link to a file that does not exist yet: the file is created
        // through it, as opening the name for writing would.
        const EndingSignalsHeld held;
        fd = open(name, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0) return false;
        file.targetName = FinalName(name, fd);
        file.createdTarget = !file.targetName.empty();
        if (file.createdTarget) WatchForEndingSignals(file.targetName);
        return StreamFrom(fd, file);
    }
    if (fd < 0) return false;
    struct stat info;
    if (fstat(fd, &info) != 0) {
        close(fd);
        return false;
    }
    // Devices, pipes, sockets and terminals take the picture as it comes.
    if (!S_ISREG(info.st_mode)) return StreamFrom(fd, file);
    file.destination = fd;
    if (PrepareReplacement(name, fd, info, file)) return true;
    file.way = ReplacingFile::Way::InPlace;
    file.stream = open_memstream(&file.memory, &file.memorySize);
    return file.stream != nullptr;
}

bool CommitReplacingFile(ReplacingFile& file) {
    if (!file.stream || !FinishStream(file.stream)) return false;  // the destructor cleans up
    const int fd = static_cast<int>(file.destination);
    switch (file.way) {
        case ReplacingFile::Way::Direct:
            break;
        case ReplacingFile::Way::Replace:
            if (rename(file.temporaryName.c_str(), file.targetName.c_str()) != 0) return false;
            break;
        case ReplacingFile::Way::Create:
            if (!MoveOntoNewName(file.temporaryName, file.targetName)) return false;
            break;
        case ReplacingFile::Way::InPlace: {
            // Set-ID bits go before the file changes; where the owner alone
            // may change the mode, the system drops them on the write itself.
            struct stat info;
            if (fstat(fd, &info) != 0) return false;
            if ((info.st_mode & (S_ISUID | S_ISGID)) != 0) (void)fchmod(fd, info.st_mode & 01777);
            if (!WriteAllAt(fd, file.memory, file.memorySize) ||
                ftruncate(fd, static_cast<off_t>(file.memorySize)) != 0) {
                return false;
            }
            break;
        }
    }
    StopWatching();
    file.temporaryName.clear();
    file.createdTarget = false;
    return true;
}
