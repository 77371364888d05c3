/*
 * Formats each message as printf does and writes it to standard error.
 */
#include <cstdarg>
#include <cstdio>

#include "front/print_message.h"

void PrintMessage(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
}
