// Where each presented frame goes: a file in the frames folder, a frame of the
// animation, and the last one, --output's picture.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/Picture.h"
#include "image/PngEncode.h"

struct FrameOutputs {
    std::string directory;      // --output-dir, or empty
    std::string animationPath;  // --animation, or empty
    ApngWriter animation;
    uint32_t frameMs = 0;     // each animation frame's delay
    bool wholeCycle = false;  // the animation ends with the view's clock cycle
    // How --output-dir's frames, the animation and --output's picture (or the
    // thumbnail) are compressed.
    PngCompression framesCompression = PngCompression::Fast;
    PngCompression animationCompression = PngCompression::Small;
    PngCompression lastCompression = PngCompression::Fast;
    bool failed = false;
    // --output of a headless run: its last frame (the one that closes the window) is
    // encoded from the device's back buffer once the scene is released, so that no
    // copy of it outlives the device and the encoder's memory takes the scene's place.
    int lastFrame = 0;  // 0: WindowLastPresentedFrame is written at the end instead
    bool lastPresented = false;
    bool lastEncoded = false;
    std::vector<uint8_t> lastPng;
    std::string lastProblem;  // why it could not be encoded
};

// The window layer's present observer (context: the FrameOutputs). The first frame
// that cannot be written ends the run: the window closes before the next frame. So
// does the frame after which the view's clock would begin its cycle anew.
void OnFramePresented(const PictureView& frame, int frameNumber, void* context);
// The last frame, still in the device's back buffer, to the PNG bytes --output writes.
void EncodeLastFrame(const PictureView& frame, FrameOutputs* outputs);
// After the run: the animation finished and --output (outputPath, or nothing when
// empty) written. Returns the run's status: status, or 1 when a write failed.
int FinishFrameOutputs(FrameOutputs* outputs, const std::string& outputPath, int status);
