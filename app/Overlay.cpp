#include "app/Overlay.h"

#include <stb_easy_font.h>

#include <algorithm>
#include <utility>

namespace {

constexpr float MARGIN = 3.0f;       // font pixels around the text
constexpr float COLUMN_GAP = 8.0f;   // font pixels between a line's two columns
constexpr float MIN_COLUMN = 40.0f;  // a second column narrower than this is given up

// stb_easy_font's vertex: position and colour; four make one axis-aligned quad.
struct FontVertex {
    float x, y, z;
    unsigned char colour[4];
};

float Width(std::string text) { return static_cast<float>(stb_easy_font_width(text.data())); }

// A line's two columns: before and after its first tab (none: all in the first).
std::pair<std::string, std::string> Columns(const std::string& line)
{
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) return {line, std::string()};
    return {line.substr(0, tab), line.substr(tab + 1)};
}

// Where the lines' second column starts (0 when no line has one).
float SecondColumn(const std::vector<std::string>& lines)
{
    float widest = 0;
    bool any = false;
    for (const std::string& line : lines) {
        if (line.find('\t') == std::string::npos) continue;
        any = true;
        widest = std::max(widest, Width(Columns(line).first));
    }
    return any ? widest + COLUMN_GAP : 0.0f;
}

// text cut into pieces of at most width font pixels, after a word where one fits
// (one character at least each).
std::vector<std::string> Cut(std::string text, float width)
{
    std::vector<std::string> pieces;
    while (Width(text) > width && text.size() > 1) {
        size_t fits = 1;
        while (fits < text.size() && Width(text.substr(0, fits + 1)) <= width) ++fits;
        const size_t space = text.rfind(' ', fits);
        const bool atWord = space != std::string::npos && space > 0;
        pieces.push_back(text.substr(0, atWord ? space : fits));
        text.erase(0, atWord ? space + 1 : fits);
    }
    pieces.push_back(text);
    return pieces;
}

// The quads of text set at (x, y) in font pixels, as rectangles placed at origin and scaled.
void Print(const std::string& text, float x, float y, float originX, float originY, float scale, uint32_t colour,
           std::vector<OverlayRect>* rects)
{
    std::string printed = text;
    // Room for 32 quads a character (the busiest glyph uses 11).
    std::vector<FontVertex> vertices(text.size() * 4 * 32 + 4);
    const int quads = stb_easy_font_print(x, y, printed.data(), nullptr, vertices.data(),
                                          static_cast<int>(vertices.size() * sizeof(FontVertex)));
    for (int q = 0; q < quads; ++q) {
        const FontVertex& first = vertices[static_cast<size_t>(q) * 4];
        const FontVertex& opposite = vertices[static_cast<size_t>(q) * 4 + 2];
        rects->push_back(OverlayRect{originX + first.x * scale, originY + first.y * scale,
                                     (opposite.x - first.x) * scale, (opposite.y - first.y) * scale, colour});
    }
}

}  // namespace

float TextWidth(const std::string& line) { return Width(line); }

float BlockWidth(const std::vector<std::string>& lines)
{
    const float second = SecondColumn(lines);
    float widest = 0;
    for (const std::string& line : lines) {
        const auto [first, rest] = Columns(line);
        widest = std::max(widest, line.find('\t') == std::string::npos ? Width(first) : second + Width(rest));
    }
    return widest + 2 * MARGIN;
}

std::vector<std::string> WrapToWidth(const std::vector<std::string>& lines, float width)
{
    const float room = width - 2 * MARGIN;
    const float second = SecondColumn(lines);
    std::vector<std::string> wrapped;
    for (const std::string& line : lines) {
        const auto [first, rest] = Columns(line);
        if (line.find('\t') != std::string::npos && room - second >= MIN_COLUMN) {
            // The second column goes on under itself.
            const std::vector<std::string> pieces = Cut(rest, room - second);
            for (size_t i = 0; i < pieces.size(); ++i) wrapped.push_back((i == 0 ? first : "") + "\t" + pieces[i]);
            continue;
        }
        const std::string plain = line.find('\t') == std::string::npos ? line : first + "  " + rest;
        for (const std::string& piece : Cut(plain, room)) wrapped.push_back(piece);
    }
    return wrapped;
}

std::vector<OverlayRect> TextBlock(const std::vector<std::string>& lines, float x, float y, float scale,
                                   uint32_t colour, float* bottom)
{
    std::vector<OverlayRect> rects;
    if (lines.empty()) {
        if (bottom != nullptr) *bottom = y;
        return rects;
    }
    std::string firsts, seconds;
    for (const std::string& line : lines) {
        const auto [first, rest] = Columns(line);
        firsts += first + "\n";
        seconds += rest + "\n";
    }
    const float height = static_cast<float>(stb_easy_font_height(firsts.data()));
    const float width = BlockWidth(lines);
    rects.push_back(OverlayRect{x, y, width * scale, (height + 2 * MARGIN) * scale, OVERLAY_BACK});
    if (bottom != nullptr) *bottom = y + (height + 2 * MARGIN) * scale;
    Print(firsts, MARGIN, MARGIN, x, y, scale, colour, &rects);
    Print(seconds, MARGIN + SecondColumn(lines), MARGIN, x, y, scale, colour, &rects);
    return rects;
}

std::vector<std::string> WrapWords(const std::string& text, size_t width)
{
    std::vector<std::string> lines(1);
    size_t start = 0;
    while (start < text.size()) {
        const size_t space = text.find(' ', start);
        const std::string word = text.substr(start, space == std::string::npos ? std::string::npos : space - start);
        if (!lines.back().empty() && lines.back().size() + 1 + word.size() > width) lines.emplace_back();
        lines.back() += (lines.back().empty() ? "" : " ") + word;
        if (space == std::string::npos) break;
        start = space + 1;
    }
    return lines;
}
