// The 3DS chunk ids this program reads or writes, and what the reader does with
// each: one table, from which the reader's dispatch comes.
#pragma once
#include <cstdint>

class Model3DS;
struct Chunk;
struct AuthoredMap;
struct AuthoredMaterial;

inline constexpr uint16_t CHUNK_MAIN = 0x4D4D;
inline constexpr uint16_t CHUNK_VERSION = 0x0002;
inline constexpr uint16_t CHUNK_COLOUR_FLOAT = 0x0010;
inline constexpr uint16_t CHUNK_COLOUR_24 = 0x0011;
inline constexpr uint16_t CHUNK_LINEAR_COLOUR_24 = 0x0012;
inline constexpr uint16_t CHUNK_LINEAR_COLOUR_FLOAT = 0x0013;
inline constexpr uint16_t CHUNK_PERCENT_INT = 0x0030;
inline constexpr uint16_t CHUNK_PERCENT_FLOAT = 0x0031;
inline constexpr uint16_t CHUNK_MASTER_SCALE = 0x0100;
inline constexpr uint16_t CHUNK_AMBIENT_LIGHT = 0x2100;
inline constexpr uint16_t CHUNK_MESH_DATA = 0x3D3D;
inline constexpr uint16_t CHUNK_MESH_VERSION = 0x3D3E;
inline constexpr uint16_t CHUNK_OBJECT = 0x4000;
inline constexpr uint16_t CHUNK_TRIANGLE_MESH = 0x4100;
inline constexpr uint16_t CHUNK_VERTEX_LIST = 0x4110;
inline constexpr uint16_t CHUNK_FACE_LIST = 0x4120;
inline constexpr uint16_t CHUNK_FACE_MATERIAL = 0x4130;
inline constexpr uint16_t CHUNK_TEX_COORDS = 0x4140;
inline constexpr uint16_t CHUNK_SMOOTHING_GROUPS = 0x4150;
inline constexpr uint16_t CHUNK_MESH_MATRIX = 0x4160;
inline constexpr uint16_t CHUNK_LIGHT = 0x4600;
inline constexpr uint16_t CHUNK_SPOTLIGHT = 0x4610;
inline constexpr uint16_t CHUNK_LIGHT_OFF = 0x4620;
inline constexpr uint16_t CHUNK_LIGHT_ATTENUATE = 0x4625;
inline constexpr uint16_t CHUNK_SPOT_OVERSHOOT = 0x4652;
inline constexpr uint16_t CHUNK_SPOT_ROLL = 0x4656;
inline constexpr uint16_t CHUNK_LIGHT_INNER_RANGE = 0x4659;
inline constexpr uint16_t CHUNK_LIGHT_OUTER_RANGE = 0x465A;
inline constexpr uint16_t CHUNK_LIGHT_MULTIPLIER = 0x465B;
inline constexpr uint16_t CHUNK_CAMERA = 0x4700;
inline constexpr uint16_t CHUNK_MATERIAL_NAME = 0xA000;
inline constexpr uint16_t CHUNK_DIFFUSE = 0xA020;
inline constexpr uint16_t CHUNK_SPECULAR = 0xA030;
inline constexpr uint16_t CHUNK_SHININESS = 0xA040;
inline constexpr uint16_t CHUNK_SHININESS_STRENGTH = 0xA041;
inline constexpr uint16_t CHUNK_TRANSPARENCY = 0xA050;
inline constexpr uint16_t CHUNK_TWO_SIDED = 0xA081;
inline constexpr uint16_t CHUNK_SELF_ILLUMINATION = 0xA084;
inline constexpr uint16_t CHUNK_TEXTURE_MAP = 0xA200;
inline constexpr uint16_t CHUNK_OPACITY_MAP = 0xA210;
inline constexpr uint16_t CHUNK_MAP_FILE = 0xA300;
inline constexpr uint16_t CHUNK_MAP_TILING = 0xA351;
inline constexpr uint16_t CHUNK_MAP_U_SCALE = 0xA354;
inline constexpr uint16_t CHUNK_MAP_V_SCALE = 0xA356;
inline constexpr uint16_t CHUNK_MAP_U_OFFSET = 0xA358;
inline constexpr uint16_t CHUNK_MAP_V_OFFSET = 0xA35A;
inline constexpr uint16_t CHUNK_MAP_ROTATION = 0xA35C;
inline constexpr uint16_t CHUNK_MATERIAL = 0xAFFF;
inline constexpr uint16_t CHUNK_KEYFRAMER = 0xB000;
inline constexpr uint16_t CHUNK_AMBIENT_NODE = 0xB001;
inline constexpr uint16_t CHUNK_OBJECT_NODE = 0xB002;
inline constexpr uint16_t CHUNK_CAMERA_NODE = 0xB003;
inline constexpr uint16_t CHUNK_TARGET_NODE = 0xB004;
inline constexpr uint16_t CHUNK_LIGHT_NODE = 0xB005;
inline constexpr uint16_t CHUNK_SPOT_TARGET_NODE = 0xB006;
inline constexpr uint16_t CHUNK_SPOT_NODE = 0xB007;
inline constexpr uint16_t CHUNK_FRAMES = 0xB008;
inline constexpr uint16_t CHUNK_CURRENT_FRAME = 0xB009;
inline constexpr uint16_t CHUNK_KEYFRAMER_HEADER = 0xB00A;
inline constexpr uint16_t CHUNK_NODE_HEADER = 0xB010;
inline constexpr uint16_t CHUNK_INSTANCE_NAME = 0xB011;
inline constexpr uint16_t CHUNK_PIVOT = 0xB013;
inline constexpr uint16_t CHUNK_BOUNDS = 0xB014;
inline constexpr uint16_t CHUNK_POSITION_TRACK = 0xB020;
inline constexpr uint16_t CHUNK_ROTATION_TRACK = 0xB021;
inline constexpr uint16_t CHUNK_SCALE_TRACK = 0xB022;
inline constexpr uint16_t CHUNK_FIELD_OF_VIEW_TRACK = 0xB023;
inline constexpr uint16_t CHUNK_ROLL_TRACK = 0xB024;
inline constexpr uint16_t CHUNK_COLOUR_TRACK = 0xB025;
inline constexpr uint16_t CHUNK_HOTSPOT_TRACK = 0xB027;
inline constexpr uint16_t CHUNK_FALLOFF_TRACK = 0xB028;
inline constexpr uint16_t CHUNK_NODE_ID = 0xB030;

