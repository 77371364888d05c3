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

// A JPEG whose frame header (baseline or progressive) announces width x
// height; its scans are those of an 8 x 8 picture.
Bytes JpegAnnouncing(const std::string& path, uint16_t width, uint16_t height, int components = 3,
                     bool progressive = false) {
    WriteJpeg(path, JpegSpec{8, 8, components, std::vector<uint8_t>(64 * components, 100), 90, progressive});
    Bytes b = ReadFileBytes(path);
    for (size_t i = 0; i + 8 < b.size(); ++i) {
        if (b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC2)) {
            b[i + 5] = static_cast<uint8_t>(height >> 8), b[i + 6] = static_cast<uint8_t>(height);
            b[i + 7] = static_cast<uint8_t>(width >> 8), b[i + 8] = static_cast<uint8_t>(width);
            break;
        }
    }
    return b;
}

// The bytes before the second scan header: a progressive file cut after
// its first scan.
Bytes CutAfterFirstScan(const Bytes& b) {
    int scans = 0;
    for (size_t i = 0; i + 1 < b.size(); ++i) {
        if (b[i] == 0xFF && b[i + 1] == 0xDA && ++scans == 2) return Bytes(b.begin(), b.begin() + i);
    }
    return b;
}

// The file with comment segments of `bytes` bytes in all behind its start
// marker: as long as a real file of its picture, and still empty.
Bytes WithComments(const Bytes& b, size_t bytes) {
    Bytes out(b.begin(), b.begin() + 2);
    for (size_t left = bytes; left > 0;) {
        const size_t length = std::min<size_t>(left, 65533);
        out.insert(out.end(), {0xFF, 0xFE, static_cast<uint8_t>((length + 2) >> 8), static_cast<uint8_t>(length + 2)});
        out.insert(out.end(), length, ' ');
        left -= length;
    }
    out.insert(out.end(), b.begin() + 2, b.end());
    return out;
}

// A file the programs refuse, and the end of what they print for it.
struct RefusedFile {
    const char* name;
    Bytes bytes;
    std::string err;
};

class Robustness : public Cli {
protected:
    // Each file is refused before memory is taken for what it announces.
    void ExpectRefusedWithASmallPeak(const std::vector<RefusedFile>& files) {
        for (const RefusedFile& c : files) {
            WriteFileBytes(dir / c.name, c.bytes);
            const ProcessResult r = Run({c.name, "out.bmp"});
            EXPECT_EQ(r.exitCode, 1) << c.name;
            ASSERT_GE(r.err.size(), c.err.size()) << c.name;
            EXPECT_EQ(r.err.substr(r.err.size() - c.err.size()), c.err) << c.name << ": " << r.err;
            EXPECT_LT(r.peakKilobytes, kSmallPeakKilobytes) << c.name;
        }
    }
};

TEST_F(Robustness, TinyFilesAnnouncingHugePicturesFailWithoutTakingTheMemory) {
    BmpFileSpec huge;
    huge.width = 100000, huge.height = 100000, huge.pixels.assign(64, 0);
    BmpFileSpec overflowing = huge;
    overflowing.width = 0x7FFFFFFF, overflowing.height = 0x7FFFFFFF, overflowing.bitCount = 32;
    BmpFileSpec large = huge;  // 1.2 GB that a bitmap could hold, 118 bytes on disk
    large.width = 20000, large.height = 20000;
    ExpectRefusedWithASmallPeak({
        {"huge.bmp", BuildBmpFile(huge), "Error : cannot load srcfile\n"},
        {"overflow.bmp", BuildBmpFile(overflowing), "Error : cannot load srcfile\n"},
        {"large.bmp", BuildBmpFile(large), "Error : cannot load srcfile\n"},
        {"huge.png", PngAnnouncing(dir / "p.png", 100000, 100000),
         "png load error: cannot create dib\nError : cannot load srcfile\n"},
        {"large.png", PngAnnouncing(dir / "q.png", 20000, 20000), "png load error: internal error\nError : cannot load srcfile\n"},
        {"huge.jpg", JpegAnnouncing(dir / "j.jpg", 65500, 65500),
         "jpeg load error: cannot create dib\nError : cannot load srcfile\n"},
    });
    // A destination too large to make is refused before any memory is taken.
    MakeSource("wide.bmp", 30000, 3);
    const ProcessResult r = Run({"-z10000", "wide.bmp", "out.bmp"});
    EXPECT_EQ(r.err, "wide.bmp(30000x3) -> out.bmp(3000000x300)\nError : cannot create bitmap\n");
    EXPECT_LT(r.peakKilobytes, kSmallPeakKilobytes);
    EXPECT_FALSE(FileExists(dir / "out.bmp"));
}

