/*
 * Provides test helpers: a temporary directory removed with its contents, whole-file byte reads
 * and writes, little-endian 16- and 32-bit packing, byte-exact builders of bitmap files and packed
 * bitmaps, and a child-process runner. The builders append each field with Put16/Put32 in the
 * order the formats lay them out, so a test can hand any header value, even an inconsistent one,
 * to the code under test. RunProcess forks and captures output in unlinked temporary files. It
 * applies optional limits and an identity in the child, then reads the files back once the child
 * has been reaped.
 */
#include "tests/support.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

// mkdtemp replaces the six X characters in place, which is why the template lives in a mutable
// std::string and path_ ends up with the created name; an unset or empty TMPDIR falls back to
// /tmp.
TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tavimore-test-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

// The error_code overload keeps a failed removal from throwing out of the destructor.
TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// directory_iterator gives entries in unspecified order and skips the dot entries; sorting makes
// the list comparable with a fixed expectation.
std::vector<std::string> TempDir::List() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// istreambuf_iterator copies every byte with no whitespace skipping; a file that cannot be opened
// throws, and an empty file gives an empty vector.
Bytes ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    // The stream state is checked only after the write, so both a failed open and a failed write
    // throw the same error.
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

bool FileExists(const std::string& path) {
    struct stat info;
    // lstat does not follow links, so a dangling symbolic link still counts as existing.
    return lstat(path.c_str(), &info) == 0;
}

// Low byte first, and only the low 16 bits of v are kept: 0x12345 appends 0x45, 0x23.
void Put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// Low half, then high half, so 0x11223344 appends 44 33 22 11.
void Put32(Bytes& b, uint32_t v) {
    Put16(b, v);
    Put16(b, v >> 16);
}

// at() throws std::out_of_range when the field runs past the buffer, so a truncated buffer fails
// instead of being misread.
uint32_t Get16(const Bytes& b, size_t offset) { return b.at(offset) | (b.at(offset + 1) << 8); }

uint32_t Get32(const Bytes& b, size_t offset) { return Get16(b, offset) | (Get16(b, offset + 2) << 16); }

Bytes BuildBmpFile(const BmpFileSpec& s) {
    Bytes b;
    // The pixel offset counts the 14-byte file header, infoSize, and 4 bytes per mask and per
    // table entry: infoSize 40 with no masks and 2 entries gives 14 + 40 + 8 = 62.
    const uint32_t offBits = static_cast<uint32_t>(14 + s.infoSize + 4 * s.masks.size() + 4 * s.table.size());
    b.push_back('B');
    b.push_back('M');
    // bfSize is the pixel offset plus the pixel bytes.
    Put32(b, offBits + static_cast<uint32_t>(s.pixels.size()));
    Put32(b, 0);
    Put32(b, offBits);
    // biSize is infoSize as given, whatever number of header bytes actually follows.
    Put32(b, s.infoSize);
    Put32(b, static_cast<uint32_t>(s.width));
    Put32(b, static_cast<uint32_t>(s.height));
    Put16(b, s.planes);
    Put16(b, s.bitCount);
    Put32(b, s.compression);
    // biSizeImage and both resolution fields are written as zero.
    Put32(b, 0);
    Put32(b, 0);
    Put32(b, 0);
    Put32(b, s.clrUsed);
    Put32(b, s.clrImportant);
    // Only grows the buffer: infoSize 56 adds 16 filler bytes after the 40 written, while an
    // infoSize below 40 leaves all 54 bytes in place.
    b.resize(14 + std::max<uint32_t>(s.infoSize, 40), 0xAB);  // filler beyond 40 bytes
    for (uint32_t m : s.masks) Put32(b, m);
    for (const RgbQuad& q : s.table) {
        b.insert(b.end(), {q.rgbBlue, q.rgbGreen, q.rgbRed, q.rgbReserved});
    }
    b.insert(b.end(), s.pixels.begin(), s.pixels.end());
    return b;
}