enum class ChunkAction {
    Walk,      // a container: its children are walked
    Object,    // a new object record, then its block
    Material,  // a new material record, then its children
    Node,      // a new node record, then its children
    Read,      // read by its handler
    Map,       // a container whose children describe a map of the last material
    Keyed,     // a node of another kind than an object: an authored node alone, its children read for it alone
};

struct ChunkRule {
    enum Flag : uint8_t {
        // The handler reads its own fields only: bytes after them are reported.
        FieldsOnly = 1 << 0,
        // The classic reader skips the chunk: it is read for the authored view alone, its
        // diagnostics kept aside (AuthoredScene::quietReports), and then skipped.
        AuthoredOnly = 1 << 1,
        // Also read inside chunks read for the authored view alone (nodes of other kinds,
        // opacity maps, lights); every other chunk there is skipped, so that they add nothing to
        // the classic records.
        InsideAuthoredOnly = 1 << 2,
    };

    uint16_t id;
    ChunkAction action;
    void (Model3DS::*read)(Chunk&) = nullptr;      // Read, Object
    unsigned flags = 0;                            // Flag bits
    AuthoredMap AuthoredMaterial::*map = nullptr;  // Map

    constexpr bool Has(Flag flag) const { return (flags & flag) != 0; }
};

// What the reader does with a chunk of this id; null for one it skips.
const ChunkRule* FindChunkRule(uint16_t id);
// Whether the chunk's payload is its children alone (the root and the containers; an
// object block starts with its name instead).
bool IsContainerChunk(uint16_t id);
