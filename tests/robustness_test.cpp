#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>
#include <fcntl.h>

#include <filesystem>

#include <chrono>
#include <csignal>
#include <cstring>
#include <random>
#include <thread>

#include "imageio/image_file.h"
#include "tests/cli_fixture.h"
#include "tests/codec_fixtures.h"

// Hostile input, hostile names and failures part way: the programs fail
// cleanly, quickly, without exhausting memory, and never destroy a picture.

namespace {

// Far below the 1.2 GB to 30 GB announced (sanitizer bookkeeping included).
constexpr long kSmallPeakKilobytes = 256 * 1024;

// A PNG whose header announces width x height; its image data is that of a
// 1 x 1 picture. The header's checksum is made to match.
Bytes PngAnnouncing(const std::string& path, uint32_t width, uint32_t height) {
    WritePng(path, PngSpec{1, 1, 2, 8, false, {1, 2, 3}, {}});
    Bytes b = ReadFileBytes(path);
    for (int i = 0; i < 4; ++i) {
        b[16 + i] = static_cast<uint8_t>(width >> (24 - 8 * i));
        b[20 + i] = static_cast<uint8_t>(height >> (24 - 8 * i));
    }
    const uint32_t crc = static_cast<uint32_t>(crc32(0, b.data() + 12, 17));
    for (int i = 0; i < 4; ++i) b[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    return b;
}

// A JPEG whose frame header announces width x height.
Bytes JpegAnnouncing(const std::string& path, uint16_t width, uint16_t height) {
    WriteJpeg(path, JpegSpec{8, 8, 3, std::vector<uint8_t>(192, 100)});
    Bytes b = ReadFileBytes(path);
    for (size_t i = 0; i + 8 < b.size(); ++i) {
        if (b[i] == 0xFF && b[i + 1] == 0xC0) {
            b[i + 5] = static_cast<uint8_t>(height >> 8), b[i + 6] = static_cast<uint8_t>(height);
            b[i + 7] = static_cast<uint8_t>(width >> 8), b[i + 8] = static_cast<uint8_t>(width);
            break;
        }
    }
    return b;
}

using Robustness = Cli;

TEST_F(Robustness, TinyFilesAnnouncingHugePicturesFailWithoutTakingTheMemory) {
    BmpFileSpec huge;
    huge.width = 100000, huge.height = 100000, huge.pixels.assign(64, 0);
    BmpFileSpec overflowing = huge;
    overflowing.width = 0x7FFFFFFF, overflowing.height = 0x7FFFFFFF, overflowing.bitCount = 32;
    BmpFileSpec large = huge;  // 1.2 GB that a bitmap could hold, 118 bytes on disk
    large.width = 20000, large.height = 20000;
    struct Case { const char* name; Bytes bytes; std::string err; } cases[] = {
        {"huge.bmp", BuildBmpFile(huge), "Error : cannot load srcfile\n"},
        {"overflow.bmp", BuildBmpFile(overflowing), "Error : cannot load srcfile\n"},
        {"large.bmp", BuildBmpFile(large), "Error : cannot load srcfile\n"},
        {"huge.png", PngAnnouncing(dir / "p.png", 100000, 100000),
         "png load error: cannot create dib\nError : cannot load srcfile\n"},
        {"large.png", PngAnnouncing(dir / "q.png", 20000, 20000), "png load error: internal error\nError : cannot load srcfile\n"},
        {"huge.jpg", JpegAnnouncing(dir / "j.jpg", 65500, 65500),
         "jpeg load error: cannot create dib\nError : cannot load srcfile\n"},
    };
    for (const Case& c : cases) {
        WriteFileBytes(dir / c.name, c.bytes);
        const ProcessResult r = Run({c.name, "out.bmp"});
        EXPECT_EQ(r.exitCode, 1) << c.name;
        ASSERT_GE(r.err.size(), c.err.size()) << c.name;
        EXPECT_EQ(r.err.substr(r.err.size() - c.err.size()), c.err) << c.name << ": " << r.err;
        EXPECT_LT(r.peakKilobytes, kSmallPeakKilobytes) << c.name;
    }
    // A destination too large to make is refused before any memory is taken.
    MakeSource("wide.bmp", 30000, 3);
    const ProcessResult r = Run({"-z10000", "wide.bmp", "out.bmp"});
    EXPECT_EQ(r.err, "wide.bmp(30000x3) -> out.bmp(3000000x300)\nError : cannot create bitmap\n");
    EXPECT_LT(r.peakKilobytes, kSmallPeakKilobytes);
    EXPECT_FALSE(FileExists(dir / "out.bmp"));
}

TEST_F(Robustness, AKilledWriteNeverLeavesAPartialPicture) {
    MakeSource("src.bmp", 200, 150);
    // Kill the program while it writes a 120 MB bitmap: as soon as its
    // temporary file appears. The signals that can be caught also take the
    // temporary file away; nothing can clean up after SIGKILL.
    for (const int signal : {SIGKILL, SIGINT, SIGTERM, SIGHUP}) {
        for (const std::string& name : dir.List()) {
            if (name != "src.bmp") std::filesystem::remove(dir / name);
        }
        WriteFileBytes(dir / "dst.bmp", {'o', 'l', 'd'});
        const pid_t child = fork();
        if (child == 0) {
            if (chdir(dir.path().c_str()) != 0) _exit(126);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDERR_FILENO);
            for (const int caught : {SIGINT, SIGTERM, SIGHUP}) std::signal(caught, SIG_DFL);
            execl(TAVIMORE_PROGRAM, TAVIMORE_PROGRAM, "-x10000", "-y4000", "src.bmp", "dst.bmp", static_cast<char*>(nullptr));
            _exit(127);
        }
        bool sawTemporary = false;
        for (int i = 0; i < 20000 && !sawTemporary; ++i) {
            for (const std::string& name : dir.List()) sawTemporary |= name.rfind(".tavimore-", 0) == 0;
            if (!sawTemporary) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        kill(child, signal);
        int status = 0;
        waitpid(child, &status, 0);
        const Bytes after = ReadFileBytes(dir / "dst.bmp");
        if (WIFSIGNALED(status)) {
            EXPECT_TRUE(sawTemporary) << strsignal(signal);
            EXPECT_EQ(WTERMSIG(status), signal) << "ended by the signal itself";
            EXPECT_EQ(after, (Bytes{'o', 'l', 'd'})) << "the old picture stays whole";
            if (signal != SIGKILL) {
                EXPECT_EQ(dir.List(), (std::vector<std::string>{"dst.bmp", "src.bmp"})) << strsignal(signal);
            }
        } else {
            EXPECT_EQ(after.size(), 54u + 30000ull * 4000) << "finished before the kill: the whole new picture";
        }
    }
}

TEST_F(Robustness, AFullFileSystemKeepsTheEarlierFile) {
    TempDir small;
    if (mount("tmpfs", small.path().c_str(), "tmpfs", 0, "size=128k") != 0) {
        GTEST_SKIP() << "cannot mount a small file system here";
    }
    // Noise, which no format compresses below the 128 KB available.
    std::mt19937 random(5);
    DibPtr noise = MakePicture(300, 200, false, [&](int, int) { return random() & 0xFFFFFF; });
    ASSERT_TRUE(SaveBmpFile((dir / "src.bmp").c_str(), *noise));
    for (const char* name : {"out.bmp", "out.png", "out.jpg"}) {
        const std::string destination = small / name;
        WriteFileBytes(destination, {7, 7, 7});
        const ProcessResult r = Run({"-z200", "-q100", "src.bmp", destination});
        EXPECT_EQ(r.exitCode, 1) << name;
        EXPECT_NE(r.err.find("Error : cannot save dstfile\n"), std::string::npos) << r.err;
        EXPECT_EQ(ReadFileBytes(destination), (Bytes{7, 7, 7})) << name;
    }
    EXPECT_EQ(small.List(), (std::vector<std::string>{"out.bmp", "out.jpg", "out.png"})) << "no temporary file left";
    umount(small.path().c_str());
}

TEST_F(Robustness, HostileNames) {
    MakeSource("my picture.bmp", 4, 3);
    MakeSource("-dash.bmp", 4, 3);
    const std::string longName(300, 'n');
    const std::string longestComponent = std::string(251, 'c') + ".bmp";
    ASSERT_EQ(mkdir((dir / "folder.bmp").c_str(), 0755), 0);
    struct Case { std::vector<std::string> args; int exitCode; std::string errEnd; } cases[] = {
        {{"my picture.bmp", "my result.png"}, 0, "Complete.\n"},
        {{"'-dash.bmp'", "'-out.bmp'"}, 0, "-dash.bmp(4x3) -> -out.bmp(4x3)\nComplete.\n"},
        {{"my picture.bmp", longestComponent}, 0, "Complete.\n"},
        {{longName + ".bmp", "o.bmp"}, 1, "Error : cannot load srcfile\n"},
        {{"my picture.bmp", longName + ".bmp"}, 1, "Error : cannot save dstfile\n"},
        {{"my picture.bmp", longName + ".png"}, 1, "png save error: cannot create file\nError : cannot save dstfile\n"},
        {{"folder.bmp", "o.bmp"}, 1, "Error : cannot load srcfile\n"},
        {{"my picture.bmp", "folder.bmp"}, 1, "Error : cannot save dstfile\n"},
        {{"my picture.bmp", "folder.bmp/"}, 1, "Error : cannot save dstfile\n"},
    };
    for (const Case& c : cases) {
        const ProcessResult r = Run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0].substr(0, 20);
        ASSERT_GE(r.err.size(), c.errEnd.size()) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - c.errEnd.size()), c.errEnd) << r.err;
    }
    EXPECT_TRUE(FileExists(dir / "-out.bmp"));
    EXPECT_TRUE(FileExists(dir / longestComponent));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder.bmp")) << "a directory is never replaced";
}

