/*
 * Runs the command line with the arguments kept by start-up.
 */
#include "front/command_line.h"
#include "front/silent_entry.h"

int WinMain(void*, void*, char*, int) {
    return RunCommandLine(StartupArgumentCount(), StartupArguments());
}
