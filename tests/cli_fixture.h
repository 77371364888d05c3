#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include "imageio/bmp_file.h"
#include "tests/support.h"

// The programs run as a user runs them, in a fresh directory each, with a
// clipboard store of their own.
//
// TAVIMORE_EXE and TAVIMORE_SILENT_EXE in the environment replace the
// programs under test (script/test-windows points them at the Windows
// programs under Wine); with TAVIMORE_WINDOWS set, the "\r\n" line ends of
// Windows' standard error are read as "\n".
inline bool TestingWindowsPrograms() { return getenv("TAVIMORE_WINDOWS") != nullptr; }

inline const char* ProgramFromEnvironment(const char* variable, const char* built) {
    const char* value = getenv(variable);
    return value && *value ? value : built;
}

#define TAVIMORE_PROGRAM ProgramFromEnvironment("TAVIMORE_EXE", TAVIMORE_EXE)
#define TAVIMORE_SILENT_PROGRAM ProgramFromEnvironment("TAVIMORE_SILENT_EXE", TAVIMORE_SILENT_EXE)

class Cli : public ::testing::Test {
protected:
    TempDir dir;
    TempDir runtime;  // the clipboard store of these runs lives here

    void SetUp() override {
        setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        unsetenv("DISPLAY");  // the store, never a desktop clipboard
    }

    ProcessResult Run(const std::vector<std::string>& args, const char* program = nullptr,
                      long fileSizeLimit = -1) {
        std::vector<std::string> argv{program ? program : TAVIMORE_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        ProcessResult result = RunProcess(argv, ProcessOptions{dir.path(), fileSizeLimit});
        if (TestingWindowsPrograms()) {
            for (std::string* text : {&result.out, &result.err}) {
                for (size_t at; (at = text->find("\r\n")) != std::string::npos;) text->erase(at, 1);
            }
        }
        return result;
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