TEST_F(Robustness, JpegFilesNeedingMoreThanTheyCanHoldFailWithoutTakingTheMemory) {
    const std::string refused = "jpeg load error: cannot create dib\nError : cannot load srcfile\n";
    ExpectRefusedWithASmallPeak({
        // 1.2 GB of bitmap, and as much again of the library's coefficient
        // buffers for a progressive file: too short for its blocks, and
        // with 2 MB of comments too large all the same.
        {"progressive.jpg", CutAfterFirstScan(JpegAnnouncing(dir / "k.jpg", 20000, 20000, 3, true)), refused},
        {"padded.jpg", WithComments(CutAfterFirstScan(JpegAnnouncing(dir / "m.jpg", 20000, 20000, 3, true)), 2 << 20),
         refused},
        // A gray bitmap of 1.7 GB would hold it, but a few hundred bytes
        // cannot code its 27 million blocks.
        {"filler.jpg", JpegAnnouncing(dir / "l.jpg", 65288, 27136, 1), refused},
    });
}

TEST_F(Robustness, WideLowDepthPicturesNeedNoMoreThanTheirBitmaps) {
    // 100 000 000 x 2 pixels of one bit: 25 MB of rows, reduced, reduced
    // then enlarged, and enlarged in one dimension only.
    BmpFileSpec wide;
    wide.width = 100000000, wide.height = 2, wide.bitCount = 1;
    wide.table = {RgbQuad{0, 0, 0, 0}, RgbQuad{255, 255, 255, 0}};
    const size_t stride = (wide.width + 31) / 32 * 4;
    wide.pixels.resize(stride * 2);
    for (size_t i = 0; i < wide.pixels.size(); ++i) wide.pixels[i] = static_cast<uint8_t>(i * 37 + i / 4096);
    WriteFileBytes(dir / "wide.bmp", BuildBmpFile(wide));
    const long sourceKilobytes = static_cast<long>(wide.pixels.size() / 1024);
    // The working rows, the program and its libraries; a sanitizer's
    // bookkeeping of the source's memory on top where there is one.
    long allowanceKilobytes = 16 * 1024;
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVIMORE_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(TAVIMORE_ADDRESS_SANITIZER)
    allowanceKilobytes += 64 * 1024 + sourceKilobytes / 4;
#endif
    for (const char* height : {"-y1", "-y4", "-y2"}) {
        const ProcessResult r = Run({"-x10", height, "wide.bmp", "out.bmp"});
        EXPECT_EQ(r.exitCode, 0) << height << ": " << r.err;
        EXPECT_LT(r.peakKilobytes, sourceKilobytes + allowanceKilobytes) << height;
    }
}

TEST_F(Robustness, GenuineAndShortJpegFilesStillLoad) {
    // A large progressive picture, the same cut after its first scan (the
    // rest filled in by the library), and a photograph cut to half its
    // length.
    const int width = 6000, height = 4000;
    std::vector<uint8_t> samples;
    samples.reserve(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int channel = 0; channel < 3; ++channel) samples.push_back(static_cast<uint8_t>(x / 24 + y / 16 + channel * 60));
        }
    }
    WriteJpeg(dir / "large.jpg", JpegSpec{width, height, 3, samples, 90, true});
    WriteFileBytes(dir / "first-scan.jpg", CutAfterFirstScan(ReadFileBytes(dir / "large.jpg")));
    std::vector<std::string> names = {"large.jpg", "first-scan.jpg"};
    const std::string photograph = std::string(TAVIMORE_CONFORMANCE_DIR) + "/jpeg/testorig.jpg";
    if (FileExists(photograph)) {
        Bytes b = ReadFileBytes(photograph);
        b.resize(b.size() / 2);
        WriteFileBytes(dir / "half.jpg", b);
        names.push_back("half.jpg");
    }
    for (const std::string& name : names) {
        const ProcessResult r = Run({"-z50", name, "out.bmp"});
        EXPECT_EQ(r.exitCode, 0) << name << ": " << r.err;
        EXPECT_NE(r.err.find("Complete.\n"), std::string::npos) << name << ": " << r.err;
        EXPECT_EQ(r.err.find("Premature end of JPEG file") == std::string::npos, name == "large.jpg") << name;
    }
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
