/*
 * Runs the built program's -ci (read from clipboard) and -co (write to clipboard) against the X11
 * CLIPBOARD selection on a private Xvfb server. The suite starts one server in SetUpTestSuite, and
 * SetUp points DISPLAY and XDG_RUNTIME_DIR at it and at a fresh directory before each test, or
 * skips the test when Xvfb, xclip or timeout is absent. xclip plays the other desktop program. The
 * xcb-based Client plays owners and requestors that misbehave, and Owners scans /proc for live
 * runs of the program on this display. Those runs must keep the clipboard after exiting and end
 * only once it is taken away or the display is gone.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <future>
#include <thread>

#include "imageio/image_file.h"
#include "tests/support.h"

// -ci and -co on the X11 CLIPBOARD selection of a private Xvfb server, with
// xclip as the other program of the desktop, and small X clients of our own
// for owners and requestors that misbehave.

namespace {

using namespace std::chrono_literals;

// Tries each PATH entry in order and returns the first executable name, or an empty string. With
// PATH unset it searches /usr/bin:/bin. The loop bound uses <= so the entry after the last colon
// is also tried.
std::string OnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string all = path ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= all.size();) {
        size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        const std::string candidate = all.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

// An Xvfb server on a display number it chooses itself (-displayfd).
class XServer {
public:
    // The child sends stdin, stdout and stderr to /dev/null and execs Xvfb, which writes its
    // chosen display number and a newline to the pipe's write end. The parent reads byte by byte
    // until that newline or a 20 s deadline. If exec fails, the child exits with 127, the pipe
    // reaches end of file, and Start stops the child and returns false.
    bool Start() {
        const std::string xvfb = OnPath("Xvfb");
        int report[2];
        if (xvfb.empty() || pipe(report) != 0) return false;
        pid_ = fork();
        if (pid_ == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            close(report[0]);
            const std::string fd = std::to_string(report[1]);
            execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-noreset", "-screen", "0",
                  "64x64x24", static_cast<char*>(nullptr));
            _exit(127);
        }
        // The parent must drop its own write end; otherwise read would never see end of file if
        // Xvfb died without writing.
        close(report[1]);
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd readable{report[0], POLLIN, 0};
            // The 200 ms poll keeps the deadline checked even while Xvfb writes nothing.
            if (poll(&readable, 1, 200) <= 0) continue;
            char c;
            if (read(report[0], &c, 1) != 1) break;
            number += c;
        }
        close(report[0]);
        if (number.find('\n') == std::string::npos) {
            Stop();
            return false;
        }
        // A report of "1\n" gives the display ":1".
        display_ = ":" + number.substr(0, number.find('\n'));
        return true;
    }
    // SIGTERM and then waitpid, so no zombie remains. Resetting pid_ makes repeated calls,
    // including the one in the destructor, do nothing.
    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    ~XServer() { Stop(); }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// A client of our own on the display, for owners and requestors that
// behave as no good program does.
struct Client {
    xcb_connection_t* c = nullptr;
    xcb_window_t window = 0;
    // Creates a 1x1 input-only window that selects property-change events. That window acts as
    // selection owner, as requestor, and as the place where converted data lands.
    explicit Client(const std::string& display) {
        c = xcb_connect(display.c_str(), nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        window = xcb_generate_id(c);
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        xcb_flush(c);
    }
    ~Client() { xcb_disconnect(c); }
    // Interns with only_if_exists 0, so the atom is created if the server lacks it. A failed reply
    // gives XCB_NONE.
    xcb_atom_t Atom(const char* name) {
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, strlen(name), name), nullptr);
        const xcb_atom_t atom = r ? r->atom : XCB_NONE;
        std::free(r);
        return atom;
    }
    xcb_window_t Owner(const char* selection) {
        auto* r = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, Atom(selection)), nullptr);
        const xcb_window_t owner = r ? r->owner : XCB_NONE;
        std::free(r);
        return owner;
    }
    // XCB_CURRENT_TIME lets the server take the time of the request as the ownership time.
    void Own(const char* selection) {
        xcb_set_selection_owner(c, window, Atom(selection), XCB_CURRENT_TIME);
        xcb_flush(c);
    }
    // Tells the requestor that its request is answered in `property` (or
    // refused, with none).
    void Notify(const xcb_selection_request_event_t& request, xcb_atom_t property) {
        // Zero-initialising leaves the time field at 0, which X treats as CurrentTime.
        xcb_selection_notify_event_t n{};
        n.response_type = XCB_SELECTION_NOTIFY;
        n.requestor = request.requestor;
        n.selection = request.selection;
        n.target = request.target;
        n.property = property;
        // An empty event mask sends the event to the client that created the requestor window,
        // which is where X delivers SelectionNotify.
        xcb_send_event(c, 0, request.requestor, 0, reinterpret_cast<const char*>(&n));
        xcb_flush(c);
    }
    // The next event of the given type within the time, or none.
    xcb_generic_event_t* Wait(uint8_t type, std::chrono::milliseconds time) {
        const auto deadline = std::chrono::steady_clock::now() + time;
        xcb_flush(c);
        while (std::chrono::steady_clock::now() < deadline) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
                if ((e->response_type & 0x7F) == type) return e;
                std::free(e);
            }
            pollfd readable{xcb_get_file_descriptor(c), POLLIN, 0};
            poll(&readable, 1, 50);
        }
        return nullptr;
    }
};

Bytes TextBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A PNG of nothing but a header that announces the given size.
Bytes PngHeaderOnly(uint32_t width, uint32_t height) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto putBig32 = [](Bytes& b, uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
    };
    auto chunk = [&](const char* type, const Bytes& data) {
        Bytes body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        putBig32(png, static_cast<uint32_t>(data.size()));
        png.insert(png.end(), body.begin(), body.end());
        putBig32(png, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
    };
    Bytes header;
    putBig32(header, width);
    putBig32(header, height);
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
    chunk("IHDR", header);
    chunk("IEND", {});
    return png;
}

class DesktopClipboard : public ::testing::Test {
protected:
    // Shared by every test of the suite. It is nullptr when the tools are missing or Xvfb did not
    // report a display, and SetUp then skips.
    static inline XServer* server = nullptr;
    static inline std::string xclip;
    static inline std::string timeoutProgram;

    // dir is the working directory of every run. runtime becomes XDG_RUNTIME_DIR, so any store the
    // program keeps there stays private to the test.
    TempDir dir;
    TempDir runtime;

    static void SetUpTestSuite() {
        xclip = OnPath("xclip");
        timeoutProgram = OnPath("timeout");
        server = new XServer;
        if (xclip.empty() || timeoutProgram.empty() || !server->Start()) {
            delete server;
            server = nullptr;
        }
    }
    // Deleting the server stops Xvfb, which takes the display away from any owner process still
    // running.
    static void TearDownTestSuite() {
        delete server;  // ends every owner left behind with the display
        server = nullptr;
    }

    void SetUp() override {
        if (!server) GTEST_SKIP() << "needs Xvfb, xclip and timeout (script/setup xvfb xclip)";
        setenv("DISPLAY", server->display().c_str(), 1);
        setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    }

    // A run of a program, ended by force only if it outlives a bound far
    // above every time-out of the programs under test.
    ProcessResult Run(std::vector<std::string> argv) {
        // timeout sends TERM after 60 s and KILL 5 s after that, so a hung run fails the test
        // instead of blocking the suite.
        argv.insert(argv.begin(), {timeoutProgram, "-k", "5", "60"});
        return RunProcess(argv, ProcessOptions{dir.path()});
    }
    // program defaults to the normal build; callers pass TAVIMORE_SILENT_EXE to run the build that
    // prints nothing.
    ProcessResult Tavimore(const std::vector<std::string>& args, const char* program = TAVIMORE_EXE) {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        return Run(argv);
    }

    // Puts a file on the clipboard as xclip does and waits until it is there.
    void Offer(const std::string& name, const std::string& type) {
        ASSERT_EQ(Run({xclip, "-selection", "clipboard", "-t", type, "-i", dir / name}).exitCode, 0);
        // xclip takes the clipboard in the background: wait until the file's
        // bytes are what the clipboard gives, not an earlier owner's offer of
        // the same type.
        const Bytes offered = ReadFileBytes(dir / name);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // Reads the clipboard back through xclip every 20 ms until it gives exactly the file's
        // bytes, failing after 10 s.
        while (TextBytes(Run({xclip, "-selection", "clipboard", "-o", "-t", type}).out) != offered) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << name << " never offered as " << type;
            std::this_thread::sleep_for(20ms);
        }
    }
    std::string Targets() { return Run({xclip, "-selection", "clipboard", "-o", "-t", "TARGETS"}).out; }
    // A failed paste is reported but still returns whatever was printed, so the caller's
    // comparison fails too.
    Bytes Paste(const std::string& type) {
        const ProcessResult r = Run({xclip, "-selection", "clipboard", "-o", "-t", type});
        EXPECT_EQ(r.exitCode, 0) << type << ": " << r.err;
        return TextBytes(r.out);
    }

    void MakeSource(const std::string& name, int width, int height, bool gray = false) {
        // A fixed pattern of x and y, so separate runs produce identical sources and byte-wise
        // comparisons of outputs stay meaningful.
        DibPtr b = MakePicture(width, height, gray, [](int x, int y) {
            return MakeColor((x * 41 + y * 7) & 0xFF, (x * 3 + y * 29) & 0xFF, (x * y + 90) & 0xFF);
        });
        ASSERT_TRUE(SaveImageFile((dir / name).c_str(), *b, gray, 90));
    }

    // The owner processes of this display: runs of the program under test
    // that are alive and were started with this DISPLAY.
    std::vector<pid_t> Owners() {
        // Takes only numeric /proc entries whose exe link resolves to either build's canonical
        // path. It then reads the NUL-separated environ file for the exact "DISPLAY=" entry of
        // this server. Processes whose links or files cannot be read are skipped through the
        // ignored error code.
        std::vector<pid_t> owners;
        const std::string program = std::filesystem::canonical(TAVIMORE_EXE).string();
        const std::string silent = std::filesystem::canonical(TAVIMORE_SILENT_EXE).string();
        const std::string display = "DISPLAY=" + server->display();
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
            const std::string pid = entry.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            const std::string exe = std::filesystem::read_symlink(entry.path() / "exe", ignored).string();
            if (exe != program && exe != silent) continue;
            std::ifstream environ(entry.path() / "environ", std::ios::binary);
            std::string variable;
            bool ours = false;
            while (std::getline(environ, variable, '\0')) ours = ours || variable == display;
            if (ours) owners.push_back(std::stoi(pid));
        }
        return owners;
    }
    // Owners that lost the clipboard end on their own, a moment later.
    bool OwnersEndWithin(std::chrono::seconds time, size_t remaining = 0) {
        const auto deadline = std::chrono::steady_clock::now() + time;
        while (Owners().size() > remaining) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }
    void ExpectCannotGet(const ProcessResult& r, const std::string& what) {
        EXPECT_EQ(r.exitCode, 1) << what;
        EXPECT_NE(r.err.find("Error : cannot get clipboard\n"), std::string::npos) << what << ": " << r.err;
    }
};

// Each picture offered under its MIME type, including two bitmap aliases, must come out of -ci
// byte for byte as the same file converted directly. -z100 keeps the size, as the 37x23 in the log
// shows.
TEST_F(DesktopClipboard, PicturesOfferedByAnotherProgramAreReadLikeTheirFiles) {
    const struct { const char* file; const char* type; bool gray; } cases[] = {
        {"color.png", "image/png", false}, {"gray.png", "image/png", true},
        {"color.bmp", "image/bmp", false}, {"gray.bmp", "image/bmp", true},
        {"alias.bmp", "image/x-MS-bmp", false}, {"alias2.bmp", "image/x-bmp", false},
        {"color.jpg", "image/jpeg", false}, {"gray.jpg", "image/jpeg", true},
    };
    for (const auto& c : cases) {
        MakeSource(c.file, 37, 23, c.gray);
        Offer(c.file, c.type);
        const ProcessResult got = Tavimore({"-z100", "-ci", "got.bmp"});
        ASSERT_EQ(got.exitCode, 0) << c.file << ": " << got.err;
        EXPECT_EQ(got.err, "Clipboard(37x23) -> got.bmp(37x23)\nComplete.\n") << c.file;
        ASSERT_EQ(Tavimore({"-z100", c.file, "want.bmp"}).exitCode, 0);
        EXPECT_EQ(ReadFileBytes(dir / "got.bmp"), ReadFileBytes(dir / "want.bmp")) << c.file;
        // Gray stays gray on the way to a PNG file too.
        ASSERT_EQ(Tavimore({"-z100", "-ci", "got.png"}).exitCode, 0);
        ASSERT_EQ(Tavimore({"-z100", c.file, "want.png"}).exitCode, 0);
        EXPECT_EQ(ReadFileBytes(dir / "got.png"), ReadFileBytes(dir / "want.png")) << c.file;
    }
}

// Builds a 9x5, 32-bit bitmap with a 124-byte info header and negative height. The file size is 14
// + 124 + 9*5*4 = 318 and the pixel data starts at byte 138.
TEST_F(DesktopClipboard, LongHeaderBitmapsAsOtherProgramsOfferThem) {
    // A 124-byte header with masks and alpha, top-down rows, as browsers
    // and drawing programs put pictures on the clipboard.
    const int width = 9, height = 5;
    Bytes v5{'B', 'M'};
    Put32(v5, 14 + 124 + width * height * 4);
    Put32(v5, 0);
    Put32(v5, 14 + 124);
    for (uint32_t v : {124u, uint32_t(width), uint32_t(-height)}) Put32(v5, v);
    Put16(v5, 1);
    Put16(v5, 32);
    for (uint32_t v : {3u, uint32_t(width * height * 4), 2835u, 2835u, 0u, 0u, 0x00FF0000u, 0x0000FF00u, 0x000000FFu,
                       0xFF000000u, 0x73524742u}) {
        Put32(v5, v);
    }
    // 74 bytes are written by now, so this zero-fills the rest of the 124-byte header up to byte
    // 138.
    v5.resize(14 + 124, 0);
    // Each pixel has top byte 0x80 over i*0x010305; for example, pixel 2 is 0x8002060A.
    for (int i = 0; i < width * height; ++i) Put32(v5, 0x80000000u | (i * 0x010305u));
    WriteFileBytes(dir / "v5.bmp", v5);
    Offer("v5.bmp", "image/bmp");
    const ProcessResult got = Tavimore({"-z100", "-ci", "got.bmp"});
    ASSERT_EQ(got.exitCode, 0) << got.err;
    ASSERT_EQ(Tavimore({"-z100", "v5.bmp", "want.bmp"}).exitCode, 0);
    EXPECT_EQ(ReadFileBytes(dir / "got.bmp"), ReadFileBytes(dir / "want.bmp"));
}

TEST_F(DesktopClipboard, BitmapFirstThenPngThenJpeg) {
    // xclip offers one type; an owner of our own offers several, each with
    // a different picture, and the bitmap must win, then the PNG.
    MakeSource("a.bmp", 5, 4);
    MakeSource("b.png", 6, 4);
    MakeSource("c.jpg", 7, 4);
    // The width in the log tells which file was served: 5 for a.bmp, 6 for b.png, 7 for c.jpg.
    // With bitmap, PNG and JPEG all offered, 5 is expected. Without the bitmap, 6 is expected.
    // With only text and JPEG, 7 is expected.
    const struct { std::vector<std::string> types; int width; } cases[] = {
        {{"image/jpeg", "image/png", "image/bmp"}, 5}, {{"image/jpeg", "image/png"}, 6}, {{"text/plain", "image/jpeg"}, 7}};
    for (const auto& c : cases) {
        Client owner(server->display());
        // offered[0] is TARGETS; the serve thread tells a TARGETS request from a data request by
        // it.
        std::vector<xcb_atom_t> offered{owner.Atom("TARGETS")};
        for (const std::string& t : c.types) offered.push_back(owner.Atom(t.c_str()));
        owner.Own("CLIPBOARD");
        std::atomic<bool> stop{false};
        // Answers every SelectionRequest until stop is set. The target list goes out as 32-bit
        // atoms and any other target as the bytes of its file. Each request is then notified with
        // the property it named.
        std::thread serve([&] {
            const std::map<xcb_atom_t, std::string> files{{owner.Atom("image/bmp"), "a.bmp"},
                                                          {owner.Atom("image/png"), "b.png"},
                                                          {owner.Atom("image/jpeg"), "c.jpg"}};
            while (!stop) {
                // The 50 ms wait lets the loop see stop soon after the run ends.
                xcb_generic_event_t* e = owner.Wait(XCB_SELECTION_REQUEST, 50ms);
                if (!e) continue;
                auto* r = reinterpret_cast<xcb_selection_request_event_t*>(e);
                if (r->target == offered[0]) {
                    xcb_change_property(owner.c, XCB_PROP_MODE_REPLACE, r->requestor, r->property, XCB_ATOM_ATOM, 32,
                                        offered.size(), offered.data());
                } else {
                    const Bytes data = ReadFileBytes(dir / files.at(r->target));
                    xcb_change_property(owner.c, XCB_PROP_MODE_REPLACE, r->requestor, r->property, r->target, 8,
                                        data.size(), data.data());
                }
                owner.Notify(*r, r->property);
                std::free(e);
            }
        });
        const ProcessResult got = Tavimore({"-z100", "-ci", "got.bmp"});
        // Stop is set only after the run has returned, so the owner serves for the whole run.
        stop = true;
        serve.join();
        ASSERT_EQ(got.exitCode, 0) << got.err;
        EXPECT_NE(got.err.find("Clipboard(" + std::to_string(c.width) + "x4)"), std::string::npos) << got.err;
    }
}

// Each -co run exits with 0, yet the clipboard still offers bitmap and PNG afterwards, and pastes
// match the files the same scaling writes. -z50 halves 64x48 to 32x24. dir.List shows that -co
// left no file of its own in the working directory.
TEST_F(DesktopClipboard, ResultIsPastedElsewhereAfterTheRunEnded) {
    for (bool gray : {false, true}) {
        MakeSource("src.bmp", 64, 48, gray);
        for (const char* program : {TAVIMORE_EXE, TAVIMORE_SILENT_EXE}) {
            const bool silent = program == std::string(TAVIMORE_SILENT_EXE);
            const std::string what = std::string(gray ? "gray" : "color") + (silent ? ", silent" : "");
            const ProcessResult put = Tavimore({"-z50", "src.bmp", "-co"}, program);
            ASSERT_EQ(put.exitCode, 0) << what << ": " << put.err;
            EXPECT_EQ(put.err, silent ? "" : "src.bmp(64x48) -> Clipboard(32x24)\nComplete.\n") << what;
            const std::string targets = Targets();
            EXPECT_NE(targets.find("image/bmp"), std::string::npos) << targets;
            EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;

            ASSERT_EQ(Tavimore({"-z50", "src.bmp", "want.bmp"}).exitCode, 0);
            ASSERT_EQ(Tavimore({"-z50", "src.bmp", "want.png"}).exitCode, 0);
            EXPECT_EQ(Paste("image/bmp"), ReadFileBytes(dir / "want.bmp")) << what;
            EXPECT_EQ(Paste("image/png"), ReadFileBytes(dir / "want.png")) << what;
            EXPECT_EQ(dir.List(), (std::vector<std::string>{"src.bmp", "want.bmp", "want.png"})) << what;
            std::filesystem::remove(dir / "want.bmp");
            std::filesystem::remove(dir / "want.png");
        }
    }
    // Another program taking the clipboard ends the owner.
    EXPECT_TRUE(OwnersEndWithin(10s, 1));
    EXPECT_EQ(Owners().size(), 1u);
    WriteFileBytes(dir / "text", TextBytes("text"));
    // xclip taking the clipboard with text must end the last owner, after which -ci finds nothing
    // usable.
    Offer("text", "text/plain");
    EXPECT_TRUE(OwnersEndWithin(10s));
    ExpectCannotGet(Tavimore({"-ci", "o.bmp"}), "text taken over");
}

// -z150 scales 30x20 to 45x30; the picture read by -ci is what -co then offers.
TEST_F(DesktopClipboard, ReadAndWrittenInOneRun) {
    MakeSource("src.png", 30, 20);
    Offer("src.png", "image/png");
    const ProcessResult r = Tavimore({"-z150", "-ci", "-co"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "Clipboard(30x20) -> Clipboard(45x30)\nComplete.\n");
    ASSERT_EQ(Tavimore({"-z150", "src.png", "want.png"}).exitCode, 0);
    EXPECT_EQ(Paste("image/png"), ReadFileBytes(dir / "want.png"));
}

// 4000*3000*3 bytes = 36,000,000 bytes of pixel data; both the read and the two pastes must carry
// it whole.
TEST_F(DesktopClipboard, LargePictureTravelsInPartsBothWays) {
    // 36 MB of pixels: more than any single request may carry.
    DibPtr noise = MakePicture(4000, 3000, false, [](int x, int y) {
        const uint32_t v = (static_cast<uint32_t>(x) * 2654435761u) ^ (static_cast<uint32_t>(y) * 40503u);
        return static_cast<ColorRef>((v ^ (v >> 13)) & 0xFFFFFF);
    });
    ASSERT_TRUE(SaveBmpFile((dir / "big.bmp").c_str(), *noise));
    // Frees the 12-million-pixel bitmap before running the program.
    noise.reset();
    Offer("big.bmp", "image/bmp");
    const ProcessResult r = Tavimore({"-z100", "-ci", "-co"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Paste("image/bmp"), ReadFileBytes(dir / "big.bmp"));
    ASSERT_EQ(Tavimore({"-z100", "big.bmp", "want.png"}).exitCode, 0);
    EXPECT_EQ(Paste("image/png"), ReadFileBytes(dir / "want.png"));
}

TEST_F(DesktopClipboard, NothingUsableOnTheClipboard) {
    // No owner at all.
    Client taker(server->display());
    taker.Own("CLIPBOARD");
    // Setting the owner to None leaves CLIPBOARD with no owner at all.
    xcb_set_selection_owner(taker.c, XCB_NONE, taker.Atom("CLIPBOARD"), XCB_CURRENT_TIME);
    xcb_flush(taker.c);
    ExpectCannotGet(Tavimore({"-ci", "o.bmp"}), "no owner");

    // Text only, a truncated bitmap, bitmaps with extreme or negative sizes, PNG headers with no
    // pixel data, a JPEG cut inside its first segment, and an empty file. Each must exit with 1
    // and the same message, and leave no o.bmp.
    const struct { const char* name; Bytes bytes; const char* type; } cases[] = {
        {"text", TextBytes("just words"), "text/plain"},
        {"short.bmp", TextBytes("BM\x10\0\0\0"), "image/bmp"},
        {"header.bmp", BuildBmpFile(BmpFileSpec{40, 100000, 100000, 1, 24, 0, 0, 0, {}, {}, Bytes(64)}), "image/bmp"},
        {"negative.bmp", BuildBmpFile(BmpFileSpec{40, -5, 5, 1, 24, 0, 0, 0, {}, {}, Bytes(100)}), "image/bmp"},
        {"huge.png", PngHeaderOnly(0x7FFFFFFF, 0x7FFFFFFF), "image/png"},
        {"wide.png", PngHeaderOnly(1000000, 1), "image/png"},
        {"cut.jpg", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 16}, "image/jpeg"},
        {"empty.png", Bytes{}, "image/png"},
    };
    for (const auto& c : cases) {
        WriteFileBytes(dir / c.name, c.bytes);
        Offer(c.name, c.type);
        ExpectCannotGet(Tavimore({"-ci", "o.bmp"}), c.name);
        EXPECT_FALSE(FileExists(dir / "o.bmp")) << c.name;
    }
}

// kSilent never answers. kTargetsOnly lists image/png but never sends it. kStallAfterIncr answers
// the PNG with INCR and never sends a part. In every case the program must give up on its own and
// report that it cannot get the clipboard, well within timeout's 60 s.
TEST_F(DesktopClipboard, OwnersThatNeverAnswerOrStallMidway) {
    enum Behaviour { kSilent, kTargetsOnly, kStallAfterIncr };
    for (Behaviour behaviour : {kSilent, kTargetsOnly, kStallAfterIncr}) {
        Client owner(server->display());
        const xcb_atom_t targets = owner.Atom("TARGETS");
        const xcb_atom_t offered[] = {targets, owner.Atom("image/png")};
        const xcb_atom_t incr = owner.Atom("INCR");
        owner.Own("CLIPBOARD");
        std::atomic<bool> stop{false};
        std::thread serve([&] {
            while (!stop) {
                xcb_generic_event_t* e = owner.Wait(XCB_SELECTION_REQUEST, 50ms);
                if (!e) continue;
                auto* r = reinterpret_cast<xcb_selection_request_event_t*>(e);
                const bool answer = behaviour != kSilent && (r->target == targets || behaviour == kStallAfterIncr);
                if (answer) {
                    const uint32_t announced = 1000000;
                    if (r->target == targets) {
                        xcb_change_property(owner.c, XCB_PROP_MODE_REPLACE, r->requestor, r->property, XCB_ATOM_ATOM,
                                            32, 2, offered);
                    } else {
                        // An INCR property holding a 32-bit size announces a transfer in parts,
                        // here of 1,000,000 bytes that never follow.
                        xcb_change_property(owner.c, XCB_PROP_MODE_REPLACE, r->requestor, r->property, incr, 32, 1,
                                            &announced);
                    }
                    owner.Notify(*r, r->property);
                }
                std::free(e);
            }
        });
        const ProcessResult r = Tavimore({"-ci", "o.bmp"});
        stop = true;
        serve.join();
        // The behaviour's enum value names the failing case in the message.
        ExpectCannotGet(r, "behaviour " + std::to_string(behaviour));
        EXPECT_FALSE(FileExists(dir / "o.bmp"));
    }
}

TEST_F(DesktopClipboard, RequestorsThatVanishOrNeverReadAreGivenUp) {
    DibPtr noise = MakePicture(1000, 500, false, [](int x, int y) { return MakeColor(x * 7 ^ y, y * 13 ^ x, x * y); });
    ASSERT_TRUE(SaveBmpFile((dir / "src.bmp").c_str(), *noise));
    ASSERT_EQ(Tavimore({"-z100", "src.bmp", "-co"}).exitCode, 0);
    ASSERT_EQ(Owners().size(), 1u);

    // Two requestors ask for the bitmap, which comes in parts, and take
    // none: one leaves the display, the other stays and never reads.
    auto request = [&](Client& requestor) {
        xcb_convert_selection(requestor.c, requestor.window, requestor.Atom("CLIPBOARD"), requestor.Atom("image/bmp"),
                              requestor.Atom("DATA"), XCB_CURRENT_TIME);
        xcb_generic_event_t* e = requestor.Wait(XCB_SELECTION_NOTIFY, 5s);
        ASSERT_NE(e, nullptr);
        std::free(e);
    };
    {
        Client vanishing(server->display());
        request(vanishing);
    }
    Client idle(server->display());
    request(idle);

    // The owner goes on serving others meanwhile, and after giving up.
    EXPECT_EQ(Paste("image/bmp"), ReadFileBytes(dir / "src.bmp"));
    std::this_thread::sleep_for(6s);
    EXPECT_EQ(Paste("image/bmp"), ReadFileBytes(dir / "src.bmp"));
    ASSERT_EQ(Owners().size(), 1u);
    WriteFileBytes(dir / "text", TextBytes("text"));
    Offer("text", "text/plain");
    EXPECT_TRUE(OwnersEndWithin(10s));
}

TEST_F(DesktopClipboard, RacingRunsNeverHangAndTheLastOneOwns) {
    MakeSource("a.bmp", 8, 8);
    MakeSource("b.bmp", 9, 9);
    for (int round = 0; round < 3; ++round) {
        // Both runs start at once and race to take the clipboard.
        auto first = std::async(std::launch::async, [&] { return Tavimore({"-z100", "a.bmp", "-co"}); });
        auto second = std::async(std::launch::async, [&] { return Tavimore({"-z100", "b.bmp", "-co"}); });
        EXPECT_EQ(first.get().exitCode, 0);
        EXPECT_EQ(second.get().exitCode, 0);
        // Exactly one owner is left; the other saw the clipboard taken.
        EXPECT_TRUE(OwnersEndWithin(10s, 1));
        EXPECT_EQ(Owners().size(), 1u);
        ASSERT_EQ(Tavimore({"-ci", "got.bmp"}).exitCode, 0);
    }
    WriteFileBytes(dir / "text", TextBytes("text"));
    Offer("text", "text/plain");
    EXPECT_TRUE(OwnersEndWithin(10s));
}

// With a window owning CLIPBOARD_MANAGER, a -co run must ask it for SAVE_TARGETS from the window
// that owns CLIPBOARD. The manager then fetches several targets through a single MULTIPLE request.
TEST_F(DesktopClipboard, ClipboardManagerIsOfferedThePicture) {
    Client manager(server->display());
    manager.Own("CLIPBOARD_MANAGER");
    MakeSource("src.bmp", 10, 10);
    ASSERT_EQ(Tavimore({"-z100", "src.bmp", "-co"}).exitCode, 0);
    xcb_generic_event_t* e = manager.Wait(XCB_SELECTION_REQUEST, 5s);
    ASSERT_NE(e, nullptr);
    auto* r = reinterpret_cast<xcb_selection_request_event_t*>(e);
    EXPECT_EQ(r->target, manager.Atom("SAVE_TARGETS"));
    EXPECT_EQ(r->requestor, manager.Owner("CLIPBOARD"));
    std::free(e);
    // It fetches the targets at once, as managers do (MULTIPLE): what is
    // offered lands in its property, anything else comes back as none.
    const xcb_atom_t pairs[] = {manager.Atom("image/png"), manager.Atom("SAVED_PNG"), manager.Atom("text/plain"),
                                manager.Atom("SAVED_TEXT"), manager.Atom("TARGETS"), manager.Atom("SAVED_TARGETS")};
    const xcb_atom_t list = manager.Atom("SAVE_LIST");
    xcb_change_property(manager.c, XCB_PROP_MODE_REPLACE, manager.window, list, manager.Atom("ATOM_PAIR"), 32, 6,
                        pairs);
    xcb_convert_selection(manager.c, manager.window, manager.Atom("CLIPBOARD"), manager.Atom("MULTIPLE"), list,
                          XCB_CURRENT_TIME);
    e = manager.Wait(XCB_SELECTION_NOTIFY, 5s);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(reinterpret_cast<xcb_selection_notify_event_t*>(e)->property, list);
    std::free(e);
    // Reads up to 1<<20 four-byte units (4 MiB) of any type from the manager's window.
    auto property = [&](xcb_atom_t name) {
        xcb_get_property_reply_t* r = xcb_get_property_reply(
            manager.c, xcb_get_property(manager.c, 0, manager.window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20),
            nullptr);
        const auto* value = static_cast<const uint8_t*>(xcb_get_property_value(r));
        Bytes bytes(value, value + xcb_get_property_value_length(r));
        std::free(r);
        return bytes;
    };
    ASSERT_EQ(Tavimore({"-z100", "src.bmp", "want.png"}).exitCode, 0);
    EXPECT_EQ(property(manager.Atom("SAVED_PNG")), ReadFileBytes(dir / "want.png"));
    // The saved target list holds five 32-bit atoms.
    EXPECT_EQ(property(manager.Atom("SAVED_TARGETS")).size(), 5u * 4);
    const Bytes answered = property(list);
    // The pair list comes back the same length. The first pair and the TARGETS pair are unchanged,
    // and the atom at byte 8, where text/plain stood, reads None.
    ASSERT_EQ(answered.size(), sizeof pairs);
    EXPECT_EQ(std::memcmp(answered.data(), pairs, 8), 0);
    EXPECT_EQ(Get32(answered, 8), uint32_t{XCB_NONE});
    EXPECT_EQ(std::memcmp(answered.data() + 16, pairs + 4, 8), 0);

    // A manager saves the picture by taking the clipboard; the owner ends.
    manager.Own("CLIPBOARD");
    EXPECT_TRUE(OwnersEndWithin(10s));
}

// Starts a second Xvfb just for this test, hands the picture over with -co, and then stops that
// server. The owner for that display must then exit within 10 s. Only the normal build's processes
// are checked.
TEST_F(DesktopClipboard, OwnerEndsWhenTheDisplayGoesAway) {
    XServer own;
    ASSERT_TRUE(own.Start());
    setenv("DISPLAY", own.display().c_str(), 1);
    MakeSource("src.bmp", 10, 10);
    ASSERT_EQ(Tavimore({"-z100", "src.bmp", "-co"}).exitCode, 0);
    own.Stop();
    // Later runs in this test and Owners() look at the suite's server again.
    setenv("DISPLAY", server->display().c_str(), 1);
    // Owners() looks for this display; the one of the stopped server is found
    // by its own variable.
    const std::string program = std::filesystem::canonical(TAVIMORE_EXE).string();
    const std::string variable = "DISPLAY=" + own.display();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    bool alive = true;
    while (alive && std::chrono::steady_clock::now() < deadline) {
        alive = false;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
            if (std::filesystem::read_symlink(entry.path() / "exe", ignored).string() != program) continue;
            std::ifstream environ(entry.path() / "environ", std::ios::binary);
            for (std::string v; std::getline(environ, v, '\0');) alive = alive || v == variable;
        }
        if (alive) std::this_thread::sleep_for(50ms);
    }
    EXPECT_FALSE(alive);
}

// With DISPLAY unset, pointing at a display number with no server, or at a missing socket, -co
// still succeeds and writes the store under XDG_RUNTIME_DIR. -ci then reads it back byte for byte
// at -z100. Removing the store makes each case start empty.
TEST_F(DesktopClipboard, WithoutDisplayTheStoreOfThisUser) {
    MakeSource("src.bmp", 12, 9);
    for (const char* display : {"", ":31999", "/nonexistent/socket:0"}) {
        if (*display) {
            setenv("DISPLAY", display, 1);
        } else {
            unsetenv("DISPLAY");
        }
        ASSERT_EQ(Tavimore({"-z100", "src.bmp", "-co"}).exitCode, 0) << display;
        EXPECT_TRUE(FileExists(runtime / "tavimore-clipboard/format-8")) << display;
        const ProcessResult got = Tavimore({"-z100", "-ci", "got.bmp"});
        ASSERT_EQ(got.exitCode, 0) << display << ": " << got.err;
        EXPECT_EQ(ReadFileBytes(dir / "got.bmp"), ReadFileBytes(dir / "src.bmp")) << display;
        std::filesystem::remove_all(runtime / "tavimore-clipboard");
    }
}

}  // namespace
