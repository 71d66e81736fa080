#include "export/GltfExport.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include "anim/AuthoredPose.h"
#include "base/AtomicFile.h"
#include "base/ByteOrder.h"
#include "base/Diagnostics.h"
#include "export/GltfScene.h"
#include "image/Compare.h"
#include "image/Image.h"
#include "image/PngEncode.h"
#include "model/Model3DS.h"
#include "scene/TexturePath.h"

namespace {

constexpr uint16_t MAP_MIRROR = 0x2;

void StoreLe32(uint8_t* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(value >> (8 * i));
}

bool EndsWith(std::string_view name, std::string_view suffix)
{
    if (name.size() <= suffix.size() || name[name.size() - suffix.size() - 1] == '/') return false;
    for (size_t i = 0; i < suffix.size(); ++i) {
        const char c = name[name.size() - suffix.size() + i];
        if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != suffix[i]) return false;
    }
    return true;
}

// Letters, digits, '.', '-' and '_' of a file's base name, others as '_'.
std::string SafeName(const std::string& path)
{
    std::string base = path.substr(path.find_last_of("/\\") + 1);
    for (char& c : base)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') c = '_';
    if (base.empty() || base[0] == '.') base = "texture" + base;
    return base;
}

bool IsPng(const std::vector<uint8_t>& b)
{
    return b.size() >= 8 && std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) == 0;
}
bool IsJpeg(const std::vector<uint8_t>& b) { return b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF; }

struct Decoded {
    FileBytes file;
    Image image;
};

// Reads and decodes the image file at path; false with the reason.
bool ReadDecoded(const std::string& path, Decoded* out, std::string* why)
{
    if (!ReadWholeFile(path.c_str(), MAX_TEXTURE_FILE_BYTES, &out->file, why)) return false;
    return DecodeImageFile(out->file.bytes.data(), out->file.bytes.size(), &out->image, why);
}

bool EncodeImage(const Image& image, bool alpha, std::vector<uint8_t>* bytes, std::string* why)
{
    PictureView frame = PictureOfImage(image);
    frame.alpha = alpha;
    return EncodePng(frame, bytes, why, PngCompression::Small);  // a file that is kept
}

bool WriteImageUnchanged(const std::string*, const std::string*, const tinygltf::Image*, bool, std::string*, void*)
{
    return false;  // images are the document's own bytes or files written beside it
}

// The file's device and inode, false when there is none.
bool FileIdentity(const std::string& path, uint64_t* device, uint64_t* inode)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return false;
    *device = uint64_t(info.st_dev);
    *inode = uint64_t(info.st_ino);
    return true;
}

// tinygltf's JSON of the document: the JSON chunk of the .glb it writes, which
// leaves the buffer's bytes where they are (the document's buffer has none).
std::string SerialisedJson(const tinygltf::Model& document)
{
    tinygltf::TinyGLTF writer;
    writer.SetImageWriter(WriteImageUnchanged, nullptr);
    std::ostringstream stream;
    writer.WriteGltfSceneToStream(&document, stream, false, true);
    const std::string glb = std::move(stream).str();
    const uint32_t jsonLength = glb.size() >= 20 ? LoadLe32(reinterpret_cast<const uint8_t*>(glb.data()) + 12) : 0;
    std::string json = glb.size() < 20 ? std::string() : glb.substr(20, std::min<size_t>(jsonLength, glb.size() - 20));
    while (!json.empty() && json.back() == ' ') json.pop_back();
    return json;
}

// The text between the brackets of the array that follows key in json (a document
// of the array and the asset alone), or false.
bool ArrayText(const std::string& json, const std::string& key, std::string* text)
{
    const std::string open = "\"" + key + "\":[";
    const size_t at = json.find(open);
    if (at == std::string::npos) return false;
    const size_t from = at + open.size();
    // the array is the document's first field or its last (the keys are in order)
    const size_t to = at == 1 ? json.rfind("],\"asset\":{") : json.size() - 2;
    if (to == std::string::npos || to < from || json.compare(to, 1, "]") != 0) return false;
    *text = json.substr(from, to - from);
    return true;
}

// The document's JSON as tinygltf writes it, in pieces: its accessors, buffer views
// and meshes (nearly all of a large scene's document) serialised by tinygltf in
// slices on several threads, the rest at the same time.
struct JsonPieces {
    std::string rest;       // the document without the three arrays
    std::string arrays[3];  // their elements, in the order of ARRAYS
    bool present[3] = {};
};

