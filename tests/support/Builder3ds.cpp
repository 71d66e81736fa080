#include "tests/support/Builder3ds.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <filesystem>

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

Bytes ColourFloat(float r, float g, float b) { return Ck(0x0010, {F32(r), F32(g), F32(b)}); }

Bytes Colour24(uint8_t r, uint8_t g, uint8_t b) { return Ck(0x0011, {U8(r), U8(g), U8(b)}); }

Bytes Light(float x, float y, float z, std::initializer_list<Bytes> children)
{
    return Ck(0x4600, {F32(x), F32(y), F32(z), Cat(children)});
}

Bytes Spot(float x, float y, float z, float hotspot, float falloff, std::initializer_list<Bytes> children)
{
    return Ck(0x4610, {F32(x), F32(y), F32(z), F32(hotspot), F32(falloff), Cat(children)});
}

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

bool LoadBytesUnseekable(Model3DS& model, const Bytes& bytes, teststream::UnseekableOptions options, const char* name)
{
    teststream::UnseekableStream stream(bytes, options);
    return stream.get() != nullptr && model.LoadStream(stream.get(), name);
}

std::string WriteFile(const Bytes& bytes, const std::string& fileName)
{
    const std::filesystem::path directory = std::filesystem::path(BINARY_DIR) / "test-files";
    std::filesystem::create_directories(directory);
    const std::string path = (directory / fileName).string();
    // Written aside and renamed, so that a test of another process reading the same
    // name at the same time never sees the file half written.
    const std::string temporary = path + "." + std::to_string(getpid()) + ".tmp";
    FILE* stream = std::fopen(temporary.c_str(), "wb");
    if (stream != nullptr) {
        if (!bytes.empty()) {
            std::fwrite(bytes.data(), 1, bytes.size(), stream);
        }
        std::fclose(stream);
        std::rename(temporary.c_str(), path.c_str());
    }
    return path;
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

}  // namespace b3ds
