#pragma once

// The system's one output channel, printf-style. `tavimore` writes to the
// standard error stream; `tavimore-silent` prints nothing. Each program links
// exactly one definition.
void PrintMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
