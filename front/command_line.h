#pragma once

// One whole run: reads the options and names, loads the source, scales it
// and writes the destination. Returns the exit code: 0 after a complete run
// or the usage text, 1 after an error (printed as "Error : <message>").
// The argument texts are never changed.
int RunCommandLine(int argc, const char* const* argv);