// The arrays serialised apart, each before the key that follows it in the document
// (tinygltf writes the keys in order; the root node is always there).
struct SlicedArray {
    const char* key;
    const char* before;  // where its text goes: after the '{' when empty
    size_t slice;        // the fewest elements a thread takes
};
constexpr SlicedArray ARRAYS[3] = {
    {"accessors", "", 512}, {"bufferViews", ",\"buffers\":[", 512}, {"meshes", ",\"nodes\":[", 32}};

// False when the pieces are not as tinygltf writes them.
bool ParallelJson(tinygltf::Model& document, JsonPieces* pieces)
{
    std::vector<tinygltf::Accessor> accessors;
    std::vector<tinygltf::BufferView> views;
    std::vector<tinygltf::Mesh> meshes;
    accessors.swap(document.accessors);
    views.swap(document.bufferViews);
    meshes.swap(document.meshes);
    const size_t counts[3] = {accessors.size(), views.size(), meshes.size()};
    const unsigned slicesEach = std::clamp<unsigned>(std::thread::hardware_concurrency() / 2, 1, 4);
    struct Slice {
        int array;
        size_t from, to;
        std::string text = {};
        bool ok = false;
    };
    std::vector<Slice> slices;
    for (int a = 0; a < 3; ++a) {
        const size_t each = std::max(ARRAYS[a].slice, (counts[a] + slicesEach - 1) / slicesEach);
        for (size_t from = 0; from < counts[a]; from += each)
            slices.push_back(Slice{a, from, std::min(counts[a], from + each)});
    }
    // the slice's elements moved into a document of their own and back
    auto move = [](auto& from, size_t first, size_t last, auto& to) {
        to.assign(std::make_move_iterator(from.begin() + long(first)),
                  std::make_move_iterator(from.begin() + long(last)));
    };
    auto back = [](auto& part, auto& into, size_t first) {
        std::move(part.begin(), part.end(), into.begin() + long(first));
    };
    auto serialise = [&](Slice& slice) {
        tinygltf::Model part;
        part.asset = document.asset;
        if (slice.array == 0) move(accessors, slice.from, slice.to, part.accessors);
        if (slice.array == 1) move(views, slice.from, slice.to, part.bufferViews);
        if (slice.array == 2) move(meshes, slice.from, slice.to, part.meshes);
        slice.ok = ArrayText(SerialisedJson(part), ARRAYS[slice.array].key, &slice.text);
        if (slice.array == 0) back(part.accessors, accessors, slice.from);
        if (slice.array == 1) back(part.bufferViews, views, slice.from);
        if (slice.array == 2) back(part.meshes, meshes, slice.from);
    };
    std::vector<std::thread> threads;
    size_t inline_ = slices.size();  // the first slice this thread serialises itself
    try {
        for (size_t k = 0; k < slices.size(); ++k) {
            threads.emplace_back(serialise, std::ref(slices[k]));
            inline_ = k + 1;
        }
    } catch (const std::system_error&) {
        // fewer threads: this one serialises the rest
    }
    pieces->rest = SerialisedJson(document);
    for (size_t k = inline_; k < slices.size(); ++k) serialise(slices[k]);
    for (std::thread& thread : threads) thread.join();
    accessors.swap(document.accessors);
    views.swap(document.bufferViews);
    meshes.swap(document.meshes);

    bool ok = pieces->rest.size() >= 2 && pieces->rest.front() == '{';
    for (const Slice& slice : slices) {
        ok = ok && slice.ok;
        std::string& text = pieces->arrays[slice.array];
        if (!text.empty()) text += ',';
        text += slice.text;
    }
    for (int a = 0; a < 3; ++a) pieces->present[a] = counts[a] > 0;
    return ok;
}

// The pieces in one text, each array before the key that follows it; false when
// that key is not found.
bool JoinJson(const JsonPieces& pieces, std::string* json)
{
    const std::string& rest = pieces.rest;
    size_t at[3];
    size_t size = rest.size();
    for (int a = 0; a < 3; ++a) {
        at[a] = ARRAYS[a].before[0] == '\0' ? 1 : rest.find(ARRAYS[a].before);
        if (pieces.present[a] && at[a] == std::string::npos) return false;
        size += pieces.arrays[a].size() + std::strlen(ARRAYS[a].key) + 6;
    }
    json->clear();
    json->reserve(size);
    size_t from = 0;
    for (int a = 0; a < 3; ++a) {
        if (!pieces.present[a]) continue;
        json->append(rest, from, at[a] - from);
        const bool first = at[a] == 1;
        json->append(first ? "\"" : ",\"")
            .append(ARRAYS[a].key)
            .append("\":[")
            .append(pieces.arrays[a])
            .append(first ? "]," : "]");
        from = at[a];
    }
    json->append(rest, from, std::string::npos);
    return true;
}

