/*
 * Loads files of the public conformance corpus and checks each result against what the corpus
 * manifest says. ReadManifest turns the tab-separated MANIFEST.tsv into rows, and both tests skip
 * when that gives none. The first test holds every row to its expected outcome, and reads every
 * pixel of each file that loads. The second test covers the bitmap rows marked "either": each must
 * appear in kEitherBitmaps. Each table entry is then loaded and held to its listed outcome and bit
 * depth, and to the pixels of its twin when it names one.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "imageio/image_file.h"
#include "tests/support.h"

// Reads every file of the public conformance corpus that this build has a
// reader for and checks the outcome its manifest gives.

namespace {

// One manifest line, kept as text. A bits or gray field of "-" means the manifest sets no
// expectation for that value.
struct Row {
    std::string path, kind, expected, bits, gray;
};

// A missing or unreadable manifest makes the first getline fail, so the result is empty and
// callers take that as "no corpus". A line with fewer than five fields leaves the missing ones as
// empty strings.
std::vector<Row> ReadManifest(const std::string& dir) {
    std::ifstream in(dir + "/MANIFEST.tsv");
    std::vector<Row> rows;
    std::string line;
    std::getline(in, line);  // column names
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Row r;
        std::getline(fields, r.path, '\t');
        std::getline(fields, r.kind, '\t');
        std::getline(fields, r.expected, '\t');
        std::getline(fields, r.bits, '\t');
        std::getline(fields, r.gray, '\t');
        rows.push_back(r);
    }
    return rows;
}

// "fail" rows must be refused with no bitmap left behind. "load" rows must load. Any other value,
// such as "either", is checked further only if the file happens to load.
TEST(Conformance, FilesLoadOrFailAsExpected) {
    const std::string dir = TAVIMORE_CONFORMANCE_DIR;
    const std::vector<Row> rows = ReadManifest(dir);
    if (rows.empty()) GTEST_SKIP() << "no conformance corpus at " << dir;
    int checked = 0;
    for (const Row& row : rows) {
        DibPtr bitmap;
        bool gray = false;
        const bool loaded = LoadImageFile((dir + "/" + row.path).c_str(), bitmap, gray);
        ++checked;
        if (row.expected == "fail") {
            EXPECT_FALSE(loaded) << row.path;
            EXPECT_EQ(bitmap, nullptr) << row.path;
            continue;
        }
        if (row.expected == "load") {
            EXPECT_TRUE(loaded) << row.path;
        }
        // A file that did not load has no bitmap to inspect; for a "load" row the failure is
        // already reported above.
        if (!loaded) continue;
        if (row.bits != "-") {
            EXPECT_EQ(std::to_string(bitmap->layout.bitsPerPixel), row.bits) << row.path;
        }
        if (row.gray != "-") {
            EXPECT_EQ(gray ? "true" : "false", row.gray) << row.path;
        }
        // Every pixel of a loaded file can be read.
        int width = 0, height = 0;
        // ASSERT inside the loop ends the whole test at the first bad file, not just this row.
        ASSERT_TRUE(GetBitmapSize(*bitmap, width, height));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) ASSERT_NE(GetDibPixel(*bitmap, x, y), kOutsideColor);
    }
    // checked counts every manifest row, so this catches a manifest cut short rather than a corpus
    // that loads badly.
    EXPECT_GT(checked, 50);
}

// The bitmap files whose outcome the manifest leaves open ("either"), as
// this reader takes them: read as a plain twin of the same picture reads
// (same size, every pixel the same color), read with no twin, or refused.
// pal8offs, whose pixels lie behind a gap, is held to its twin too.
struct Either {
    // Corpus-relative path, matched exactly against the manifest's path column.
    const char* path;
    bool loads;
    // Expected bitsPerPixel of the loaded bitmap; unused when loads is false.
    int bits;
    // Corpus path of a file that must give the same size and pixels, or nullptr for no comparison.
    const char* twin;
};
constexpr Either kEitherBitmaps[] = {
    {"bmp/g/pal4rle.bmp", true, 4, "bmp/g/pal4.bmp"},
    {"bmp/g/pal8rle.bmp", true, 8, "bmp/g/pal8.bmp"},
    {"bmp/g/pal8os2.bmp", true, 8, "bmp/g/pal8.bmp"},
    {"bmp/g/pal8topdown.bmp", true, 8, "bmp/g/pal8.bmp"},
    {"bmp/q/pal8os2v2-16.bmp", true, 8, "bmp/g/pal8.bmp"},
    {"bmp/q/pal8oversizepal.bmp", true, 8, "bmp/g/pal8.bmp"},
    {"bmp/b/badpalettesize.bmp", true, 8, "bmp/g/pal8.bmp"},
    {"bmp/q/pal8offs.bmp", true, 8, "bmp/g/pal8.bmp"},
    {"bmp/q/rgb24largepal.bmp", true, 24, "bmp/g/rgb24.bmp"},
    {"bmp/q/rgb32-xbgr.bmp", true, 32, "bmp/g/rgb24.bmp"},
    {"bmp/q/rgb32h52.bmp", true, 32, "bmp/g/rgb24.bmp"},
    {"bmp/q/rgba32h56.bmp", true, 32, nullptr},
    {"bmp/q/rgba32-1.bmp", true, 32, "bmp/q/rgba32h56.bmp"},
    {"bmp/q/rgba32abf.bmp", true, 32, "bmp/q/rgba32h56.bmp"},
    {"bmp/q/rgba16-4444.bmp", true, 16, nullptr},
    {"bmp/b/badrle.bmp", true, 8, nullptr},
    {"bmp/q/pal1huffmsb.bmp", false, 0, nullptr},
};

// Two passes. The first checks that this table covers every "either" bitmap in the manifest. The
// second loads each table entry whether or not the manifest lists it.
TEST(Conformance, BitmapsTheManifestLeavesOpen) {
    const std::string dir = TAVIMORE_CONFORMANCE_DIR;
    const std::vector<Row> rows = ReadManifest(dir);
    if (rows.empty()) GTEST_SKIP() << "no conformance corpus at " << dir;
    for (const Row& row : rows) {
        // rfind with position 0 only matches at the start, so this keeps rows whose path begins
        // with "bmp/".
        if (row.expected != "either" || row.path.rfind("bmp/", 0) != 0) continue;
        bool listed = false;
        for (const Either& e : kEitherBitmaps) listed = listed || row.path == e.path;
        EXPECT_TRUE(listed) << row.path << " has no outcome here";
    }
    for (const Either& e : kEitherBitmaps) {
        DibPtr bitmap;
        // Starting at true means the later EXPECT_FALSE proves the loader cleared the flag rather
        // than left it alone.
        bool gray = true;
        const bool loaded = LoadImageFile((dir + "/" + e.path).c_str(), bitmap, gray);
        ASSERT_EQ(loaded, e.loads) << e.path;
        if (!loaded) continue;
        EXPECT_EQ(bitmap->layout.bitsPerPixel, static_cast<uint32_t>(e.bits)) << e.path;
        EXPECT_FALSE(gray) << e.path;
        int width = 0, height = 0;
        ASSERT_TRUE(GetBitmapSize(*bitmap, width, height)) << e.path;
        if (!e.twin) continue;
        DibPtr twin;
        // The twin reuses gray; its value is not checked again.
        ASSERT_TRUE(LoadImageFile((dir + "/" + e.twin).c_str(), twin, gray)) << e.twin;
        int twinWidth = 0, twinHeight = 0;
        ASSERT_TRUE(GetBitmapSize(*twin, twinWidth, twinHeight));
        ASSERT_EQ(width, twinWidth) << e.path;
        ASSERT_EQ(height, twinHeight) << e.path;
        // Counts mismatches instead of stopping at the first, so one message reports how far the
        // two pictures differ.
        int differing = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) differing += GetDibPixel(*bitmap, x, y) != GetDibPixel(*twin, x, y);
        EXPECT_EQ(differing, 0) << e.path << " and " << e.twin;
    }
}

}  // namespace