Bytes BuildDib(const DibFixture& s) {
    Bytes b;
    // A 12-byte header holds 16-bit width and height, so only their low 16 bits survive, and the
    // plane count is fixed at 1.
    if (s.infoSize == 12) {
        Put32(b, 12);
        Put16(b, static_cast<uint32_t>(s.width));
        Put16(b, static_cast<uint32_t>(s.height));
        Put16(b, 1);
        Put16(b, s.bitCount);
    } else {
        BitmapInfoHeader h = InfoHeader(s.width, s.height, s.bitCount, s.clrUsed);
        h.biSize = s.infoSize;
        h.biCompression = s.compression;
        h.biSizeImage = s.sizeImage;
        // The buffer is sized to 40 before WriteInfoHeader writes through its data pointer; masks
        // appended next start at offset 40.
        b.resize(40);
        WriteInfoHeader(h, b.data());
        // From 52 bytes on, the masks sit inside the header at offset 40 and the resize below cuts
        // any that run past infoSize; infoSize 56 with three masks gives 40 + 12 + 4 zero bytes.
        if (s.infoSize >= 52) {
            for (uint32_t m : s.masks) Put32(b, m);
        }
        b.resize(s.infoSize, 0);
        // Below 52 the masks follow the header after the resize, which also truncates the written
        // header when infoSize is under 40.
        if (s.infoSize < 52) {
            for (uint32_t m : s.masks) Put32(b, m);
        }
    }
    for (const RgbQuad& q : s.table) {
        b.insert(b.end(), {q.rgbBlue, q.rgbGreen, q.rgbRed});
        // Only headers other than the 12-byte one get the fourth, reserved byte per entry.
        if (s.infoSize != 12) b.push_back(q.rgbReserved);
    }
    // gap bytes of 0xEE push the pixels past the point that header and table alone would imply.
    b.resize(b.size() + s.gap, 0xEE);
    b.insert(b.end(), s.pixels.begin(), s.pixels.end());
    return b;
}

Bytes BuildDibFile(const DibFixture& s, int64_t offBits) {
    const Bytes dib = BuildDib(s);
    Bytes b{'B', 'M'};
    Put32(b, static_cast<uint32_t>(14 + dib.size()));
    Put32(b, 0);
    // By default bfOffBits is where the pixels begin: 14 plus everything in the DIB before them,
    // gap included; infoSize 40, no table and no gap gives 54. A non-negative offBits is written
    // as given.
    Put32(b, static_cast<uint32_t>(offBits >= 0 ? offBits : 14 + dib.size() - s.pixels.size()));
    b.insert(b.end(), dib.begin(), dib.end());
    return b;
}

BitmapInfoHeader InfoHeader(int width, int height, int bitCount, uint32_t clrUsed,
                            uint32_t clrImportant) {
    BitmapInfoHeader h;
    h.biSize = 40;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<uint16_t>(bitCount);
    h.biClrUsed = clrUsed;
    h.biClrImportant = clrImportant;
    return h;
}

DibPtr MakeBitmap(int width, int height, int bitCount, uint32_t compression,
                  const std::vector<RgbQuad>& table, const uint32_t* masks) {
    // The table length becomes biClrUsed, and an empty table is passed as nullptr.
    BitmapInfoHeader h = InfoHeader(width, height, bitCount, static_cast<uint32_t>(table.size()));
    h.biCompression = compression;
    return CreateDibSection(h, masks, table.empty() ? nullptr : table.data());
}

namespace {

// The child wrote through descriptors sharing this one's file offset, leaving it at the end, so it
// must rewind; reading stops at end of file or on an error.
std::string Slurp(int fd) {
    std::string text;
    lseek(fd, 0, SEEK_SET);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    char outName[] = "/tmp/tavimore-out-XXXXXX";
    char errName[] = "/tmp/tavimore-err-XXXXXX";
    const int outFd = mkstemp(outName);
    const int errFd = mkstemp(errName);
    if (outFd < 0 || errFd < 0) throw std::runtime_error("mkstemp failed");
    // Unlinking right away leaves the files reachable only through the open descriptors; they
    // disappear once these are closed.
    unlink(outName);
    unlink(errName);

    std::vector<char*> args;
    // execv wants non-const char*; the strings outlive the call, and the list ends with the null
    // entry execv needs.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    const pid_t pid = fork();
    // The child uses _exit so it neither flushes stdio buffers copied from the parent nor runs
    // destructors.
    if (pid == 0) {
        dup2(outFd, STDOUT_FILENO);
        dup2(errFd, STDERR_FILENO);
        // Standard input reads from /dev/null so the program cannot wait on the test's terminal.
        const int in = open("/dev/null", O_RDONLY);
        if (in >= 0) dup2(in, STDIN_FILENO);
        // Exit code 126 marks a failed setup step in the child and 127 a failed execv.
        if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) _exit(126);
        if (options.fileSizeLimit >= 0) {
            // A write past the limit then fails with EFBIG instead of a signal.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit{static_cast<rlim_t>(options.fileSizeLimit),
                                static_cast<rlim_t>(options.fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.user >= 0) {
            const auto id = static_cast<uid_t>(options.user);
            // Groups are dropped and the group id set before the user id, since after setuid gives
            // up root the other two calls would fail.
            if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) _exit(126);
        }
        // execv does no PATH search, so argv[0] must be a path to the program.
        execv(args[0], args.data());
        _exit(127);
    }
    ProcessResult result;
    int status = 0;
    struct rusage usage {};
    // wait4 blocks until the child ends and also fills in that child's resource usage.
    wait4(pid, &status, 0, &usage);
    result.peakKilobytes = usage.ru_maxrss;
    // A child killed by signal 9 reports 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The files are read only after the child has ended, so they hold all of its output.
    result.out = Slurp(outFd);
    result.err = Slurp(errFd);
    close(outFd);
    close(errFd);
    return result;
}
