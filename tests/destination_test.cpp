#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "imageio/image_file.h"
#include "tests/cli_fixture.h"

// Writing the destination as the user means it: devices and pipes take the
// picture, the system decides who may write, and a replaced file keeps its
// owner, group, mode and links.

namespace {

constexpr long kNobody = 65534;

// Everything a descriptor yields until `size` bytes arrived, the writer
// closed, or nothing came for ten seconds.
Bytes ReadUpTo(int fd, size_t size) {
    Bytes bytes;
    uint8_t buffer[4096];
    pollfd wait{fd, POLLIN, 0};
    while (bytes.size() < size && poll(&wait, 1, 10000) > 0) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
}

struct stat StatOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info;
}

class Destination : public Cli {
protected:
    Bytes picture;  // what the runs below write: s.bmp copied at its size

    void SetUp() override {
        Cli::SetUp();
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);  // an ordinary user works here too
        MakeSource("s.bmp", 20, 10);
        picture = ReadFileBytes(dir / "s.bmp");
    }

    static bool AsRoot() { return geteuid() == 0; }

    // Runs as an ordinary user: nobody when the tests run as root, who may
    // write anything, else the user running them.
    ProcessResult RunAsUser(const std::vector<std::string>& args) {
        std::vector<std::string> argv{TAVIMORE_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        ProcessOptions options{dir.path()};
        if (AsRoot()) options.user = kNobody;
        return RunProcess(argv, options);
    }

    // Gives a file to the user RunAsUser runs as.
    static void GiveToUser(const std::string& path) {
        if (AsRoot()) {
            ASSERT_EQ(lchown(path.c_str(), kNobody, kNobody), 0);
        }
    }

    void ExpectWritten(const std::vector<std::string>& args) {
        const ProcessResult r = Run(args);
        EXPECT_EQ(r.exitCode, 0) << args.back() << ": " << r.err;
    }

    void ExpectRefused(const ProcessResult& r, const std::string& what) {
        EXPECT_EQ(r.exitCode, 1) << what;
        EXPECT_NE(r.err.find("Error : cannot save dstfile\n"), std::string::npos) << what << ": " << r.err;
    }
};

TEST_F(Destination, PipesAndDevicesTakeThePictureAndStay) {
    // A named pipe: the reader receives the picture.
    ASSERT_EQ(mkfifo((dir / "pipe.bmp").c_str(), 0644), 0);
    Bytes received;
    std::thread reader([&] {
        // Not waiting in the open for a writer that may never come.
        const int fd = open((dir / "pipe.bmp").c_str(), O_RDONLY | O_NONBLOCK);
        received = ReadUpTo(fd, SIZE_MAX);
        close(fd);
    });
    ExpectWritten({"s.bmp", "pipe.bmp"});
    reader.join();
    EXPECT_EQ(received, picture);
    EXPECT_TRUE(S_ISFIFO(StatOf(dir / "pipe.bmp").st_mode));

    // A terminal, in raw mode so that it passes every byte as it is.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);
    const int slave = open(terminal.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios raw;
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);
    std::thread terminalReader([&] { received = ReadUpTo(master, picture.size()); });
    ExpectWritten({"s.bmp", terminal});
    terminalReader.join();
    EXPECT_EQ(received, picture);
    EXPECT_TRUE(S_ISCHR(StatOf(terminal).st_mode));
    close(slave);
    close(master);

    // Standard output into a pipe, through its name.
    const std::string command = "set -o pipefail; cd \"$1\" && \"$0\" s.bmp /dev/stdout | cat > piped.bmp";
    const ProcessResult piped = RunProcess({"/bin/bash", "-c", command, TAVIMORE_PROGRAM, dir.path()});
    EXPECT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(ReadFileBytes(dir / "piped.bmp"), picture);

    // A character device made here (the system's null device), as root.
    const std::string node = dir / "null.bmp";
    if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "cannot make a device here";
    const int probe = open(node.c_str(), O_WRONLY);
    if (probe < 0) GTEST_SKIP() << "devices cannot be opened on this file system";
    close(probe);
    ExpectWritten({"s.bmp", "null.bmp"});
    const struct stat after = StatOf(node);
    EXPECT_TRUE(S_ISCHR(after.st_mode)) << "the device stays a device";
    EXPECT_EQ(after.st_rdev, makedev(1, 3));
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"null.bmp", "pipe.bmp", "piped.bmp", "s.bmp"}));
}

TEST_F(Destination, AReadOnlyFileIsRefusedAndUnchanged) {
    // In a directory of the user's own, where a new file could be made.
    const std::string mine = dir / "mine";
    ASSERT_EQ(mkdir(mine.c_str(), 0755), 0);
    GiveToUser(mine);
    WriteFileBytes(mine + "/keep.bmp", {1, 2, 3});
    ASSERT_EQ(chmod((mine + "/keep.bmp").c_str(), 0444), 0);
    GiveToUser(mine + "/keep.bmp");
    ASSERT_EQ(symlink("mine/keep.bmp", (dir / "link.bmp").c_str()), 0);
    for (const char* name : {"mine/keep.bmp", "link.bmp"}) {
        ExpectRefused(RunAsUser({"s.bmp", name}), name);
        EXPECT_EQ(ReadFileBytes(mine + "/keep.bmp"), (Bytes{1, 2, 3}));
    }
    EXPECT_EQ(StatOf(mine + "/keep.bmp").st_mode & 07777, 0444u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(mine), {}), 1) << "no temporary file left";
}

