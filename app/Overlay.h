// Text drawn over the window's picture: lines set in stb_easy_font's segment font,
// as the rectangles the window layer draws. A tab in a line starts its second
// column; the second columns of a block line up.
#pragma once
#include <string>
#include <vector>

#include "win32/Window.h"

inline constexpr uint32_t OVERLAY_TEXT = 0xFFFFFFFF;     // opaque white
inline constexpr uint32_t OVERLAY_WARNING = 0xFFFFB060;  // opaque orange
inline constexpr uint32_t OVERLAY_BACK = 0xC0000000;     // three quarters opaque black

// The width of a line in font pixels (scale 1), and of a block's backdrop.
float TextWidth(const std::string& line);
float BlockWidth(const std::vector<std::string>& lines);
// The lines cut so that their block is at most width font pixels wide (a second
// column goes on under itself).
std::vector<std::string> WrapToWidth(const std::vector<std::string>& lines, float width);

// Words of text in lines of at most width characters (a longer word stands alone).
std::vector<std::string> WrapWords(const std::string& text, size_t width);

// The lines at (x, y), top left, each glyph stroke scale pixels wide, on a backdrop
// that covers them with a margin; bottom (if not null) receives the backdrop's lower
// edge. Lines are printable ASCII (others show as nothing).
std::vector<OverlayRect> TextBlock(const std::vector<std::string>& lines, float x, float y, float scale,
                                   uint32_t colour, float* bottom = nullptr);
