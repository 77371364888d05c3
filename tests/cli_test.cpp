/*
 * Runs the command-line program and its silent twin as child processes through the Cli fixture,
 * then checks their exit codes, the exact text on standard error and the files they leave behind.
 * Each test gets a fresh working directory and a fresh clipboard store, so no test sees another's
 * files or clipboard contents. Expected pixels are rebuilt in-process with the same reduce and
 * expand routines, and codec output is also read back by outside decoders. The ClipboardCli tests
 * look inside the store directory itself to check its layout, locking, ownership and fallback
 * location.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "imageio/bmp_file.h"
#include "imageio/image_file.h"
#include "raster/scale.h"
#include "tests/cli_fixture.h"
#include "tests/codec_fixtures.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

// The two programs run as a user runs them, in a fresh directory each.

namespace {

// The exact help text. Standard error is compared against it byte for byte, so any change to the
// program's usage text must be copied here.
const std::string kUsage =
    "Usage:\n\tTavimore [option] <srcfile> <dstfile>\n\nSupportFile:\n\twindows bitmap / jpeg / "
    "png\n\nOption:\n\t-h/-?\tshow help(this message)\n\t-zN\tzoom rate(N%)\n\t-xN\tdst width(N "
    "dot)\n\t-yN\tdst height(N dot)\n\t-dN\tdst bitmap depth(N = 16/24/32, default = "
    "24)\n\t-qN\tdst jpeg quality(N = 0-100, default = 75)\n\t-ci\tinput from "
    "clipboard\n\t-co\toutput to clipboard\n\nExample:\n\tTavimore -z50 src.bmp dst.bmp\n\tTavimore "
    "-x64 -y40 src.jpg dst.jpg\n\tTavimore -z25 -ci dst.png\n\tTavimore -z150 -ci -co\n";

// Every case gives fewer than two names or asks for help with -h, -? or -HELP, even after both
// names. A lone name next to -ci, -co or -x64 still counts as too few. Each prints the usage to
// standard error, exits 0 and writes nothing.
TEST_F(Cli, UsageTextAndExitCodeZero) {
    MakeSource("a.bmp", 4, 4);
    const std::vector<std::vector<std::string>> cases = {
        {}, {"a.bmp"}, {"-h", "a.bmp", "b.bmp"}, {"-?", "a.bmp", "b.bmp"}, {"-HELP", "a.bmp", "b.bmp"},
        {"a.bmp", "-ci"}, {"-co"}, {"-x64", "a.bmp"}, {"a.bmp", "b.bmp", "-h"},
    };
    for (const auto& args : cases) {
        const ProcessResult r = Run(args);
        EXPECT_EQ(r.exitCode, 0) << ::testing::PrintToString(args);
        EXPECT_EQ(r.err, kUsage) << ::testing::PrintToString(args);
        EXPECT_EQ(r.out, "");
    }
    // The listing shows that no case created or touched a file besides the source.
    EXPECT_EQ(dir.List(), std::vector<std::string>{"a.bmp"}) << "nothing written";
}

// Each bad value ends the run with exit code 1 and one "Error : " line, before any file is read.
// Option letters ignore case (-Y). A bad value wins over -?. When several values are bad, only the
// first is named, so "-x10 -x0 -y0" reports the width even though no names are given. Accepted
// ranges are 1 to 10000 for sizes and for zoom.
TEST_F(Cli, BadOptionValuesEndTheRunAtOnce) {
    MakeSource("a.bmp", 4, 4);
    struct Case { std::vector<std::string> args; const char* message; } cases[] = {
        {{"-x0", "a.bmp", "b.bmp"}, "bad dst width"},
        {{"-x10001", "a.bmp", "b.bmp"}, "bad dst width"},
        {{"-x-5", "a.bmp", "b.bmp"}, "bad dst width"},
        {{"-xabc", "a.bmp", "b.bmp"}, "bad dst width"},
        {{"-x", "a.bmp", "b.bmp"}, "bad dst width"},
        {{"-x4294967360", "a.bmp", "b.bmp"}, "bad dst width"},  // no wrap-around to 64
        {{"-y0", "a.bmp", "b.bmp"}, "bad dst height"},
        {{"-Y10001", "a.bmp", "b.bmp"}, "bad dst height"},
        {{"-z0.5", "a.bmp", "b.bmp"}, "bad zoom rate"},
        {{"-z10000.5", "a.bmp", "b.bmp"}, "bad zoom rate"},
        {{"-znan", "a.bmp", "b.bmp"}, "bad zoom rate"},
        {{"-zinf", "a.bmp", "b.bmp"}, "bad zoom rate"},
        {{"-z", "a.bmp", "b.bmp"}, "bad zoom rate"},
        {{"-d8", "a.bmp", "b.bmp"}, "bad dst depth"},
        {{"a.bmp", "b.bmp", "-d15"}, "bad dst depth"},
        {{"-q101", "a.bmp", "b.bmp"}, "bad dst quality"},
        {{"-q-1", "a.bmp", "b.bmp"}, "bad dst quality"},
        {{"-?", "-x0", "a.bmp", "b.bmp"}, "bad dst width"},
        {{"-x10", "-x0", "-y0"}, "bad dst width"},
    };
    for (const Case& c : cases) {
        const ProcessResult r = Run(c.args);
        EXPECT_EQ(r.exitCode, 1) << ::testing::PrintToString(c.args);
        EXPECT_EQ(r.err, std::string("Error : ") + c.message + "\n") << ::testing::PrintToString(c.args);
    }
    // After every bad case, only the source remains in the directory.
    EXPECT_EQ(dir.List(), std::vector<std::string>{"a.bmp"});
}

// These boundaries must pass: width 1 and 10000, and zoom 1 and 10000, with "1e2" read as 100.
// Unknown options such as -k, a lone "-", -c and -cx are skipped, and an empty -q is allowed. Text
// after a number ("-x64px", "-d24bit") is ignored, and -D32 works in upper case.
TEST_F(Cli, ValidEdgeValuesAndIgnoredOptions) {
    MakeSource("a.bmp", 2, 2);
    const std::vector<std::vector<std::string>> cases = {
        {"-x10000", "-y1", "a.bmp", "b.bmp"}, {"-x1", "a.bmp", "b.bmp"}, {"-z1", "a.bmp", "b.bmp"},
        {"-z10000", "a.bmp", "b.bmp"}, {"-q", "a.bmp", "b.bmp"}, {"-d24bit", "a.bmp", "b.bmp"},
        {"-k", "-", "-c", "-cx", "a.bmp", "b.bmp"}, {"-x64px", "a.bmp", "b.bmp"},
        {"-z1e2", "a.bmp", "b.bmp"}, {"-q0", "-q100", "-D32", "a.bmp", "b.bmp"},
    };
    for (const auto& args : cases) {
        const ProcessResult r = Run(args);
        EXPECT_EQ(r.exitCode, 0) << ::testing::PrintToString(args) << r.err;
        // The size check comes first so substr never starts past the end when the error text is
        // short.
        EXPECT_TRUE(r.err.size() > 10 && r.err.substr(r.err.size() - 10) == "Complete.\n")
            << ::testing::PrintToString(args) << r.err;
    }
}

// Zoom wins over -x and -y in either order, and -x or -y alone changes only that side. Halves
// round up and no side drops below 1: 101 x 3 at 50 % is 50.5 x 1.5, giving 51 x 2, and 1 x 1 at
// 10 % stays 1 x 1. 640 x 480 at 12.5 % is exactly 80 x 60, and "-z1e4" is 10000 %, so 1 x 1
// becomes 100 x 100.
TEST_F(Cli, SizeLinesAndDestinationSizes) {
    MakeSource("p.bmp", 100, 60);
    MakeSource("w640.bmp", 640, 480);
    MakeSource("w101.bmp", 101, 3);
    MakeSource("w1.bmp", 1, 1);
    struct Case { std::vector<std::string> args; const char* line; int width, height; } cases[] = {
        {{"-z50", "-x20", "p.bmp", "o.bmp"}, "p.bmp(100x60) -> o.bmp(50x30)\n", 50, 30},
        {{"-x20", "-z50", "p.bmp", "o.bmp"}, "p.bmp(100x60) -> o.bmp(50x30)\n", 50, 30},
        {{"-x20", "p.bmp", "o.bmp"}, "p.bmp(100x60) -> o.bmp(20x60)\n", 20, 60},
        {{"-y7", "p.bmp", "o.bmp"}, "p.bmp(100x60) -> o.bmp(100x7)\n", 100, 7},
        {{"p.bmp", "o.bmp"}, "p.bmp(100x60) -> o.bmp(100x60)\n", 100, 60},
        {{"-z12.5", "w640.bmp", "o.bmp"}, "w640.bmp(640x480) -> o.bmp(80x60)\n", 80, 60},
        {{"-z50", "w101.bmp", "o.bmp"}, "w101.bmp(101x3) -> o.bmp(51x2)\n", 51, 2},
        {{"-z10", "w1.bmp", "o.bmp"}, "w1.bmp(1x1) -> o.bmp(1x1)\n", 1, 1},
        {{"-z1e4", "w1.bmp", "o.bmp"}, "w1.bmp(1x1) -> o.bmp(100x100)\n", 100, 100},
    };
    for (const Case& c : cases) {
        const ProcessResult r = Run(c.args);
        EXPECT_EQ(r.exitCode, 0) << ::testing::PrintToString(c.args);
        EXPECT_EQ(r.err, std::string(c.line) + "Complete.\n");
        // Each case overwrites o.bmp, so the file loaded here is always this case's output.
        DibPtr out = Load("o.bmp");
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->header.biWidth, c.width) << c.line;
        EXPECT_EQ(out->header.biHeight, c.height) << c.line;
    }
}

// Failures after the options are parsed still exit 1. A load fails before the size line is
// printed, but a save fails after it, so the save cases expect that line first. Matching quotes
// around a name are stripped: "''" loads an empty name and "\"\"" saves to one, shown as " ->
// (4x3)". This test's store is empty, so every -ci case fails.
TEST_F(Cli, FailuresAfterTheOptions) {
    MakeSource("a.bmp", 4, 3);
    // Holds only the two signature bytes and two more, too short to parse as a bitmap.
    WriteFileBytes(dir / "fake.bmp", {'B', 'M', 0, 0});
    struct Case { std::vector<std::string> args; std::string err; } cases[] = {
        {{"missing.bmp", "b.bmp"}, "Error : cannot load srcfile\n"},
        {{"fake.bmp", "b.bmp"}, "Error : cannot load srcfile\n"},
        {{"-ci", "b.bmp"}, "Error : cannot get clipboard\n"},
        {{"-CI", "b.bmp"}, "Error : cannot get clipboard\n"},
        {{"a.bmp", "-ci", "b.bmp"}, "Error : cannot get clipboard\n"},
        {{"''", "b.bmp"}, "Error : cannot load srcfile\n"},
        {{"a.bmp", "\"\""}, "a.bmp(4x3) -> (4x3)\nError : cannot save dstfile\n"},
        {{"a.bmp", "no/such/dir/b.bmp"}, "a.bmp(4x3) -> no/such/dir/b.bmp(4x3)\nError : cannot save dstfile\n"},
        {{"a.bmp", "."}, "a.bmp(4x3) -> .(4x3)\nError : cannot save dstfile\n"},
    };
    for (const Case& c : cases) {
        const ProcessResult r = Run(c.args);
        EXPECT_EQ(r.exitCode, 1) << ::testing::PrintToString(c.args);
        EXPECT_EQ(r.err, c.err) << ::testing::PrintToString(c.args);
    }
    // Neither a failed load nor a failed save leaves a file behind.
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"a.bmp", "fake.bmp"})) << "nothing else written";
}

// 30000 x 3 at 10000 % asks for 3000000 x 300, so the size line prints and then creating the
// bitmap fails. The second run widens one side to 10000 while shrinking the other from 2000 to 1,
// at 32 bits, and must succeed.
TEST_F(Cli, DestinationTooLargeToMake) {
    MakeSource("a.bmp", 30000, 3);
    const ProcessResult r = Run({"-z10000", "a.bmp", "b.bmp"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "a.bmp(30000x3) -> b.bmp(3000000x300)\nError : cannot create bitmap\n");
    MakeSource("tall.bmp", 1, 2000);
    const ProcessResult mixed = Run({"-x10000", "-y1", "-d32", "tall.bmp", "b.bmp"});
    EXPECT_EQ(mixed.exitCode, 0) << mixed.err;
}

// A file named Clipboard is read as an ordinary file, since only -ci and -co use the clipboard. A
// third name is not written. Once -ci is given, the run reads the still-empty store and fails,
// whatever names follow.
TEST_F(Cli, NamesAndSlots) {
    MakeSource("pic.bmp", 5, 4);
    MakeSource("Clipboard", 3, 2);
    struct Case { std::vector<std::string> args; std::string line; std::string written; } cases[] = {
        {{"'pic.bmp'", "o1.bmp"}, "pic.bmp(5x4) -> o1.bmp(5x4)\n", "o1.bmp"},
        {{"\"pic.bmp\"", "'o2.bmp'"}, "pic.bmp(5x4) -> o2.bmp(5x4)\n", "o2.bmp"},
        {{"Clipboard", "o3.bmp"}, "Clipboard(3x2) -> o3.bmp(3x2)\n", "o3.bmp"},
        {{"pic.bmp", "o4.bmp", "o5.bmp"}, "pic.bmp(5x4) -> o4.bmp(5x4)\n", "o4.bmp"},
        {{"pic.bmp", "-ci", "-co", "-ci", "x.bmp", "o6.bmp"}, "", ""},
    };
    for (const Case& c : cases) {
        const ProcessResult r = Run(c.args);
        // The one case with no expected file is the -ci case, checked by its message alone.
        if (c.written.empty()) {
            EXPECT_EQ(r.err, "Error : cannot get clipboard\n");
            continue;
        }
        EXPECT_EQ(r.exitCode, 0) << ::testing::PrintToString(c.args);
        EXPECT_EQ(r.err, c.line + "Complete.\n");
        EXPECT_TRUE(FileExists(dir / c.written)) << c.written;
    }
    EXPECT_FALSE(FileExists(dir / "o5.bmp")) << "a third name is ignored";
    // Mismatched quote marks stay part of the name, so no such file is found.
    const ProcessResult mixed = Run({"'pic.bmp\"", "o.bmp"});
    EXPECT_EQ(mixed.err, "Error : cannot load srcfile\n") << "different quote marks stay";
}

TEST_F(Cli, ThePlanShowsInTheResults) {
    // -x200 -y50 on 100 x 100: reduced to 100 x 50 first, then expanded.
    MakeSource("sq.bmp", 100, 100);
    const ProcessResult r = Run({"-x200", "-y50", "sq.bmp", "o.bmp"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "sq.bmp(100x100) -> o.bmp(200x50)\nComplete.\n");

    // The expected output is rebuilt with the same routines: reduce 100 x 100 to 100 x 50, then
    // expand to 200 x 50. A direct expansion is built too, and it must differ, so the byte
    // comparison can tell the two plans apart.
    DibPtr source = Load("sq.bmp");
    DibPtr intermediate = CreateTargetBitmap(100, 50, 24, false);
    ASSERT_TRUE(ReduceBitmap(*intermediate, *source));
    DibPtr expected = CreateTargetBitmap(200, 50, 24, false);
    ASSERT_TRUE(ExpandBitmap(*expected, *intermediate));
    DibPtr direct = CreateTargetBitmap(200, 50, 24, false);
    ASSERT_TRUE(ExpandBitmap(*direct, *source));

    DibPtr out = Load("o.bmp");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->layout.pixelDataSize, expected->layout.pixelDataSize);
    EXPECT_EQ(std::memcmp(out->bits.get(), expected->bits.get(), expected->layout.pixelDataSize), 0);
    EXPECT_NE(std::memcmp(out->bits.get(), direct->bits.get(), direct->layout.pixelDataSize), 0);

    // Both smaller: one reduction. 1 x 1 at 1 %: an expansion at equal size.
    ASSERT_EQ(Run({"-z50", "sq.bmp", "r.bmp"}).exitCode, 0);
    // With both sides shrinking, one reduction straight to 50 x 50 gives the same bytes as the
    // program.
    DibPtr reduced = CreateTargetBitmap(50, 50, 24, false);
    ASSERT_TRUE(ReduceBitmap(*reduced, *source));
    EXPECT_EQ(std::memcmp(Load("r.bmp")->bits.get(), reduced->bits.get(), reduced->layout.pixelDataSize), 0);

    // With -d16 the intermediate is a 16-bit bitmap too.
    ASSERT_EQ(Run({"-d16", "-x200", "-y50", "sq.bmp", "s.bmp"}).exitCode, 0);
    // The reference builds the intermediate at 16 bits as well, so both steps work at the
    // destination depth, as the program's output requires.
    DibPtr narrow = CreateTargetBitmap(100, 50, 16, false);
    ASSERT_TRUE(ReduceBitmap(*narrow, *source));
    DibPtr narrowOut = CreateTargetBitmap(200, 50, 16, false);
    ASSERT_TRUE(ExpandBitmap(*narrowOut, *narrow));
    EXPECT_EQ(std::memcmp(Load("s.bmp")->bits.get(), narrowOut->bits.get(), narrowOut->layout.pixelDataSize), 0);
}

// Color sources are written at the -d depth, 24 by default. Gray sources come out as 8-bit gray
// whatever -d says, after a resize too.
TEST_F(Cli, DepthOfTheDestination) {
    MakeSource("c.bmp", 6, 5);
    MakeSource("g.bmp", 6, 5, true);
    struct Case { std::vector<std::string> args; int bits; bool gray; } cases[] = {
        {{"c.bmp", "o.bmp"}, 24, false},
        {{"-d16", "c.bmp", "o.bmp"}, 16, false},
        {{"-d32", "-z150", "c.bmp", "o.bmp"}, 32, false},
        {{"-d32", "g.bmp", "o.bmp"}, 8, true},
        {{"-d16", "-z50", "g.bmp", "o.bmp"}, 8, true},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Run(c.args).exitCode, 0) << ::testing::PrintToString(c.args);
        DibPtr out;
        bool gray = false;
        // LoadBmpFile reports through gray whether the file holds a gray bitmap.
        ASSERT_TRUE(LoadBmpFile((dir / "o.bmp").c_str(), out, gray));
        EXPECT_EQ(out->layout.bitsPerPixel, uint32_t(c.bits)) << ::testing::PrintToString(c.args);
        EXPECT_EQ(gray, c.gray) << ::testing::PrintToString(c.args);
    }
    // JPEG and PNG destinations hold 24-bit color (or gray) whatever -d says.
    for (const char* name : {"o.png", "o.jpg"}) {
        const ProcessResult r = Run({"-d16", "c.bmp", name});
        EXPECT_EQ(r.exitCode, 0) << name;
        DibPtr out;
        // gray starts true, so the check below passes only if the load sets it to false.
        bool gray = true;
        ASSERT_TRUE(LoadImageFile((dir / name).c_str(), out, gray)) << name;
        EXPECT_EQ(out->layout.bitsPerPixel, 24u) << name;
        EXPECT_FALSE(gray) << name;
    }
}

// Each case runs the loud program and then the silent one with the same arguments. The silent run
// must exit with the same code, print nothing on either stream and leave an out.bmp with the same
// bytes. The store carries over between cases, so the -ci case comes before anything is put on the
// clipboard.
TEST_F(Cli, SilentProgramPrintsNothingAndBehavesTheSame) {
    MakeSource("a.bmp", 9, 7);
    const std::vector<std::vector<std::string>> cases = {
        {}, {"-h", "a.bmp", "b.bmp"}, {"-x0", "a.bmp", "b.bmp"}, {"missing.bmp", "b.bmp"},
        {"-z50", "a.bmp", "out.bmp"}, {"-x20", "-y3", "-d16", "a.bmp", "out.bmp"},
        {"-ci", "out.bmp"}, {"a.bmp", "-co"}, {"a.bmp", "out.png"},
    };
    for (const auto& args : cases) {
        const ProcessResult loud = Run(args);
        const Bytes loudFile = FileExists(dir / "out.bmp") ? ReadFileBytes(dir / "out.bmp") : Bytes{};
        // out.bmp is removed after each run, so the silent run cannot pass by finding the loud
        // run's file, and the next case starts clean.
        std::remove((dir / "out.bmp").c_str());
        const ProcessResult silent = Run(args, TAVIMORE_SILENT_PROGRAM);
        const Bytes silentFile = FileExists(dir / "out.bmp") ? ReadFileBytes(dir / "out.bmp") : Bytes{};
        std::remove((dir / "out.bmp").c_str());
        EXPECT_EQ(silent.exitCode, loud.exitCode) << ::testing::PrintToString(args);
        EXPECT_EQ(silent.out, "") << ::testing::PrintToString(args);
        EXPECT_EQ(silent.err, "") << ::testing::PrintToString(args);
        EXPECT_EQ(silentFile, loudFile) << ::testing::PrintToString(args);
    }
}

TEST_F(Cli, FailedWriteKeepsTheUsersPicture) {
    // Overwriting the source in place with a file-size limit that stops the
    // write part way: the old picture stays whole and nothing is left over.
    MakeSource("a.bmp", 40, 30);
    // The 1000-byte limit is far below the 80 x 60 24-bit output, whose pixel rows alone take 240
    // x 60 = 14400 bytes, so the write must fail.
    const Bytes before = ReadFileBytes(dir / "a.bmp");
    for (const char* program : {TAVIMORE_PROGRAM, TAVIMORE_SILENT_PROGRAM}) {
        const ProcessResult r = Run({"-z200", "a.bmp", "a.bmp"}, program, 1000);
        EXPECT_EQ(r.exitCode, 1) << program;
        // Only the loud program's message is compared, because the silent one prints nothing.
        if (program == std::string(TAVIMORE_PROGRAM)) {
            EXPECT_EQ(r.err, "a.bmp(40x30) -> a.bmp(80x60)\nError : cannot save dstfile\n");
        }
        EXPECT_EQ(ReadFileBytes(dir / "a.bmp"), before);
        // The listing also shows that no partial or temporary file is left next to the source.
        EXPECT_EQ(dir.List(), std::vector<std::string>{"a.bmp"});
    }
    // Without a limit the same in-place overwrite succeeds: width 40 at 50 % gives 20.
    const ProcessResult ok = Run({"-z50", "a.bmp", "a.bmp"});
    EXPECT_EQ(ok.exitCode, 0) << "in-place resize works when the write succeeds";
    EXPECT_EQ(Load("a.bmp")->header.biWidth, 20);
}

// A codec error prints the codec's own line first, then the program's summary line. The codec is
// chosen by the name's extension, not by the content, so a bitmap named .jpg reaches the JPEG
// reader and a JPEG named .png reaches the PNG reader. A four-component JPEG is refused as an
// unknown format.
TEST_F(Cli, CodecMessages) {
    MakeSource("a.bmp", 4, 3);
    WriteJpeg(dir / "cmyk.jpg", JpegSpec{4, 4, 4, std::vector<uint8_t>(64, 9)});
    WriteFileBytes(dir / "bmp.jpg", ReadFileBytes(dir / "a.bmp"));
    WriteJpeg(dir / "real.jpg", JpegSpec{8, 8, 3, std::vector<uint8_t>(192, 90)});
    WriteFileBytes(dir / "jpeg.png", ReadFileBytes(dir / "real.jpg"));
    struct Case { std::vector<std::string> args; std::string err; } cases[] = {
        {{"cmyk.jpg", "o.bmp"}, "jpeg load error: unknown format\nError : cannot load srcfile\n"},
        {{"missing.jpeg", "o.bmp"}, "jpeg load error: cannot open file\nError : cannot load srcfile\n"},
        {{"missing.png", "o.bmp"}, "png load error: cannot open file\nError : cannot load srcfile\n"},
        {{"bmp.jpg", "o.bmp"},
         "Not a JPEG file: starts with 0x42 0x4d\njpeg load error: internal error\nError : cannot load srcfile\n"},
        {{"jpeg.png", "o.bmp"}, "Not a PNG file\npng load error: internal error\nError : cannot load srcfile\n"},
        {{"a.bmp", "none/o.jpg"},
         "a.bmp(4x3) -> none/o.jpg(4x3)\njpeg save error: cannot create file\nError : cannot save dstfile\n"},
        {{"a.bmp", "none/o.png"},
         "a.bmp(4x3) -> none/o.png(4x3)\npng save error: cannot create file\nError : cannot save dstfile\n"},
    };
    for (const Case& c : cases) {
        const ProcessResult r = Run(c.args);
        EXPECT_EQ(r.err, c.err) << ::testing::PrintToString(c.args);
    }
}

TEST_F(Cli, JpegTooWideForTheFormat) {
    MakeSource("row.bmp", 7000, 1);
    // 7000 x 1 at 1000 % is 70000 x 10, above the JPEG library's limit of 65500. The save fails
    // after the size line and leaves no o.jpg.
    const ProcessResult r = Run({"-z1000", "row.bmp", "o.jpg"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              "row.bmp(7000x1) -> o.jpg(70000x10)\n"
              "Maximum supported image dimension is 65500 pixels\n"
              "jpeg save error: internal error\nError : cannot save dstfile\n");
    EXPECT_FALSE(FileExists(dir / "o.jpg"));
}

// Outputs are checked first by the test's own decoders, for component count or PNG color type (0
// for gray, 2 for color), then by djpeg and pngcheck. The program must accept .jpeg and upper-case
// .JPG names as JPEG.
TEST_F(Cli, JpegAndPngRoundTripsReadByIndependentDecoders) {
    MakeSource("c.bmp", 30, 20);
    MakeSource("g.bmp", 30, 20, true);
    struct Case { std::vector<std::string> args; const char* out; int components; } cases[] = {
        {{"-z50", "c.bmp", "o1.jpg"}, "o1.jpg", 3},
        {{"-q0", "c.bmp", "o2.jpeg"}, "o2.jpeg", 3},
        {{"-q100", "-z150", "g.bmp", "o3.JPG"}, "o3.JPG", 1},
        {{"-x7", "c.bmp", "o4.png"}, "o4.png", 3},
        {{"-y9", "g.bmp", "o5.png"}, "o5.png", 1},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Run(c.args).exitCode, 0) << c.out;
        const std::string path = dir / c.out;
        if (IsJpegName(c.out)) {
            EXPECT_EQ(DecodeJpeg(path).components, c.components) << c.out;
            const ProcessResult djpeg = RunProcess({"/usr/bin/djpeg", "-outfile", "/dev/null", path});
            EXPECT_EQ(djpeg.exitCode, 0) << c.out << djpeg.err;
            EXPECT_EQ(djpeg.err, "") << c.out;
        } else {
            EXPECT_EQ(DecodePng(path).colorType, c.components == 1 ? 0 : 2) << c.out;
            const ProcessResult pngcheck = RunProcess({"/usr/bin/pngcheck", path});
            EXPECT_EQ(pngcheck.exitCode, 0) << c.out << pngcheck.out;
            // rfind from position 0 tests that pngcheck's report starts with "OK: ".
            EXPECT_EQ(pngcheck.out.rfind("OK: ", 0), 0u) << pngcheck.out;
        }
    }
    // A gray PNG through a resize at 100 % keeps its gray levels exactly.
    ASSERT_EQ(Run({"g.bmp", "g.png"}).exitCode, 0);
    ASSERT_EQ(Run({"g.png", "back.bmp"}).exitCode, 0);
    // An 8-bit bitmap pads each 30-pixel gray row to 32 bytes, so 32 x 20 bytes cover all 20 rows.
    EXPECT_EQ(std::memcmp(Load("back.bmp")->bits.get(), Load("g.bmp")->bits.get(), 32 * 20), 0);
}

// A truncated JPEG makes the library print a warning, but the load still succeeds, and the silent
// program hides the warning.
TEST_F(Cli, WarningsDoNotStopALoadAndSilentShowsNone) {
    JpegSpec picture{64, 64, 3, std::vector<uint8_t>(64 * 64 * 3, 0)};
    for (size_t i = 0; i < picture.samples.size(); ++i) picture.samples[i] = static_cast<uint8_t>(i * 31);
    WriteJpeg(dir / "full.jpg", picture);
    const Bytes full = ReadFileBytes(dir / "full.jpg");
    // Keeps the first two thirds of the bytes. The header survives, as the 64x64 size line shows.
    WriteFileBytes(dir / "cut.jpg", Bytes(full.begin(), full.begin() + full.size() * 2 / 3));
    const ProcessResult loud = Run({"cut.jpg", "o.png"});
    EXPECT_EQ(loud.exitCode, 0);
    EXPECT_NE(loud.err.find("Premature end of JPEG file"), std::string::npos) << loud.err;
    // find is used because the codec's warning lines are not matched exactly.
    EXPECT_NE(loud.err.find("cut.jpg(64x64) -> o.png(64x64)\nComplete.\n"), std::string::npos);
    const ProcessResult silent = Run({"cut.jpg", "o2.png"}, TAVIMORE_SILENT_PROGRAM);
    EXPECT_EQ(silent.exitCode, 0);
    EXPECT_EQ(silent.err, "");
    EXPECT_EQ(silent.out, "");
    // Loud and silent runs must make identical PNG bytes from the damaged file.
    EXPECT_EQ(ReadFileBytes(dir / "o.png"), ReadFileBytes(dir / "o2.png"));
}

TEST_F(Cli, FailedCodecWriteKeepsTheEarlierFile) {
    MakeSource("a.bmp", 200, 150);
    // With a 2000-byte limit, saving the 200 x 150 picture as JPEG or PNG fails. The earlier
    // 3-byte file of the same name must survive unchanged, and no other file may appear.
    for (const char* name : {"keep.jpg", "keep.png"}) {
        WriteFileBytes(dir / name, {1, 2, 3});
        const ProcessResult r = Run({"a.bmp", name}, TAVIMORE_PROGRAM, 2000);
        EXPECT_EQ(r.exitCode, 1) << name;
        EXPECT_NE(r.err.find(IsJpegName(name) ? "jpeg save error: internal error\n" : "png save error: internal error\n"),
                  std::string::npos) << r.err;
        EXPECT_EQ(ReadFileBytes(dir / name), (Bytes{1, 2, 3})) << name;
    }
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"a.bmp", "keep.jpg", "keep.png"}));
}

// Every file of the public conformance corpus through the program.
TEST_F(Cli, ConformanceCorpus) {
    // The corpus location is fixed at build time. Without its manifest, the test is skipped.
    const std::string corpus = TAVIMORE_CONFORMANCE_DIR;
    std::ifstream manifest(corpus + "/MANIFEST.tsv");
    if (!manifest) GTEST_SKIP() << "no conformance corpus at " << corpus;
    std::string line;
    // The first manifest line is a header and is dropped.
    std::getline(manifest, line);
    int rows = 0;
    while (std::getline(manifest, line)) {
        std::istringstream fields(line);
        std::string path, kind, expected, bits, gray;
        std::getline(fields, path, '\t');
        std::getline(fields, kind, '\t');
        std::getline(fields, expected, '\t');
        std::getline(fields, bits, '\t');
        std::getline(fields, gray, '\t');
        ++rows;
        const ProcessResult r = Run({"-z100", corpus + "/" + path, "out.bmp"});
        // An "either" row accepts both outcomes: a failed run is held to the failure rules, and
        // any other run to the success rules.
        if (expected == "fail" || (expected == "either" && r.exitCode == 1)) {
            EXPECT_EQ(r.exitCode, 1) << path;
            // 28 is the length of "Error : cannot load srcfile\n". The size guard keeps substr in
            // range.
            EXPECT_TRUE(r.err.size() >= 28 && r.err.substr(r.err.size() - 28) == "Error : cannot load srcfile\n")
                << path << ": " << r.err;
            EXPECT_FALSE(FileExists(dir / "out.bmp")) << path;
            continue;
        }
        ASSERT_EQ(r.exitCode, 0) << path << ": " << r.err;
        DibPtr out;
        bool outGray = false;
        ASSERT_TRUE(LoadBmpFile((dir / "out.bmp").c_str(), out, outGray)) << path;
        // At 100 % only depth matters: an 8-bit gray bitmap when the manifest says gray, otherwise
        // 24-bit color.
        EXPECT_EQ(outGray, gray == "true") << path;
        EXPECT_EQ(out->layout.bitsPerPixel, gray == "true" ? 8u : 24u) << path;
        // Removing out.bmp keeps the next failing row's FileExists check meaningful.
        std::remove((dir / "out.bmp").c_str());
    }
    // Makes sure the manifest did not parse to almost nothing.
    EXPECT_GT(rows, 200);
}

TEST_F(Cli, ClipboardRoundTrip) {
    // Put and take back to back, as any clipboard may be changed by others.
    MakeSource("a.bmp", 7, 5);
    MakeSource("g.bmp", 6, 4, true);
    // Putting a picture on the clipboard and taking it back at the same size gives the source
    // file's exact bytes.
    ASSERT_EQ(Run({"a.bmp", "-co"}).err, "a.bmp(7x5) -> Clipboard(7x5)\nComplete.\n");
    ASSERT_EQ(Run({"-ci", "back.bmp"}).err, "Clipboard(7x5) -> back.bmp(7x5)\nComplete.\n");
    EXPECT_EQ(ReadFileBytes(dir / "back.bmp"), ReadFileBytes(dir / "a.bmp"));
    // 7 x 5 at 150 % is 10.5 x 7.5, written as 11 x 8.
    ASSERT_EQ(Run({"-z150", "-ci", "-co"}).err, "Clipboard(7x5) -> Clipboard(11x8)\nComplete.\n");
    ASSERT_EQ(Run({"-ci", "big.png"}).exitCode, 0);
    EXPECT_EQ(DecodePng(dir / "big.png").width, 11);
    ASSERT_EQ(Run({"-d32", "g.bmp", "-co"}).exitCode, 0);
    ASSERT_EQ(Run({"-ci", "g.png"}).exitCode, 0);
    EXPECT_EQ(DecodePng(dir / "g.png").colorType, 0) << "gray stays gray through the clipboard";
    // A 16-bit clipboard picture comes back as 24 bits, the default depth when -d is not given.
    ASSERT_EQ(Run({"-d16", "a.bmp", "-co"}, TAVIMORE_SILENT_PROGRAM).exitCode, 0);
    ASSERT_EQ(Run({"-ci", "sixteen.bmp"}).exitCode, 0);
    DibPtr sixteen = Load("sixteen.bmp");
    EXPECT_EQ(sixteen->layout.bitsPerPixel, 24u);
}

// The clipboard store as these runs see it.
class ClipboardCli : public Cli {
protected:
    // The store is the tavimore-clipboard directory inside this test's runtime directory, which
    // SetUp exports as XDG_RUNTIME_DIR.
    std::string Store() const { return runtime / "tavimore-clipboard"; }
    // The stored picture is the file format-8 inside the store.
    std::string Block() const { return Store() + "/format-8"; }
};

TEST_F(ClipboardCli, RoundTripsThroughTheClipboard) {
    MakeSource("a.bmp", 4, 3);
    MakeSource("g.bmp", 5, 3, true);

    // Every test starts with an empty store, because each gets a new runtime directory.
    ProcessResult r = Run({"-ci", "out.bmp"});
    EXPECT_EQ(r.err, "Error : cannot get clipboard\n") << "empty store";

    // -co takes the destination slot, so b.bmp is never written.
    r = Run({"a.bmp", "b.bmp", "-co"});  // the clipboard replaces b.bmp
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "a.bmp(4x3) -> Clipboard(4x3)\nComplete.\n");
    EXPECT_FALSE(FileExists(dir / "b.bmp"));
    // 4 pixels x 3 bytes give 12-byte rows, already a multiple of 4, so 3 rows take 36 bytes after
    // the 40-byte header. No file header is stored.
    EXPECT_EQ(ReadFileBytes(Block()).size(), 40u + 12 * 3) << "24-bit rows of 12 bytes";

    r = Run({"-CI", "out.bmp"});
    EXPECT_EQ(r.err, "Clipboard(4x3) -> out.bmp(4x3)\nComplete.\n");
    EXPECT_EQ(ReadFileBytes(dir / "out.bmp"), ReadFileBytes(dir / "a.bmp")) << "a copy at the same size";

    // Clipboard to clipboard, 150 %, then out again.
    r = Run({"-z150", "-ci", "-co"});
    EXPECT_EQ(r.err, "Clipboard(4x3) -> Clipboard(6x5)\nComplete.\n");
    EXPECT_EQ(Run({"-ci", "big.bmp"}).exitCode, 0);
    EXPECT_EQ(Load("big.bmp")->header.biWidth, 6);

    // Gray stays gray through the clipboard, whatever the depth.
    EXPECT_EQ(Run({"-d32", "g.bmp", "-co"}).exitCode, 0);
    EXPECT_EQ(ReadFileBytes(Block()).size(), 1088u);
    EXPECT_EQ(Run({"-ci", "g.png"}).exitCode, 0);
    EXPECT_EQ(DecodePng(dir / "g.png").colorType, 0);

    // -d16 puts a 16-bit bitmap on the clipboard.
    EXPECT_EQ(Run({"-d16", "a.bmp", "-co"}).exitCode, 0);
    // Byte 14 of the stored block is the bit-count field of a BITMAPINFOHEADER.
    EXPECT_EQ(Get16(ReadFileBytes(Block()), 14), 16u);

    // The silent program shares the store and prints nothing.
    r = Run({"-ci", "-z50", "s.bmp"}, TAVIMORE_SILENT_PROGRAM);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err + r.out, "");
    EXPECT_TRUE(FileExists(dir / "s.bmp"));
}

// An exclusive, non-blocking flock on the store's lock file stands in for another holder. While it
// is held, -ci fails, and -co prints its size line and then fails, in both programs and without
// waiting.
TEST_F(ClipboardCli, HeldByAnotherProcessFailsAtOnce) {
    MakeSource("a.bmp", 4, 3);
    ASSERT_EQ(Run({"a.bmp", "-co"}).exitCode, 0);
    const Bytes stored = ReadFileBytes(Block());

    // This process holds the clipboard open, as another program would.
    const int lock = open((Store() + "/lock").c_str(), O_RDWR);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(Run({"-ci", "out.bmp"}).err, "Error : cannot get clipboard\n");
    EXPECT_EQ(Run({"-z50", "a.bmp", "-co"}).err, "a.bmp(4x3) -> Clipboard(2x2)\nError : cannot set clipboard\n");
    EXPECT_EQ(Run({"-z50", "a.bmp", "-co"}, TAVIMORE_SILENT_PROGRAM).exitCode, 1);
    // The failed puts left the stored block byte for byte as it was.
    EXPECT_EQ(ReadFileBytes(Block()), stored);
    close(lock);

    // Closing the descriptor releases the flock, so the store is usable again.
    EXPECT_EQ(Run({"-ci", "out.bmp"}).exitCode, 0) << "free again once released";
}

// Each case sets up the store path in a way the program must refuse. Both putting and taking must
// fail, and nothing may land in the link target.
TEST_F(ClipboardCli, NobodyElsesStoreIsUsed) {
    MakeSource("a.bmp", 4, 3);
    const std::string store = Store();
    struct Case { const char* what; std::function<void()> prepare; } cases[] = {
        {"open to others", [&] { mkdir(store.c_str(), 0755); }},
        {"a symbolic link", [&] {
             mkdir((runtime / "elsewhere").c_str(), 0700);
             symlink((runtime / "elsewhere").c_str(), store.c_str());
         }},
        {"owned by another user", [&] {
             mkdir(store.c_str(), 0700);
             // Changing the owner needs privileges. Without them, the case is reported as skipped.
             if (chown(store.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "cannot change owners here";
         }},
        {"a plain file", [&] { WriteFileBytes(store, {1}); }},
    };
    for (const Case& c : cases) {
        // Both paths are cleared first, so each case starts from its own setup and not the
        // previous one's.
        std::filesystem::remove_all(runtime.path() + "/elsewhere");
        std::filesystem::remove_all(store);
        c.prepare();
        EXPECT_EQ(Run({"a.bmp", "-co"}).err, "a.bmp(4x3) -> Clipboard(4x3)\nError : cannot set clipboard\n") << c.what;
        EXPECT_EQ(Run({"-ci", "out.bmp"}).err, "Error : cannot get clipboard\n") << c.what;
        // The link target must stay empty, which shows the program did not write through the
        // symbolic link.
        EXPECT_FALSE(FileExists(runtime / "elsewhere/format-8")) << c.what;
    }
}

// Without XDG_RUNTIME_DIR, the store moves to TMPDIR as tavimore-clipboard- followed by the
// effective user id. It must be a real directory, checked with lstat (which does not follow
// links), with mode 0700.
TEST_F(ClipboardCli, WithoutARuntimeDirectoryTheStoreIsPrivateInTmp) {
    MakeSource("a.bmp", 4, 3);
    TempDir tmp;
    // TMPDIR points into this test's folder only while the test runs, so
    // later tests of the same process still make their folders.
    struct RestoreTmpdir {
        // saved stays empty when TMPDIR was unset, so the destructor unsets it again rather than
        // setting an empty value.
        std::optional<std::string> saved;
        ~RestoreTmpdir() { saved ? setenv("TMPDIR", saved->c_str(), 1) : unsetenv("TMPDIR"); }
    } restore;
    if (const char* previous = getenv("TMPDIR")) restore.saved = previous;
    // XDG_RUNTIME_DIR needs no restoring, because SetUp sets it again for each Cli test.
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", tmp.path().c_str(), 1);
    ASSERT_EQ(Run({"a.bmp", "-co"}).exitCode, 0);
    const std::string store = tmp / ("tavimore-clipboard-" + std::to_string(geteuid()));
    struct stat info;
    ASSERT_EQ(lstat(store.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The second run finds the store in the same place and reads the picture back.
    EXPECT_EQ(Run({"-ci", "out.bmp"}).exitCode, 0);
}

}  // namespace
