// A small builder for 3DS bytes, so that every test fixture shows its file.
//
//   using namespace b3ds;
//   Bytes file = Ck(0x4D4D, {
//       Ck(0x3D3D, {
//           Ck(0x4000, {Str("Box"),
//               Ck(0x4100, {
//                   Ck(0x4110, {U16(1), F32(1), F32(2), F32(3)})})})})});
//
// Ck() writes the 6-byte header (id, then the length counting header and parts)
// followed by the parts in order. CkWithLength() writes a deliberately wrong
// length. Everything is little-endian, as in the file format.
#pragma once
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/Streams.h"

class Model3DS;

namespace b3ds {

using Bytes = std::vector<uint8_t>;

Bytes U8(uint8_t value);
Bytes U16(uint16_t value);
Bytes U32(uint32_t value);
Bytes F32(float value);
// The text and its zero byte.
Bytes Str(const std::string& text);
// The text without a zero byte.
Bytes Text(const std::string& text);
// Concatenation of parts.
Bytes Cat(std::initializer_list<Bytes> parts);
Bytes Repeat(const Bytes& part, size_t times);

// A chunk (Ck for short, beside the model's Chunk record): header with the length of header and parts, then the parts.
Bytes Ck(uint16_t id, std::initializer_list<Bytes> parts = {});
// A chunk whose header declares length instead of the real one.
Bytes CkWithLength(uint16_t id, uint32_t length, std::initializer_list<Bytes> parts = {});

// Common payloads, spelled out field by field.
// Track header: flags, two discarded words, the key count as low and high halves.
Bytes TrackHeader(uint16_t countLow, uint16_t countHigh = 0);
// A key header: the 32-bit frame number and the 16-bit flags word.
Bytes KeyHeader(uint32_t frame, uint16_t flags = 0);

// Colour chunks: three floats (0x0010) or three bytes (0x0011).
Bytes ColourFloat(float r, float g, float b);
Bytes Colour24(uint8_t r, uint8_t g, uint8_t b);
// A light (0x4600) at x y z with its children (colour, switches, ranges, a spot chunk).
Bytes Light(float x, float y, float z, std::initializer_list<Bytes> children = {});
// A spot chunk (0x4610): the target, the hotspot and falloff angles, then its children.
Bytes Spot(float x, float y, float z, float hotspot, float falloff, std::initializer_list<Bytes> children = {});

// A root (0x4D4D) holding a mesh data section (0x3D3D) with the given children.
Bytes MeshFile(std::initializer_list<Bytes> children);
// A root (0x4D4D) holding a keyframer section (0xB000) with the given children.
Bytes KeyframerFile(std::initializer_list<Bytes> children);

// Loads bytes through a seekable temporary file; diagnostics name the file `name`.
bool LoadBytes(Model3DS& model, const Bytes& bytes, const char* name = "test.3ds");
// Loads bytes through a stream that cannot seek; by default one byte per read, so
// that every boundary in the reader is crossed.
bool LoadBytesUnseekable(Model3DS& model, const Bytes& bytes,
                         teststream::UnseekableOptions options = {.step = 1, .buffer = 1},
                         const char* name = "test.3ds");
// Writes bytes whole to a file of that name in the build tree and returns its path.
std::string WriteFile(const Bytes& bytes, const std::string& fileName);

// A short text of what was read, for comparing two loads:
// "objects[Box 8v 12f 8t] materials[Red 255,0,0 tex.bmp] nodes[Box 2p 1r 1s] end 100".
std::string Describe(const Model3DS& model);

}  // namespace b3ds