TEST_F(Destination, AWritableFileInAReadOnlyDirectoryIsUpdated) {
    const std::string locked = dir / "locked";
    ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
    WriteFileBytes(locked + "/pic.bmp", {9});
    GiveToUser(locked + "/pic.bmp");
    ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
    const ProcessResult r = RunAsUser({"s.bmp", "locked/pic.bmp"});
    chmod(locked.c_str(), 0755);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFileBytes(locked + "/pic.bmp"), picture);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(locked), {}), 1) << "no temporary file left";
}

TEST_F(Destination, ModeOwnerGroupAndLinksAreKept) {
    struct Case {
        const char* name;
        mode_t modeBefore;
        mode_t modeAfter;
    } cases[] = {
        {"plain.bmp", 0604, 0604},
        {"setuid.bmp", 04755, 0755},   // set-ID bits are never carried over
        {"setgid.png", 02750, 0750},
        {"both.jpg", 06711, 0711},
    };
    for (const Case& c : cases) {
        WriteFileBytes(dir / c.name, {5});
        ASSERT_EQ(chmod((dir / c.name).c_str(), c.modeBefore), 0);
        ExpectWritten({"s.bmp", c.name});
        EXPECT_EQ(StatOf(dir / c.name).st_mode & 07777, c.modeAfter) << c.name;
        EXPECT_GT(ReadFileBytes(dir / c.name).size(), 1u) << c.name;
    }

    // Two names of one file: both show the new picture.
    WriteFileBytes(dir / "first.bmp", {5});
    ASSERT_EQ(link((dir / "first.bmp").c_str(), (dir / "second.bmp").c_str()), 0);
    const ino_t inode = StatOf(dir / "first.bmp").st_ino;
    ExpectWritten({"s.bmp", "first.bmp"});
    EXPECT_EQ(ReadFileBytes(dir / "second.bmp"), picture);
    EXPECT_EQ(StatOf(dir / "second.bmp").st_ino, inode);
    EXPECT_EQ(StatOf(dir / "second.bmp").st_nlink, 2u);

    // A new file gets the usual mode: 0666 less the creation mask.
    const mode_t mask = umask(027);
    ExpectWritten({"s.bmp", "new.bmp"});
    umask(mask);
    EXPECT_EQ(StatOf(dir / "new.bmp").st_mode & 07777, 0640u);

    // Root writing another user's file leaves it that user's.
    if (!AsRoot()) GTEST_SKIP() << "owners can only be changed by root";
    for (const char* name : {"users.bmp", "users.png"}) {
        WriteFileBytes(dir / name, {5});
        ASSERT_EQ(chmod((dir / name).c_str(), 0640), 0);
        ASSERT_EQ(chown((dir / name).c_str(), kNobody, kNobody), 0);
        ExpectWritten({"s.bmp", name});
        const struct stat info = StatOf(dir / name);
        EXPECT_EQ(info.st_uid, static_cast<uid_t>(kNobody)) << name;
        EXPECT_EQ(info.st_gid, static_cast<gid_t>(kNobody)) << name;
        EXPECT_EQ(info.st_mode & 07777, 0640u) << name;
        EXPECT_GT(ReadFileBytes(dir / name).size(), 1u) << name;
    }
    ExpectWritten({"s.bmp", "users.bmp"});
    EXPECT_EQ(ReadFileBytes(dir / "users.bmp"), picture);
}

// Sets a value under /proc/sys for the length of a test and puts the old
// one back.
class SystemSetting {
public:
    SystemSetting(const std::string& path, const std::string& value) : path_(path) {
        std::ifstream in(path);
        if (!std::getline(in, old_)) return;
        std::ofstream out(path);
        set_ = static_cast<bool>(out << value << std::endl);
    }
    ~SystemSetting() {
        if (set_) std::ofstream(path_) << old_ << std::endl;
    }
    bool set() const { return set_; }

private:
    std::string path_, old_;
    bool set_ = false;
};

TEST_F(Destination, AnotherUsersLinkInAStickyDirectoryIsNotFollowed) {
    if (!AsRoot()) GTEST_SKIP() << "needs root to plant another user's link";
    const SystemSetting protect("/proc/sys/fs/protected_symlinks", "1");
    if (!protect.set()) GTEST_SKIP() << "cannot set fs.protected_symlinks here";
    WriteFileBytes(dir / "secret.bmp", {4, 2});
    ASSERT_EQ(chmod((dir / "secret.bmp").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((dir / "shared").c_str(), 0777), 0);
    ASSERT_EQ(chmod((dir / "shared").c_str(), 01777), 0);
    ASSERT_EQ(symlink("../secret.bmp", (dir / "shared/planted.bmp").c_str()), 0);
    ASSERT_EQ(lchown((dir / "shared/planted.bmp").c_str(), kNobody, kNobody), 0);
    ExpectRefused(Run({"s.bmp", "shared/planted.bmp"}), "planted link");
    EXPECT_EQ(ReadFileBytes(dir / "secret.bmp"), (Bytes{4, 2}));
    EXPECT_TRUE(S_ISLNK(StatOf(dir / "shared/planted.bmp").st_mode));
}

TEST_F(Destination, AFailedClipboardWriteKeepsThePreviousPicture) {
    TempDir small;
    if (mount("tmpfs", small.path().c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a small file system here";
    }
    setenv("XDG_RUNTIME_DIR", small.path().c_str(), 1);
    ExpectWritten({"s.bmp", "-co"});
    // 400 x 200 pixels do not fit in what is left.
    const ProcessResult r = Run({"-z2000", "-ci", "-co"});
    EXPECT_EQ(r.err, "Clipboard(20x10) -> Clipboard(400x200)\nError : cannot set clipboard\n");
    ExpectWritten({"-ci", "back.bmp"});
    EXPECT_EQ(ReadFileBytes(dir / "back.bmp"), picture) << "the earlier picture is still there";
    umount(small.path().c_str());
}

}  // namespace
