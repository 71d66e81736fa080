#include "tests/support/Builder3ds.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <filesystem>

#include "base/Diagnostics.h"
#include "model/Model3DS.h"

namespace b3ds {

Bytes U8(uint8_t value) { return Bytes{value}; }

Bytes U16(uint16_t value) { return Bytes{uint8_t(value), uint8_t(value >> 8)}; }

Bytes U32(uint32_t value)
{
    return Bytes{uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
}

Bytes F32(float value) { return U32(std::bit_cast<uint32_t>(value)); }

Bytes Str(const std::string& text)
{
    Bytes bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes bytes;
    for (const Bytes& part : parts) {
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
    return bytes;
}

Bytes Repeat(const Bytes& part, size_t times)
{
    Bytes bytes;
    for (size_t i = 0; i < times; ++i) {
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
    return bytes;
}

Bytes CkWithLength(uint16_t id, uint32_t length, std::initializer_list<Bytes> parts)
{
    return Cat({U16(id), U32(length), Cat(parts)});
}

Bytes Ck(uint16_t id, std::initializer_list<Bytes> parts)
{
    const Bytes payload = Cat(parts);
    return Cat({U16(id), U32(uint32_t(payload.size() + 6)), payload});
}

Bytes TrackHeader(uint16_t countLow, uint16_t countHigh)
{
    return Cat({U16(0), U32(0), U32(0), U16(countLow), U16(countHigh)});
}

Bytes KeyHeader(uint32_t frame, uint16_t flags) { return Cat({U32(frame), U16(flags)}); }

Bytes MeshFile(std::initializer_list<Bytes> children) { return Ck(0x4D4D, {Ck(0x3D3D, children)}); }

Bytes KeyframerFile(std::initializer_list<Bytes> children) { return Ck(0x4D4D, {Ck(0xB000, children)}); }

bool LoadBytes(Model3DS& model, const Bytes& bytes, const char* name)
{
    FILE* stream = std::tmpfile();
    if (stream == nullptr) {
        return false;
    }
    if (!bytes.empty()) {
        std::fwrite(bytes.data(), 1, bytes.size(), stream);
    }
    std::rewind(stream);
    const bool loaded = model.LoadStream(stream, name);
    std::fclose(stream);
    return loaded;
}

namespace {

struct Trickle {
    const Bytes* bytes;
    size_t offset;
    size_t step;
};

ssize_t TrickleRead(void* cookie, char* buffer, size_t size)
{
    Trickle& trickle = *static_cast<Trickle*>(cookie);
    size_t n = std::min({size, trickle.step, trickle.bytes->size() - trickle.offset});
    if (n > 0) {
        std::memcpy(buffer, trickle.bytes->data() + trickle.offset, n);
    }
    trickle.offset += n;
    return ssize_t(n);
}

}  // namespace

bool LoadBytesUnseekable(Model3DS& model, const Bytes& bytes, size_t step, const char* name)
{
    Trickle trickle{&bytes, 0, step};
    cookie_io_functions_t functions{};
    functions.read = TrickleRead;
    FILE* stream = fopencookie(&trickle, "rb", functions);
    if (stream == nullptr) {
        return false;
    }
    // A one-byte buffer so that every boundary in the reader is crossed.
    static char buffer[1];
    std::setvbuf(stream, buffer, _IOFBF, sizeof buffer);
    const bool loaded = model.LoadStream(stream, name);
    std::fclose(stream);
    return loaded;
}

std::string WriteFile(const Bytes& bytes, const std::string& fileName)
{
    const std::filesystem::path directory = std::filesystem::path(BINARY_DIR) / "test-files";
    std::filesystem::create_directories(directory);
    const std::string path = (directory / fileName).string();
    FILE* stream = std::fopen(path.c_str(), "wb");
    if (stream != nullptr) {
        if (!bytes.empty()) {
            std::fwrite(bytes.data(), 1, bytes.size(), stream);
        }
        std::fclose(stream);
    }
    return path;
}

namespace {

bool Terminated(const char* name) { return std::memchr(name, 0, 256) != nullptr; }

}  // namespace

std::string CheckInvariants(const Model3DS& model)
{
    if (size_t(model.numObjects) != model.objects.size() || size_t(model.numMaterials) != model.materials.size() ||
        size_t(model.numNodes) != model.nodes.size()) {
        return "a count differs from its list's size";
    }
    for (const Material& material : model.materials) {
        if (!Terminated(material.name) || !Terminated(material.textureFile)) {
            return "a material name is not terminated";
        }
    }
    for (const ObjectRecord& object : model.objects) {
        if (!Terminated(object.name)) {
            return "an object name is not terminated";
        }
        if (object.numVertices < 0 || object.numFaces < 0 || object.numTexCoords < 0) {
            return std::string("negative count in object '") + object.name + "'";
        }
        if ((object.numVertices > 0 && object.vertices == nullptr) ||
            (object.numFaces > 0 && object.faces == nullptr)) {
            return std::string("missing array in object '") + object.name + "'";
        }
        if (object.hasTexCoords != (object.texCoords != nullptr) ||
            (!object.hasTexCoords && object.numTexCoords != 0)) {
            return std::string("texture coordinates disagree in object '") + object.name + "'";
        }
        for (int32_t i = 0; i < object.numFaces; ++i) {
            const int32_t material = object.faces[i].material;
            if (material < 0 || (material > 0 && material >= model.numMaterials)) {
                return std::string("face material out of range in object '") + object.name + "'";
            }
        }
    }
    for (const ObjectRecord& node : model.nodes) {
        if (!Terminated(node.name)) {
            return "a node name is not terminated";
        }
        if (node.numPositionKeys < 0 || node.numRotationKeys < 0 || node.numScaleKeys < 0) {
            return std::string("negative key count in node '") + node.name + "'";
        }
        if ((node.numPositionKeys > 0 && node.positionKeys == nullptr) ||
            (node.numRotationKeys > 0 && node.rotationKeys == nullptr) ||
            (node.numScaleKeys > 0 && node.scaleKeys == nullptr)) {
            return std::string("missing key array in node '") + node.name + "'";
        }
    }
    return "";
}

std::string Describe(const Model3DS& model)
{
    std::string text = "objects[";
    for (int32_t i = 0; i < model.numObjects; ++i) {
        const ObjectRecord& object = model.objects[i];
        text += (i == 0 ? "" : " ") + std::string(object.name) + " " + std::to_string(object.numVertices) + "v " +
                std::to_string(object.numFaces) + "f " +
                (object.hasTexCoords ? std::to_string(object.numTexCoords) + "t" : std::string("-t"));
    }
    text += "] materials[";
    for (int32_t i = 0; i < model.numMaterials; ++i) {
        const Material& material = model.materials[i];
        text += (i == 0 ? "" : " ") + std::string(material.name) + " " + std::to_string(material.r) + "," +
                std::to_string(material.g) + "," + std::to_string(material.b) + " " +
                (material.hasTexture ? std::string(material.textureFile) : std::string("-"));
    }
    text += "] nodes[";
    for (int32_t i = 0; i < model.numNodes; ++i) {
        const ObjectRecord& node = model.nodes[i];
        text += (i == 0 ? "" : " ") + std::string(node.name) + " " + std::to_string(node.numPositionKeys) + "p " +
                std::to_string(node.numRotationKeys) + "r " + std::to_string(node.numScaleKeys) + "s";
    }
    return text + "] end " + std::to_string(model.endFrame);
}

std::vector<std::string> TakeWarnings()
{
    std::vector<std::string> lines = GlobalDiagnostics().Lines();
    GlobalDiagnostics().Clear();
    return lines;
}

}  // namespace b3ds
