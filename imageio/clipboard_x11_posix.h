#pragma once

#include "imageio/clipboard_platform.h"

// The desktop clipboard: the X11 CLIPBOARD selection, shared with every
// other program of the desktop. The clipboard functions of the platform
// (clipboard_platform_posix.cpp) hand their work to these when an X display
// is reachable, and use the per-user store otherwise.
//
// Reading asks the selection's owner for TARGETS and takes the best picture
// offered (image/bmp or its aliases, else image/png, else image/jpeg),
// decoded by the same readers as files into a CF_DIB block. Writing makes a
// small owner process that offers TARGETS, TIMESTAMP, MULTIPLE, image/bmp
// and image/png (the bytes of a .bmp and a .png file of the picture), hands
// the picture to a clipboard manager when the desktop runs one, and ends
// when another program takes the clipboard. Every wait for another program is
// bounded by kDesktopAnswerSeconds.

constexpr int kDesktopAnswerSeconds = 5;

// True when DISPLAY is set and a connection to it succeeds; decided once
// per process.
bool UseDesktopClipboard();

BOOL DesktopIsClipboardFormatAvailable(UINT format);
BOOL DesktopOpenClipboard(HWND owner);
BOOL DesktopCloseClipboard();
BOOL DesktopEmptyClipboard();
HANDLE DesktopGetClipboardData(UINT format);
HANDLE DesktopSetClipboardData(UINT format, HANDLE block);
