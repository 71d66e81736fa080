// The export's parts: the textures a model's materials draw with, and the glTF
// document of the posed scene (the rules in export/GltfExport.h).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <tiny_gltf.h>

class Model3DS;
class AuthoredPose;
class AtomicFile;

// A texture image as it goes into the export.
struct ExportImage {
    std::string fileName;  // its name beside a .gltf (letters, digits, '.', '-', '_')
    std::string mimeType;  // image/png or image/jpeg
    std::vector<uint8_t> bytes;
    std::string sourcePath;  // the file it is a copy of; "" when re-encoded
    uint64_t sourceDevice = 0, sourceInode = 0;
};

// What each material draws with: an image (index into the images, -1 for none),
// mirrored or not.
struct MaterialImage {
    int32_t image = -1;
    bool mirrored = false;
    bool opacity = false;  // the image's alpha is the opacity map's
};

struct ExportTextures {
    std::vector<ExportImage> images;
    std::vector<MaterialImage> materials;  // index for index with the model's materials
};

// Reads (and where needed re-encodes) the textures of the model's materials, found
// as the view finds them; one diagnostic for each that cannot be read.
ExportTextures PrepareTextures(const Model3DS& model, const std::string& modelPath);

struct ExportCounts {
    size_t nodes = 0, meshes = 0, materials = 0, textures = 0, channels = 0;
};

// The bytes of the document's one buffer, not gathered in memory: pieces to be
// written one after another, zeros between them (each starts on 4 bytes). The
// pieces of the meshes are made as they are written, into a few reused blocks
// (WriteExportBuffer), not all held at once.
struct ExportBuffer {
    struct Piece {
        uint64_t offset;
        const uint8_t* data;  // or, when null, bytes [at, at + size) of the object's mesh block
        size_t size;
        int32_t object = -1;
        size_t at = 0;
    };
    std::vector<Piece> pieces;  // in offset order
    uint64_t size = 0;          // the buffer's byteLength
    // What the pieces point into, besides the textures' bytes and the mesh blocks.
    std::vector<std::unique_ptr<uint8_t[]>> blocks;
    // Per object, the bytes of its mesh block, and what makes the block into memory
    // of that size (on any thread, several objects at once).
    std::vector<size_t> meshBlockSize;
    std::function<void(int32_t object, uint8_t* block)> makeMeshBlock;
};

// Appends the buffer's bytes to the file, the mesh blocks made on several threads
// ahead of the write, each into one of a few blocks used again once written.
// False with the reason (the file's own, or that memory ran out).
bool WriteExportBuffer(const ExportBuffer& buffer, AtomicFile& file, std::string* why);

// The document of the posed scene; binary: images in the buffer (a .glb), else
// named by their file names. The buffer is the document's only one, without uri,
// and its data is left empty: its bytes are in buffer (they point into textures,
// which must outlive them).
ExportCounts BuildGltfScene(const Model3DS& model, const AuthoredPose& pose, const ExportTextures& textures,
                            bool binary, tinygltf::Model* document, ExportBuffer* buffer);

// The most node-frames the animation samples: beyond, frames are skipped evenly
// (the keys' frames are kept).
inline constexpr uint64_t MAX_ANIMATION_SAMPLES = uint64_t(1) << 20;