// Names the document's buffer in its JSON: byteLength size, and uri when that is
// not empty. False when the field is not found as tinygltf writes it.
bool NameBuffer(std::string* json, uint64_t size, const std::string& uri)
{
    const std::string field = "\"buffers\":[{\"byteLength\":0";
    const size_t at = json->find(field);
    if (at == std::string::npos || json->find(field, at + 1) != std::string::npos) return false;
    const size_t end = at + field.size();
    if (end < json->size() && (*json)[end] >= '0' && (*json)[end] <= '9') return false;
    json->replace(end - 1, 1, std::to_string(size) + (uri.empty() ? "" : ",\"uri\":\"" + uri + "\""));
    return true;
}

// The document as tinygltf writes it, without the buffer's bytes: its buffer's
// byteLength set to size, named uri when that is not empty. False when the field
// is not found as written.
bool DocumentJson(tinygltf::Model& document, uint64_t size, const std::string& uri, std::string* json)
{
    const bool named = !document.buffers.empty();
    JsonPieces pieces;
    if (ParallelJson(document, &pieces) && (!named || NameBuffer(&pieces.rest, size, uri)) && JoinJson(pieces, json))
        return true;
    *json = SerialisedJson(document);
    return !named || NameBuffer(json, size, uri);
}

struct OutputFile {
    std::string path;
    const std::vector<uint8_t>* bytes;    // or, when null, the buffer's
    const ExportImage* copyOf = nullptr;  // a texture copied beside a .gltf
};

}  // namespace

bool ExportName(std::string_view name) { return EndsWith(name, ".glb") || EndsWith(name, ".gltf"); }

ExportTextures PrepareTextures(const Model3DS& model, const std::string& modelPath)
{
    ExportTextures out;
    const int32_t numMaterials = std::max(model.numMaterials, 0);
    out.materials.assign(size_t(numMaterials), MaterialImage{});
    TextureFinder finder(modelPath);
    std::map<std::string, int32_t> imageOf;  // by source path (and opacity map)
    std::set<std::string> names;
    auto addImage = [&](const std::string& key, ExportImage image) {
        std::string name = image.fileName;
        const size_t dot = name.rfind('.');
        const std::string stem = name.substr(0, dot), extension = dot == std::string::npos ? "" : name.substr(dot);
        for (int k = 2; names.count(name) != 0; ++k) name = stem + "-" + std::to_string(k) + extension;
        names.insert(name);
        image.fileName = name;
        out.images.push_back(std::move(image));
        return imageOf[key] = int32_t(out.images.size() - 1);
    };
    for (int32_t m = 0; m < numMaterials; ++m) {
        const Material& material = model.materials[size_t(m)];
        const AuthoredMaterial* authored =
            size_t(m) < model.authored.materials.size() ? &model.authored.materials[size_t(m)] : nullptr;
        const std::string materialName = Printable(std::string(material.name, strnlen(material.name, 256)));
        const std::string textureName(material.textureFile, strnlen(material.textureFile, 256));
        const bool opacity = authored != nullptr && authored->opacity.present && !authored->opacity.file.empty();
        std::string basePath;
        if (material.hasTexture && !textureName.empty()) {
            basePath = finder.Find(textureName).path;
            if (basePath.empty())
                GlobalDiagnostics().Report("export texture missing",
                                           "texture '" + Printable(textureName) + "' of material '" + materialName +
                                               "' not found; the export keeps the material's colour");
        }
        std::string opacityPath;
        if (opacity) opacityPath = ResolveTexturePath(authored->opacity.file, modelPath, nullptr);
        const std::string key = basePath + "\n" + opacityPath;
        MaterialImage& chosen = out.materials[size_t(m)];
        chosen.mirrored = authored != nullptr && (authored->texture.tiling & MAP_MIRROR) != 0 && !basePath.empty();
        if (basePath.empty() && opacityPath.empty() && !opacity) continue;
        if (const auto found = imageOf.find(key); found != imageOf.end()) {
            chosen.image = found->second;
            chosen.opacity = !opacityPath.empty() && found->second >= 0;
            continue;
        }
        imageOf[key] = -1;
        Decoded base, map;
        std::string why;
        bool haveBase = false, haveMap = false;
        if (!basePath.empty()) {
            haveBase = ReadDecoded(basePath, &base, &why);
            if (!haveBase)
                GlobalDiagnostics().Report("export texture unreadable",
                                           "texture '" + Printable(basePath) + "' of material '" + materialName +
                                               "' cannot be read (" + why + "); the export keeps the colour");
        }
        if (opacity) {
            haveMap = !opacityPath.empty() && ReadDecoded(opacityPath, &map, &why);
            if (!haveMap)
                GlobalDiagnostics().Report("export opacity map unreadable",
                                           "opacity map '" + Printable(authored->opacity.file) + "' of material '" +
                                               materialName + "' not found or not readable; it is exported opaque");
        }
        if (!haveBase && !haveMap) continue;
        ExportImage image;
        if (haveMap) {
            // the map's brightness, point-sampled at the same place, is the alpha (as the view does it)
            Image combined;
            if (haveBase) {
                combined = std::move(base.image);
            } else {
                combined.width = map.image.width;
                combined.height = map.image.height;
                combined.pixels.assign(size_t(combined.width) * combined.height, 0xFFFFFFFFu);
            }
            const uint32_t mw = map.image.width, mh = map.image.height;
            for (uint32_t y = 0; y < combined.height; ++y)
                for (uint32_t x = 0; x < combined.width; ++x) {
                    const uint32_t a = map.image.pixels[size_t(uint64_t(y) * mh / combined.height) * mw +
                                                        size_t(uint64_t(x) * mw / combined.width)];
                    const uint32_t level =
                        (((a >> 16) & 0xFF) * 77 + ((a >> 8) & 0xFF) * 150 + (a & 0xFF) * 29 + 128) >> 8;
                    uint32_t& texel = combined.pixels[size_t(y) * combined.width + x];
                    texel = (texel & 0x00FFFFFFu) | (level << 24);
                }
            if (!EncodeImage(combined, true, &image.bytes, &why)) continue;
            const std::string from = haveBase ? basePath : opacityPath;
            image.fileName = SafeName(from.substr(0, from.rfind('.'))) + "-opacity.png";
            image.mimeType = "image/png";
            chosen.opacity = true;
        } else if (IsPng(base.file.bytes) || IsJpeg(base.file.bytes)) {
            image.mimeType = IsPng(base.file.bytes) ? "image/png" : "image/jpeg";
            image.bytes = std::move(base.file.bytes);
            // its own name when that says what it holds, else its stem with the right ending
            image.fileName = SafeName(basePath);
            const bool png = image.mimeType == "image/png";
            if (!(png ? EndsWith(image.fileName, ".png")
                      : EndsWith(image.fileName, ".jpg") || EndsWith(image.fileName, ".jpeg")))
                image.fileName = image.fileName.substr(0, image.fileName.rfind('.')) + (png ? ".png" : ".jpg");
            image.sourcePath = basePath;
            image.sourceDevice = base.file.device;
            image.sourceInode = base.file.inode;
        } else {
            if (!EncodeImage(base.image, false, &image.bytes, &why)) continue;
            image.fileName = SafeName(basePath.substr(0, basePath.rfind('.'))) + ".png";
            image.mimeType = "image/png";
        }
        chosen.image = addImage(key, std::move(image));
    }
    return out;
}

