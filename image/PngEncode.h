// PNG output of finished pictures: one frame, or every frame of a run as one
// animated PNG. Files are written whole or not at all.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/Picture.h"

// How the encoder trades time for a file's size; the pixels are the same.
enum class PngCompression {
    Fast,   // a few milliseconds a frame: frame sequences
    Small,  // about 0.7 times the bytes for 2 to 5 times the time: files that are kept
};

// Writes the frame as an RGB PNG (RGBA for a frame with alpha); false (and a
// diagnostic) when the file cannot be written.
bool WritePng(const PictureView& frame, const std::string& path, PngCompression compression = PngCompression::Fast);
// WritePng in two steps, for a frame whose memory is gone by the time the file is
// written: the file's bytes (false with why, as WritePng would report it, when the
// frame cannot be encoded), then the file (false and a diagnostic on failure).
bool EncodePng(const PictureView& frame, std::vector<uint8_t>* bytes, std::string* why,
               PngCompression compression = PngCompression::Fast);
bool WritePngBytes(const std::vector<uint8_t>& bytes, const std::string& path);
// The diagnostic WritePng gives for a frame that cannot be encoded.
void ReportPngProblem(const std::string& path, const std::string& why);

// An animated PNG (APNG) written frame by frame: the first frame is the default
// image, the one a plain PNG decoder shows; each later one holds only the
// rectangle that changed since the frame before it, drawn over it. It plays in a
// loop for ever. Every frame has the first one's size and format. After the first
// failure (one diagnostic) every call returns false and nothing is left on disk.
class ApngWriter {
public:
    ApngWriter();
    ~ApngWriter();  // without Finish, nothing is written
    ApngWriter(const ApngWriter&) = delete;
    ApngWriter& operator=(const ApngWriter&) = delete;

    bool Open(const std::string& path, PngCompression compression = PngCompression::Fast);
    // Adds a frame shown for delayMs milliseconds.
    bool AddFrame(const PictureView& frame, uint32_t delayMs);
    // Writes the frame count and the end and puts the file in place.
    bool Finish();
    uint32_t Frames() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};
