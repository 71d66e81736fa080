// The program's runs once the command line is read: the summary, or the window
// (a real one, or headless) with its outputs.
#pragma once
#include "app/Options.h"

// --info / --json: the summary of the model. Returns the exit status.
int RunSummary(const Options& options);
// The model in a window, or headless when asked or when no display opens. Returns
// the exit status.
int RunWindow(const Options& options);
