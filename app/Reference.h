// --ref: the run's last frame compared with a reference image (image/Compare.h).
#pragma once

struct Options;

// False, with a line, when --output or --ref-diff names the reference or the model.
bool ReferenceOutputsAllowed(const Options& options);
// After a headless run whose window layer kept its last frame: prints the
// comparison on standard output and, with --ref-diff, writes the difference image.
// Returns 0 when the render is within the threshold, 1 when not or when the
// reference cannot be read or the difference image written.
int CompareWithReference(const Options& options);
