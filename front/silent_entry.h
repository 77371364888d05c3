#pragma once

// Entry point of the windowless program. Its four arguments are ignored: the
// run takes the argument count and vector that the start-up code split from
// the process command line (StartupArgumentCount, StartupArguments).
int WinMain(void* instance, void* previousInstance, char* commandLine, int showState);

int StartupArgumentCount();
char** StartupArguments();
