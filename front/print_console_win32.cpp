#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "front/print_message.h"

// A console shows text in its own code page, which cannot spell every name
// the process code page (UTF-8 under the manifest) can. Text for a console is
// therefore handed over as UTF-16; redirected, it stays bytes as they are.
void PrintMessage(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    std::vector<char> text;
    if (error != INVALID_HANDLE_VALUE && error != nullptr && GetConsoleMode(error, &mode)) {
        va_list measuring;
        va_copy(measuring, arguments);
        const int length = std::vsnprintf(nullptr, 0, format, measuring);
        va_end(measuring);
        if (length > 0) {
            text.resize(static_cast<size_t>(length) + 1);
            std::vsnprintf(text.data(), text.size(), format, arguments);
            text.pop_back();
        }
    }
    if (text.empty()) {
        std::vfprintf(stderr, format, arguments);
        va_end(arguments);
        return;
    }
    va_end(arguments);

    const int count = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(count > 0 ? static_cast<size_t>(count) : 0, L'\0');
    if (count <= 0 || MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), count) != count) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        return;
    }
    // Line ends as the C runtime writes them in text mode.
    std::wstring lines;
    lines.reserve(wide.size() + 8);
    for (const wchar_t c : wide) {
        if (c == L'\n') lines += L'\r';
        lines += c;
    }
    std::fflush(stderr);
    const wchar_t* next = lines.data();
    size_t left = lines.size();
    while (left > 0) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(left < 16384 ? left : 16384);
        if (!WriteConsoleW(error, next, chunk, &written, nullptr) || written == 0) return;
        next += written;
        left -= written;
    }
}
