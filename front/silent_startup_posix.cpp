#include <fcntl.h>
#include <unistd.h>

#include "front/silent_entry.h"

// Start-up of the windowless program on a platform without a windowless
// subsystem: keep the arguments for WinMain and, as a program without a
// console would, let nothing reach standard output or standard error, not
// even text that a library prints by itself.

namespace {
int g_argc = 0;
char** g_argv = nullptr;
}  // namespace

int StartupArgumentCount() { return g_argc; }
char** StartupArguments() { return g_argv; }

int main(int argc, char** argv) {
    g_argc = argc;
    g_argv = argv;
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        if (null > STDERR_FILENO) close(null);
    }
    static char emptyCommandLine[] = "";
    return WinMain(nullptr, nullptr, emptyCommandLine, 0);
}
