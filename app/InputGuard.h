// Outputs never go over an input: a picture, frame or animation whose path is the
// model file or a texture the run reads (the same file by device and inode, through
// any link) is refused before anything is written.
#pragma once
#include <string>
#include <vector>

#include "model/Model3DS.h"

// One file the run writes (or a folder it writes frames into), and the option that names it.
struct OutputTarget {
    std::string option;  // "--output", "--animation", "--output-dir", ...
    std::string path;
    bool frameFolder = false;  // path is a folder of frame-NNNNN.png files
};

// One file the run reads, and what it is to the run.
struct InputFile {
    std::string role;  // "the model", "the texture"
    std::string path;
};

// The model file and every texture and opacity map its materials name, as the
// program looks them up.
std::vector<InputFile> ModelInputs(const Model3DS& model, const std::string& modelPath);
// The one line saying which output is which input; "" when none is.
std::string OutputOverInput(const std::vector<OutputTarget>& outputs, const std::vector<InputFile>& inputs);
