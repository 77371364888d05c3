#include "front/print_message.h"

// The windowless program reports through its exit code alone.
void PrintMessage(const char*, ...) {}
