#include "front/command_line.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <new>
#include <string>

#include "front/print_message.h"
#include "imageio/clipboard.h"
#include "imageio/image_file.h"
#include "raster/scale.h"

namespace {

// A failure of the run, carrying the message that the driver prints.
struct RunError {
    const char* message;
};

// Source or destination: empty, a file name, or the clipboard. The
// clipboard is a state of its own, never a name, so a file called
// "Clipboard" stays a file.
struct NameSlot {
    enum class Kind { kEmpty, kFile, kClipboard };
    Kind kind = Kind::kEmpty;
    std::string file;

    bool IsEmpty() const { return kind == Kind::kEmpty; }
    bool IsClipboard() const { return kind == Kind::kClipboard; }
    const char* Printable() const { return IsClipboard() ? "Clipboard" : file.c_str(); }
};

struct Settings {
    NameSlot source;
    NameSlot destination;
    int width = -1;
    int height = -1;
    double zoom = -1.0;
    int depth = 24;
    int quality = 75;
    bool help = false;
};

int LowerCase(char c) { return std::tolower(static_cast<unsigned char>(c)); }

// Reads an integer as atoi does (white space, sign, digits up to the first
// other character, 0 without digits), saturating at the int range instead
// of overflowing, so that a huge value is out of range rather than wrapped.
int ReadInteger(const char* text) {
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    return static_cast<int>(value);
}

// A copy of a positional argument with one enclosing pair of equal quote
// marks removed; a lone quote mark stays the one-character name.
std::string CopyWithoutQuotes(const char* text) {
    std::string copy(text);
    const size_t n = copy.size();
    if (n >= 2 && copy[0] == copy[n - 1] && (copy[0] == '"' || copy[0] == '\'')) {
        return copy.substr(1, n - 2);
    }
    return copy;
}

void ReadOption(const char* argument, Settings& s) {
    const int option = LowerCase(argument[1]);
    if (option == '\0') return;  // a lone "-"
    const char* value = argument + 2;
    switch (option) {
    case 'h':
    case '?':
        s.help = true;
        break;
    case 'z':
        s.zoom = std::strtod(value, nullptr);
        if (!(s.zoom >= 1.0 && s.zoom <= 10000.0)) throw RunError{"bad zoom rate"};
        break;
    case 'x':
        s.width = ReadInteger(value);
        if (s.width < 1 || s.width > 10000) throw RunError{"bad dst width"};
        break;
    case 'y':
        s.height = ReadInteger(value);
        if (s.height < 1 || s.height > 10000) throw RunError{"bad dst height"};
        break;
    case 'd':
        s.depth = ReadInteger(value);
        if (s.depth != 16 && s.depth != 24 && s.depth != 32) throw RunError{"bad dst depth"};
        break;
    case 'q':
        s.quality = ReadInteger(value);
        if (s.quality < 0 || s.quality > 100) throw RunError{"bad dst quality"};
        break;
    case 'c': {
        const int which = LowerCase(value[0]);
        if (which == 'i') s.source = NameSlot{NameSlot::Kind::kClipboard, {}};
        if (which == 'o') s.destination = NameSlot{NameSlot::Kind::kClipboard, {}};
        break;
    }
    default:
        break;
    }
}

void ReadPositional(const char* argument, Settings& s) {
    if (!s.source.IsEmpty() && !s.destination.IsEmpty()) return;
    NameSlot& slot = s.source.IsEmpty() ? s.source : s.destination;
    slot = NameSlot{NameSlot::Kind::kFile, CopyWithoutQuotes(argument)};
}

// One dimension at a zoom rate: (size x rate) x 0.01 + 0.5 cut toward zero,
// at least 1. Sizes beyond the int range saturate; no bitmap that large can
// be made, which the creation then reports.
int ZoomedSize(int size, double rate) {
    const double scaled = (size * rate) * 0.01 + 0.5;
    if (scaled >= static_cast<double>(INT_MAX)) return INT_MAX;
    const int result = static_cast<int>(scaled);
    return result < 1 ? 1 : result;
}

DibPtr CreateBitmapOrFail(int width, int height, int depth, bool gray) {
    DibPtr bitmap = CreateTargetBitmap(width, height, depth, gray);
    if (!bitmap) throw RunError{"cannot create bitmap"};
    return bitmap;
}

int Run(int argc, const char* const* argv) {
    Settings s;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-') {
            ReadOption(argv[i], s);
        } else {
            ReadPositional(argv[i], s);
        }
    }

    if (s.source.IsEmpty() || s.destination.IsEmpty() || s.help) {
        PrintMessage(
            "Usage:\n\tTavimore [option] <srcfile> <dstfile>\n\nSupportFile:\n\twindows bitmap / "
            "jpeg / png\n\nOption:\n\t-h/-?\tshow help(this message)\n\t-zN\tzoom "
            "rate(N%%)\n\t-xN\tdst width(N dot)\n\t-yN\tdst height(N dot)\n\t-dN\tdst bitmap "
            "depth(N = 16/24/32, default = 24)\n\t-qN\tdst jpeg quality(N = 0-100, default = "
            "75)\n\t-ci\tinput from clipboard\n\t-co\toutput to "
            "clipboard\n\nExample:\n\tTavimore -z50 src.bmp dst.bmp\n\tTavimore -x64 -y40 src.jpg "
            "dst.jpg\n\tTavimore -z25 -ci dst.png\n\tTavimore -z150 -ci -co\n");
        return 0;
    }

    // JPEG and PNG files hold 24-bit color (or gray) whatever -d says.
    if (!s.destination.IsClipboard() &&
        (IsJpegName(s.destination.file.c_str()) || IsPngName(s.destination.file.c_str()))) {
        s.depth = 24;
    }

    HWND clipboardWindow = nullptr;  // made by the first clipboard operation that needs it
    DibPtr source;
    bool gray = false;
    if (s.source.IsClipboard()) {
        if (!GetClipboardBitmap(clipboardWindow, source, gray)) throw RunError{"cannot get clipboard"};
    } else if (!LoadImageFile(s.source.file.c_str(), source, gray)) {
        throw RunError{"cannot load srcfile"};
    }
    int sw = 0, sh = 0;
    if (!GetBitmapSize(*source, sw, sh)) throw RunError{"internal error"};

    int dw = s.width, dh = s.height;
    if (s.zoom > 0.0) {
        dw = ZoomedSize(sw, s.zoom);
        dh = ZoomedSize(sh, s.zoom);
    }
    if (dw == -1) dw = sw;
    if (dh == -1) dh = sh;

    PrintMessage("%s(%dx%d) -> %s(%dx%d)\n", s.source.Printable(), sw, sh,
                 s.destination.Printable(), dw, dh);

    // One dimension grows while the other shrinks: shrink that one first.
    if ((dw > sw && dh < sh) || (dw < sw && dh > sh)) {
        DibPtr intermediate =
            CreateBitmapOrFail(dw < sw ? dw : sw, dh < sh ? dh : sh, s.depth, gray);
        if (!ReduceBitmap(*intermediate, *source)) throw RunError{"cannot reduce"};
        source = std::move(intermediate);
        GetBitmapSize(*source, sw, sh);
    }
    DibPtr destination = CreateBitmapOrFail(dw, dh, s.depth, gray);
    if (dw < sw && dh < sh) {
        if (!ReduceBitmap(*destination, *source)) throw RunError{"cannot reduce"};
    } else if (!ExpandBitmap(*destination, *source)) {
        throw RunError{"cannot expand"};
    }

    if (s.destination.IsClipboard()) {
        if (!SetClipboardBitmap(clipboardWindow, *destination)) throw RunError{"cannot set clipboard"};
    } else if (!SaveImageFile(s.destination.file.c_str(), *destination, gray, s.quality)) {
        throw RunError{"cannot save dstfile"};
    }
    PrintMessage("Complete.\n");
    return 0;
}

}  // namespace

int RunCommandLine(int argc, const char* const* argv) {
    try {
        return Run(argc, argv);
    } catch (const RunError& error) {
        PrintMessage("Error : %s\n", error.message);
    } catch (const std::bad_alloc&) {
        PrintMessage("Error : %s\n", "internal error");
    }
    return 1;
}
