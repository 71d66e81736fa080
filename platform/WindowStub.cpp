// Temporary stand-ins until the windowing layer lands; its author deletes this file.
#include "platform/Window.h"

BOOL GetClientRect(HWND, RECT* rect)
{
    *rect = RECT{0, 0, 584, 561};
    return TRUE;
}

int GetDisplayBitsPerPixel()
{
    return 32;
}

void WindowPresent(HWND, const FrameView&) {}
