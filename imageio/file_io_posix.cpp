#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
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

namespace {

// The file that a write to `name` reaches: symbolic links are followed, as
// opening the name for writing would, so that the file a link points to is
// replaced rather than the link, even when it does not exist yet. Empty for
// a chain of links too long to follow.
std::string ResolveTarget(const char* name) {
    std::string path = name;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info;
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
        std::string target(static_cast<size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
        const ssize_t length = readlink(path.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<size_t>(length) >= target.size()) return {};
        target.resize(static_cast<size_t>(length));
        const size_t slash = path.rfind('/');
        path = target[0] == '/' || slash == std::string::npos ? target : path.substr(0, slash + 1) + target;
    }
    return {};
}

mode_t NewFileMode(const std::string& target) {
    struct stat info;
    if (stat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return info.st_mode & 07777;
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

bool OpenReplacingFile(const char* name, ReplacingFile& file) {
    file.targetName = ResolveTarget(name);
    if (file.targetName.empty() && name[0] != '\0') return false;
    const size_t slash = file.targetName.rfind('/');
    const std::string directory =
        slash == std::string::npos ? std::string() : file.targetName.substr(0, slash + 1);
    std::string pattern = directory + ".tavimore-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) return false;
    file.temporaryName = pattern;
    if (fchmod(fd, NewFileMode(file.targetName)) != 0 ||
        (file.stream = fdopen(fd, "wb")) == nullptr) {
        if (!file.stream) close(fd);
        return false;
    }
    return true;
}

bool MoveFileOver(const std::string& from, const std::string& to) { return rename(from.c_str(), to.c_str()) == 0; }
