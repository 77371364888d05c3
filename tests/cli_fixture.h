#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include "imageio/bmp_file.h"
#include "tests/support.h"

// The programs run as a user runs them, in a fresh directory each, with a
// clipboard store of their own.
class Cli : public ::testing::Test {
protected:
    TempDir dir;
    TempDir runtime;  // the clipboard store of these runs lives here

    void SetUp() override { setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1); }

    ProcessResult Run(const std::vector<std::string>& args, const char* program = TAVIMORE_EXE,
                      long fileSizeLimit = -1) {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProcess(argv, ProcessOptions{dir.path(), fileSizeLimit});
    }

    // A color picture with distinct pixels, saved as a 24-bit bitmap file.
    void MakeSource(const std::string& name, int width, int height, bool gray = false) {
        DibPtr b = MakePicture(width, height, gray, [](int x, int y) {
            return MakeColor((x * 41 + y * 7) & 0xFF, (x * 3 + y * 29) & 0xFF, (x * y + 90) & 0xFF);
        });
        ASSERT_TRUE(SaveBmpFile((dir / name).c_str(), *b));
    }

    DibPtr Load(const std::string& name) {
        DibPtr b;
        EXPECT_EQ(ParseBmpFile((dir / name).c_str(), b), kBmpParsed) << name;
        return b;
    }
};