int RunExport(const ExportOptions& options, FILE* out)
{
    Model3DS model;
    const bool loaded = model.Load(options.modelPath.c_str()) && model.hasMainChunk;
    if (!loaded) {
        if (GlobalDiagnostics().Empty())
            GlobalDiagnostics().Report("export not loaded",
                                       Printable(options.modelPath) +
                                           ": not a 3DS model that can be loaded; nothing exported");
        return 1;
    }
    const bool binary = EndsWith(options.outputPath, ".glb");
    const AuthoredPose pose(model);
    const ExportTextures textures = PrepareTextures(model, options.modelPath);
    tinygltf::Model document;
    ExportBuffer buffer;
    const ExportCounts counts = BuildGltfScene(model, pose, textures, binary, &document, &buffer);

    // The files: a .glb alone, or the .bin and the textures, then the .gltf.
    const std::filesystem::path target(options.outputPath);
    const std::string binName = SafeName(target.stem().string()) + ".bin";
    std::vector<uint8_t> main;
    std::vector<OutputFile> files;
    if (!binary) {
        if (!document.buffers.empty()) files.push_back(OutputFile{(target.parent_path() / binName).string(), nullptr});
        for (const ExportImage& image : textures.images)
            files.push_back(OutputFile{(target.parent_path() / image.fileName).string(), &image.bytes, &image});
    }
    files.push_back(OutputFile{options.outputPath, &main});

    // Never over a file this run reads: the model or a texture (a texture copied
    // onto itself is left as it is).
    std::vector<std::pair<uint64_t, uint64_t>> inputs;
    uint64_t device = 0, inode = 0;
    if (FileIdentity(options.modelPath, &device, &inode)) inputs.emplace_back(device, inode);
    for (const ExportImage& image : textures.images)
        if (!image.sourcePath.empty() && FileIdentity(image.sourcePath, &device, &inode))
            inputs.emplace_back(device, inode);
    std::vector<bool> skip(files.size(), false);
    for (size_t i = 0; i < files.size(); ++i) {
        if (!FileIdentity(files[i].path, &device, &inode)) continue;
        const ExportImage* copy = files[i].copyOf;
        if (copy != nullptr && copy->sourceDevice == device && copy->sourceInode == inode) {
            skip[i] = true;
            continue;
        }
        for (const auto& input : inputs) {
            if (input.first == device && input.second == inode) {
                GlobalDiagnostics().Report("export over input",
                                           Printable(files[i].path) + " is a file this export reads; nothing exported");
                return 1;
            }
        }
    }

    uint64_t bytes = 0;
    auto failed = [&](const std::string& path, const std::string& why) {
        GlobalDiagnostics().Report("export write",
                                   "cannot write " + Printable(path) + " (" + why + "); nothing exported");
        return 1;
    };
    std::string json;
    if (!DocumentJson(document, buffer.size, binary ? std::string() : binName, &json)) {
        GlobalDiagnostics().Report("export failed", "the glTF document's buffer cannot be named; nothing exported");
        return 1;
    }
    if (binary) {
        // The container, written here so that the buffer goes from where its bytes
        // are straight into the file: the header, the JSON chunk (padded with
        // spaces) and the BIN chunk (padded with zeros). Its lengths are 32-bit words.
        const uint32_t jsonPadding = uint32_t((4 - json.size() % 4) % 4);
        const uint32_t binPadding = uint32_t((4 - buffer.size % 4) % 4);
        const uint64_t total =
            12 + 8 + json.size() + jsonPadding + (buffer.size > 0 ? 8 + buffer.size + binPadding : 0);
        if (total > UINT32_MAX) {
            GlobalDiagnostics().Report("export too large",
                                       Format("the scene's buffer of %llu bytes does not fit a .glb (4 GiB at most); "
                                              "nothing exported (a .gltf has no such limit)",
                                              static_cast<unsigned long long>(buffer.size)));
            return 1;
        }
        uint8_t header[20];
        StoreLe32(header, 0x46546C67);  // "glTF"
        StoreLe32(header + 4, 2);
        StoreLe32(header + 8, uint32_t(total));
        StoreLe32(header + 12, uint32_t(json.size() + jsonPadding));
        StoreLe32(header + 16, 0x4E4F534A);  // "JSON"
        json.append(jsonPadding, ' ');
        uint8_t binHeader[8];
        StoreLe32(binHeader, uint32_t(buffer.size + binPadding));
        StoreLe32(binHeader + 4, 0x004E4942);  // "BIN"
        static const uint8_t zeros[4] = {};
        const iovec head[] = {{header, sizeof header}, {json.data(), json.size()}, {binHeader, sizeof binHeader}};
        AtomicFile file;
        std::string why;
        const bool written =
            file.Open(options.outputPath) && file.Write(head, buffer.size > 0 ? 3 : 2) &&
            (buffer.size == 0 || (WriteExportBuffer(buffer, file, &why) && file.Write(zeros, binPadding)));
        if (!written || !file.Commit()) return failed(options.outputPath, why.empty() ? file.Error() : why);
        bytes = total;
    } else {
        main.assign(json.begin(), json.end());
        main.push_back('\n');
        std::vector<std::string> written;
        for (size_t i = 0; i < files.size(); ++i) {
            if (skip[i]) continue;
            std::string why;
            bool done;
            if (files[i].bytes != nullptr) {
                done = WriteFileAtomically(files[i].path, files[i].bytes->data(), files[i].bytes->size(), &why);
            } else {
                AtomicFile file;
                done = file.Open(files[i].path) && WriteExportBuffer(buffer, file, &why) && file.Commit();
                if (why.empty()) why = file.Error();
            }
            if (!done) {
                for (const std::string& path : written) std::remove(path.c_str());
                return failed(files[i].path, why);
            }
            written.push_back(files[i].path);
            bytes += files[i].bytes != nullptr ? files[i].bytes->size() : buffer.size;
        }
    }
    if (!options.quiet) {
        std::fprintf(out,
                     "wrote %s: %zu nodes, %zu meshes, %zu materials, %zu textures, %zu animation channels, %llu "
                     "bytes\n",
                     options.outputPath.c_str(), counts.nodes, counts.meshes, counts.materials, counts.textures,
                     counts.channels, static_cast<unsigned long long>(bytes));
        std::fflush(out);
    }
    return 0;
}
