// A read-only view of a finished picture: what Present hands to the window layer
// and what the PNG writer takes.
#pragma once
#include <cstdint>

struct PictureView {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pitch = 0;         // bytes per row
    uint32_t bitsPerPixel = 0;  // 32: X8R8G8B8 words; 16: R5G6B5 words
    const uint8_t* bits = nullptr;
    bool alpha = false;  // 32-bit words whose top byte is the pixel's alpha (A8R8G8B8)
};

// Colour of pixel (x, y) as 0x00RRGGBB, expanding 16-bit pixels by bit replication.
uint32_t PicturePixel(const PictureView& frame, uint32_t x, uint32_t y);
