// PNG output of a finished picture.
#pragma once
#include <string>

#include "base/Frame.h"

// Writes the frame as an RGB PNG; false (and a diagnostic) when the file cannot be written.
bool WritePng(const FrameView& frame, const std::string& path);
