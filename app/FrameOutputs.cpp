#include "app/FrameOutputs.h"

#include <malloc.h>

#include <cstdio>

#include "app/App.h"
#include "app/Options.h"
#include "base/Diagnostics.h"
#include "win32/Window.h"

namespace {

void CloseWindow() { PostMessageA(g_window, WM_CLOSE, 0, 0); }

bool WriteFrame(FrameOutputs* outputs, const PictureView& frame, int frameNumber)
{
    bool written = true;
    if (!outputs->directory.empty()) {
        char name[32];
        std::snprintf(name, sizeof name, "frame-%05d.png", frameNumber);
        written = WritePng(frame, outputs->directory + "/" + name, outputs->framesCompression);
    }
    if (written && !outputs->animationPath.empty()) {
        if (frameNumber == 1) written = outputs->animation.Open(outputs->animationPath, outputs->animationCompression);
        written = written && outputs->animation.AddFrame(frame, outputs->frameMs);
    }
    return written;
}

// --output's picture: the last frame encoded at the device's release, or else the
// window layer's last presented frame.
bool WriteLastFrame(FrameOutputs* outputs, const std::string& path)
{
    if (outputs->lastEncoded) {
        if (!outputs->lastProblem.empty()) {
            ReportPngProblem(path, outputs->lastProblem);
            return false;
        }
        return WritePngBytes(outputs->lastPng, path);
    }
    const PictureView last = WindowLastPresentedFrame();
    if (last.bits == nullptr) {
        GlobalDiagnostics().Report("no frame", Format("no frame was presented; %s not written", path.c_str()));
        return false;
    }
    return WritePng(last, path, outputs->lastCompression);
}

}  // namespace

void OnFramePresented(const PictureView& frame, int frameNumber, void* context)
{
    auto* outputs = static_cast<FrameOutputs*>(context);
    if (outputs->lastFrame > 0 && frameNumber >= outputs->lastFrame) outputs->lastPresented = true;
    if (outputs->failed) return;
    if (!WriteFrame(outputs, frame, frameNumber)) {
        outputs->failed = true;
        CloseWindow();
        return;
    }
    if (!outputs->wholeCycle) return;
    if (g_program.view->CycleEnds(frameNumber, outputs->frameMs)) {
        CloseWindow();
    } else if (frameNumber >= MAX_CYCLE_FRAMES) {
        GlobalDiagnostics().Report("cycle cut", Format("the keyframer's cycle is longer than %d frames; the animation "
                                                       "holds the first %d (--frames gives another count)",
                                                       MAX_CYCLE_FRAMES, MAX_CYCLE_FRAMES));
        CloseWindow();
    }
}

// The blocks the scene's release freed go back to the system first, so that the
// encoder's own (of the order of the frame's size) are no addition to the run's
// peak. That takes time with the bytes given back (some 4 ms for the 40 MB of a
// million-face model, whose peak the encoder hardly adds to): done only while they
// are within a few frames' size.
void EncodeLastFrame(const PictureView& frame, FrameOutputs* outputs)
{
    if (!outputs->lastPresented) return;
    if (mallinfo2().fordblks <= 4 * size_t(frame.pitch) * frame.height) malloc_trim(0);
    outputs->lastEncoded = true;
    outputs->lastProblem.clear();
    EncodePng(frame, &outputs->lastPng, &outputs->lastProblem, outputs->lastCompression);
}

int FinishFrameOutputs(FrameOutputs* outputs, const std::string& outputPath, int status)
{
    if (status != 0) return status;
    if (!outputs->animationPath.empty() && !outputs->animation.Finish()) return 1;
    if (!outputPath.empty() && !WriteLastFrame(outputs, outputPath)) return 1;
    return 0;
}