TEST_F(Robustness, DestinationLinksAreWrittenThrough) {
    MakeSource("src.bmp", 4, 3);
    ASSERT_EQ(mkdir((dir / "real").c_str(), 0755), 0);
    WriteFileBytes(dir / "real/existing.bmp", {1});
    ASSERT_EQ(symlink("real/existing.bmp", (dir / "to-existing.bmp").c_str()), 0);
    ASSERT_EQ(symlink("real/new.png", (dir / "to-new.png").c_str()), 0);
    ASSERT_EQ(symlink("loop-b.bmp", (dir / "loop-a.bmp").c_str()), 0);
    ASSERT_EQ(symlink("loop-a.bmp", (dir / "loop-b.bmp").c_str()), 0);

    EXPECT_EQ(Run({"src.bmp", "to-existing.bmp"}).exitCode, 0);
    EXPECT_EQ(ReadFileBytes(dir / "real/existing.bmp").size(), 54u + 12 * 3);
    EXPECT_EQ(Run({"src.bmp", "to-new.png"}).exitCode, 0) << "a dangling link gets its file";
    EXPECT_EQ(DecodePng(dir / "real/new.png").width, 4);
    for (const char* link : {"to-existing.bmp", "to-new.png"}) {
        struct stat info;
        ASSERT_EQ(lstat((dir / link).c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode)) << link << " stays a link";
    }
    EXPECT_EQ(Run({"src.bmp", "loop-a.bmp"}).err, "src.bmp(4x3) -> loop-a.bmp(4x3)\nError : cannot save dstfile\n");
}

}  // namespace
