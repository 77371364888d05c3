#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "imageio/image_file.h"
#include "tests/support.h"

// Reads every file of the public conformance corpus that this build has a
// reader for and checks the outcome its manifest gives.

namespace {

struct Row {
    std::string path, kind, expected, bits, gray;
};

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
        if (!loaded) continue;
        EXPECT_EQ(std::to_string(bitmap->layout.bitsPerPixel), row.bits) << row.path;
        EXPECT_EQ(gray ? "true" : "false", row.gray) << row.path;
        // Every pixel of a loaded file can be read.
        int width = 0, height = 0;
        ASSERT_TRUE(GetBitmapSize(*bitmap, width, height));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) ASSERT_NE(GetDibPixel(*bitmap, x, y), kOutsideColor);
    }
    EXPECT_GT(checked, 50);
}

}  // namespace
