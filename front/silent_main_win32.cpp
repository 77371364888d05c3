#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "front/command_line.h"

// The windowless program: its four arguments are ignored; the run takes the
// argument count and vector the C runtime split from the command line. It
// has no console, and nothing it or a library prints reaches any.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    std::freopen("NUL", "w", stdout);
    std::freopen("NUL", "w", stderr);
    return RunCommandLine(__argc, __argv);
}
