// The 3DS reader's walk: what it does with each chunk id (one table), the walk over a
// chunk's children that keeps in step with the declared lengths, and the records the
// content chunks fill.
#include <cinttypes>
#include <cstring>

#include "model/ChunkReading.h"
#include "model/Chunks.h"

using namespace read3ds;

namespace {

using enum ChunkRule::Flag;
using Handler = void (Model3DS::*)(Chunk&);

constexpr int MAX_DEPTH = 64;
// Upper bound of the authored nodes of other kinds than objects (cameras, lights, targets).
constexpr size_t MAX_OTHER_NODES = size_t(MAX_RECORDS);

// The table's rows, each named for what it does.
constexpr ChunkRule Walk(uint16_t id) { return ChunkRule{id, ChunkAction::Walk}; }
constexpr ChunkRule Read(uint16_t id, Handler read, unsigned flags = 0)
{
    return ChunkRule{id, ChunkAction::Read, read, flags};
}
constexpr ChunkRule ReadForAuthored(uint16_t id, Handler read, unsigned flags = 0)
{
    return Read(id, read, flags | AuthoredOnly);
}
constexpr ChunkRule MapOf(uint16_t id, AuthoredMap AuthoredMaterial::*map, unsigned flags = 0)
{
    return ChunkRule{id, ChunkAction::Map, nullptr, flags, map};
}
constexpr ChunkRule Record(uint16_t id, ChunkAction action, Handler read = nullptr)
{
    return ChunkRule{id, action, read};
}

constexpr ChunkRule RULES[] = {
    Walk(CHUNK_MESH_DATA),
    Walk(CHUNK_TRIANGLE_MESH),
    MapOf(CHUNK_TEXTURE_MAP, &AuthoredMaterial::texture),
    MapOf(CHUNK_OPACITY_MAP, &AuthoredMaterial::opacity, AuthoredOnly),
    Walk(CHUNK_KEYFRAMER),
    Record(CHUNK_OBJECT, ChunkAction::Object, &Model3DS::ReadObjectBlock),
    Read(CHUNK_VERTEX_LIST, &Model3DS::ReadVertexList),
    Read(CHUNK_FACE_LIST, &Model3DS::ReadFaceList),
    Read(CHUNK_FACE_MATERIAL, &Model3DS::ReadFaceMaterialGroup, FieldsOnly),
    Read(CHUNK_TEX_COORDS, &Model3DS::ReadTexCoords),
    Read(CHUNK_MATERIAL_NAME, &Model3DS::ReadMaterialName, FieldsOnly),
    Read(CHUNK_DIFFUSE, &Model3DS::ReadDiffuseColour),
    Read(CHUNK_MAP_FILE, &Model3DS::ReadTextureFileName, FieldsOnly | InsideAuthoredOnly),
    Record(CHUNK_MATERIAL, ChunkAction::Material),
    Record(CHUNK_OBJECT_NODE, ChunkAction::Node),
    Read(CHUNK_FRAMES, &Model3DS::ReadFrames, FieldsOnly),
    Read(CHUNK_NODE_HEADER, &Model3DS::ReadNodeHeader, InsideAuthoredOnly),
    Read(CHUNK_PIVOT, &Model3DS::ReadPivot, FieldsOnly | InsideAuthoredOnly),
    Read(CHUNK_POSITION_TRACK, &Model3DS::ReadPositionTrack, FieldsOnly | InsideAuthoredOnly),
    Read(CHUNK_ROTATION_TRACK, &Model3DS::ReadRotationTrack, FieldsOnly | InsideAuthoredOnly),
    Read(CHUNK_SCALE_TRACK, &Model3DS::ReadScaleTrack, FieldsOnly | InsideAuthoredOnly),
    // What only the authored view reads.
    ReadForAuthored(CHUNK_SMOOTHING_GROUPS, &Model3DS::ReadSmoothingGroups),
    ReadForAuthored(CHUNK_CAMERA, &Model3DS::ReadCamera),
    ReadForAuthored(CHUNK_MESH_MATRIX, &Model3DS::ReadMeshMatrix),
    ReadForAuthored(CHUNK_SPECULAR, &Model3DS::ReadSpecularColour),
    ReadForAuthored(CHUNK_SHININESS, &Model3DS::ReadMaterialPercent),
    ReadForAuthored(CHUNK_SHININESS_STRENGTH, &Model3DS::ReadMaterialPercent),
    ReadForAuthored(CHUNK_TRANSPARENCY, &Model3DS::ReadMaterialPercent),
    ReadForAuthored(CHUNK_SELF_ILLUMINATION, &Model3DS::ReadMaterialPercent),
    ReadForAuthored(CHUNK_TWO_SIDED, &Model3DS::ReadTwoSided),
    ReadForAuthored(CHUNK_MAP_TILING, &Model3DS::ReadMapTiling, InsideAuthoredOnly),
    ReadForAuthored(CHUNK_MAP_U_SCALE, &Model3DS::ReadMapValue, InsideAuthoredOnly),
    ReadForAuthored(CHUNK_MAP_V_SCALE, &Model3DS::ReadMapValue, InsideAuthoredOnly),
    ReadForAuthored(CHUNK_MAP_U_OFFSET, &Model3DS::ReadMapValue, InsideAuthoredOnly),
    ReadForAuthored(CHUNK_MAP_V_OFFSET, &Model3DS::ReadMapValue, InsideAuthoredOnly),
    ReadForAuthored(CHUNK_MAP_ROTATION, &Model3DS::ReadMapValue, InsideAuthoredOnly),
    ReadForAuthored(CHUNK_CURRENT_FRAME, &Model3DS::ReadCurrentFrame),
    ReadForAuthored(CHUNK_NODE_ID, &Model3DS::ReadNodeId, InsideAuthoredOnly),
    ReadForAuthored(CHUNK_INSTANCE_NAME, &Model3DS::ReadInstanceName, InsideAuthoredOnly),
    ReadForAuthored(CHUNK_BOUNDS, &Model3DS::ReadBounds, InsideAuthoredOnly),
    ReadForAuthored(CHUNK_FIELD_OF_VIEW_TRACK, &Model3DS::ReadFieldOfViewTrack, InsideAuthoredOnly),
    ReadForAuthored(CHUNK_ROLL_TRACK, &Model3DS::ReadRollTrack, InsideAuthoredOnly),
    // The file's lights, for the authored view alone (the classic reader notes a light's
    // presence, in ReadLight).
    ReadForAuthored(CHUNK_LIGHT, &Model3DS::ReadLight),
    ReadForAuthored(CHUNK_SPOTLIGHT, &Model3DS::ReadSpotlight, InsideAuthoredOnly),
    ReadForAuthored(CHUNK_COLOUR_FLOAT, &Model3DS::ReadLightColour, FieldsOnly | InsideAuthoredOnly),
    ReadForAuthored(CHUNK_COLOUR_24, &Model3DS::ReadLightColour, FieldsOnly | InsideAuthoredOnly),
    ReadForAuthored(CHUNK_LIGHT_OFF, &Model3DS::ReadLightSwitch, InsideAuthoredOnly),
    ReadForAuthored(CHUNK_LIGHT_ATTENUATE, &Model3DS::ReadLightSwitch, InsideAuthoredOnly),
    ReadForAuthored(CHUNK_SPOT_OVERSHOOT, &Model3DS::ReadLightSwitch, InsideAuthoredOnly),
    ReadForAuthored(CHUNK_SPOT_ROLL, &Model3DS::ReadLightValue, FieldsOnly | InsideAuthoredOnly),
    ReadForAuthored(CHUNK_LIGHT_INNER_RANGE, &Model3DS::ReadLightValue, FieldsOnly | InsideAuthoredOnly),
    ReadForAuthored(CHUNK_LIGHT_OUTER_RANGE, &Model3DS::ReadLightValue, FieldsOnly | InsideAuthoredOnly),
    ReadForAuthored(CHUNK_LIGHT_MULTIPLIER, &Model3DS::ReadLightValue, FieldsOnly | InsideAuthoredOnly),
    ReadForAuthored(CHUNK_AMBIENT_LIGHT, &Model3DS::ReadAmbientLight),
    ReadForAuthored(CHUNK_COLOUR_TRACK, &Model3DS::ReadColourTrack, FieldsOnly | InsideAuthoredOnly),
    ReadForAuthored(CHUNK_HOTSPOT_TRACK, &Model3DS::ReadHotspotTrack, FieldsOnly | InsideAuthoredOnly),
    ReadForAuthored(CHUNK_FALLOFF_TRACK, &Model3DS::ReadFalloffTrack, FieldsOnly | InsideAuthoredOnly),
    Record(CHUNK_AMBIENT_NODE, ChunkAction::Keyed),
    Record(CHUNK_CAMERA_NODE, ChunkAction::Keyed),
    Record(CHUNK_TARGET_NODE, ChunkAction::Keyed),
    Record(CHUNK_LIGHT_NODE, ChunkAction::Keyed),
    Record(CHUNK_SPOT_TARGET_NODE, ChunkAction::Keyed),
    Record(CHUNK_SPOT_NODE, ChunkAction::Keyed),
};

AuthoredNodeKind NodeKindOf(uint16_t id)
{
    switch (id) {
    case CHUNK_AMBIENT_NODE: return AuthoredNodeKind::Ambient;
    case CHUNK_CAMERA_NODE: return AuthoredNodeKind::Camera;
    case CHUNK_TARGET_NODE: return AuthoredNodeKind::Target;
    case CHUNK_LIGHT_NODE: return AuthoredNodeKind::Light;
    case CHUNK_SPOT_TARGET_NODE: return AuthoredNodeKind::SpotTarget;
    case CHUNK_SPOT_NODE: return AuthoredNodeKind::SpotLight;
    default: return AuthoredNodeKind::Object;
    }
}

void AddObjectRecord(std::vector<ObjectRecord>& list, int32_t& count)
{
    ObjectRecord record;
    std::memset(&record, 0, sizeof record);
    list.push_back(record);
    ++count;
}

// True when the list is full: the block is then skipped whole, with a diagnostic.
bool ListFull(Model3DS& model, Chunk& child, int32_t count, const char* what)
{
    if (count < MAX_RECORDS) {
        return false;
    }
    model.Warn(child, what, Format("more than %d %s; this one and the rest are skipped", MAX_RECORDS, what));
    model.SkipChunk(child);
    return true;
}

// Runs step with the chunk's diagnostics kept aside for the authored view, then skips
// what is left of the chunk as the classic reader does (reporting a file that ends
// inside it).
template <class Step> void ReadForAuthoredOnly(Model3DS& model, Chunk& chunk, Step step)
{
    ++model.reader.authoredOnlyDepth;
    step();
    --model.reader.authoredOnlyDepth;
    model.SkipChunk(chunk);
}

// Reports the bytes of a chunk after what its handler read, before they are skipped.
void ReportUnreadBytes(Model3DS& model, const Chunk& chunk)
{
    const uint64_t end = chunk.offset + chunk.length;
    if (!model.reader.endOfFile && model.reader.position < end) {
        model.Warn(chunk, "unread bytes",
                   Format("%" PRIu64 " bytes after its fields are skipped", end - model.reader.position));
    }
}

// Runs step as the rule says: for both views, or for the authored view alone (which
// reports the bytes after the fields of a handler that reads its own fields only).
template <class Step> void ReadAsRuled(Model3DS& model, Chunk& chunk, const ChunkRule& rule, Step step)
{
    if (!rule.Has(AuthoredOnly)) {
        step();
        return;
    }
    ReadForAuthoredOnly(model, chunk, [&] {
        step();
        if (rule.Has(FieldsOnly)) ReportUnreadBytes(model, chunk);
    });
}

// Walks a node's children with the authored node at index as the one being read.
void WalkNode(Model3DS& model, Chunk& chunk, int32_t index)
{
    const int32_t outer = model.reader.authoredNode;
    model.reader.authoredNode = index;
    model.WalkChunks(chunk);
    model.reader.authoredNode = outer;
}

void AddObject(Model3DS& model, Chunk& child, const ChunkRule& rule)
{
    if (ListFull(model, child, model.numObjects, "objects")) return;
    AddObjectRecord(model.objects, model.numObjects);
    model.authored.objects.emplace_back();
    (model.*rule.read)(child);
}

void AddMaterial(Model3DS& model, Chunk& child)
{
    if (ListFull(model, child, model.numMaterials, "materials")) return;
    Material material;
    std::memset(&material, 0, sizeof material);
    model.materials.push_back(material);
    model.authored.materials.emplace_back();
    model.reader.materialsByName[""].push_back(model.numMaterials);
    ++model.numMaterials;
    model.WalkChunks(child);
}

void AddObjectNode(Model3DS& model, Chunk& child)
{
    if (ListFull(model, child, model.numNodes, "object nodes")) return;
    AddObjectRecord(model.nodes, model.numNodes);
    AuthoredNode node;
    node.classicNode = model.numNodes - 1;
    model.authored.nodes.push_back(node);
    WalkNode(model, child, int32_t(model.authored.nodes.size() - 1));
}

// A node of another kind: the authored view's alone.
void AddOtherNode(Model3DS& model, Chunk& child)
{
    if (model.authored.nodes.size() >= MAX_OTHER_NODES + size_t(model.numNodes)) {
        model.Warn(child, "nodes", Format("more than %zu nodes of other kinds; the rest are skipped", MAX_OTHER_NODES));
        return;
    }
    AuthoredNode node;
    node.kind = NodeKindOf(child.id);
    model.authored.nodes.push_back(node);
    WalkNode(model, child, int32_t(model.authored.nodes.size() - 1));
}

// A map of the last material: its children fill the authored map the rule names
// (outside chunks read for the authored view alone).
void ReadMap(Model3DS& model, Chunk& child, const ChunkRule& rule)
{
    ReaderState& reader = model.reader;
    const int32_t outerMaterial = reader.authoredMapMaterial;
    AuthoredMap AuthoredMaterial::*const outerField = reader.authoredMapField;
    reader.authoredMapMaterial = -1;
    reader.authoredMapField = nullptr;
    if (!model.authored.materials.empty() && reader.authoredOnlyDepth == 0) {
        reader.authoredMapMaterial = int32_t(model.authored.materials.size() - 1);
        reader.authoredMapField = rule.map;
        AuthoredMapBeingRead(model)->present = true;
    }
    ReadAsRuled(model, child, rule, [&] { model.WalkChunks(child); });
    reader.authoredMapMaterial = outerMaterial;
    reader.authoredMapField = outerField;
}

void Dispatch(Model3DS& model, Chunk& child)
{
    const ChunkRule* rule = FindChunkRule(child.id);
    if (rule == nullptr || (model.reader.authoredOnlyDepth > 0 && !rule->Has(InsideAuthoredOnly))) {
        model.SkipChunk(child);
        return;
    }
    switch (rule->action) {
    case ChunkAction::Walk: model.WalkChunks(child); break;
    case ChunkAction::Object: AddObject(model, child, *rule); break;
    case ChunkAction::Material: AddMaterial(model, child); break;
    case ChunkAction::Node: AddObjectNode(model, child); break;
    case ChunkAction::Keyed: ReadForAuthoredOnly(model, child, [&] { AddOtherNode(model, child); }); break;
    case ChunkAction::Map: ReadMap(model, child, *rule); break;
    case ChunkAction::Read: ReadAsRuled(model, child, *rule, [&] { (model.*rule->read)(child); }); break;
    }
}

// Cuts a child to its parent's end, which lies within the file; only a child that
// reaches beyond what its parent declared is at fault itself.
void CutToParent(Model3DS& model, const Chunk& parent, Chunk& child)
{
    const uint64_t parentEnd = parent.offset + parent.length;
    const uint64_t declaredEnd = child.offset + child.length;
    if (declaredEnd <= parentEnd) {
        return;
    }
    if (declaredEnd > parent.offset + parent.declaredLength) {
        model.Warn(child, "beyond parent",
                   Format("declares %" PRIu32 " bytes, beyond its parent's end; it is read up to %" PRIu64,
                          child.length, parentEnd - child.offset));
    }
    child.length = uint32_t(parentEnd - child.offset);
}

// After its rule: a child not read to its end is skipped to it, the bytes reported
// when its handler reads its own fields only.
void FinishChild(Model3DS& model, const Chunk& child)
{
    const uint64_t childEnd = child.offset + child.length;
    if (model.reader.endOfFile || model.reader.position >= childEnd) {
        return;
    }
    if (const ChunkRule* rule = FindChunkRule(child.id); rule != nullptr && rule->Has(FieldsOnly)) {
        ReportUnreadBytes(model, child);
    }
    if (!model.SkipTo(childEnd)) {
        ReportFileEnd(model, child);
    }
}

}  // namespace

const ChunkRule* FindChunkRule(uint16_t id)
{
    for (const ChunkRule& rule : RULES) {
        if (rule.id == id) return &rule;
    }
    return nullptr;
}

bool IsContainerChunk(uint16_t id)
{
    if (id == CHUNK_MAIN) return true;
    const ChunkRule* rule = FindChunkRule(id);
    return rule != nullptr && (rule->action == ChunkAction::Walk || rule->action == ChunkAction::Material ||
                               rule->action == ChunkAction::Node || rule->action == ChunkAction::Map ||
                               rule->action == ChunkAction::Keyed);
}

void Model3DS::WalkChunks(Chunk& parent)
{
    if (parent.bytesRead >= parent.length) {
        return;
    }
    if (reader.depth >= MAX_DEPTH) {
        Warn(parent, "nested too deep", Format("its children lie deeper than %d levels and are skipped", MAX_DEPTH));
        return;
    }
    ++reader.depth;
    while (parent.bytesRead < parent.length && !reader.endOfFile) {
        const uint32_t remaining = parent.length - parent.bytesRead;
        if (remaining < HEADER_SIZE) {
            if (!WasCut(parent)) {
                Warn(parent, "stray bytes",
                     Format("%" PRIu32 " bytes after its last child, too few for a chunk, are skipped", remaining));
            }
            break;
        }
        reader.limit = parent.offset + parent.length;
        Chunk child = ReadChunkHeader();
        if (child.bytesRead < HEADER_SIZE) {
            ReportFileEnd(*this, parent);
            break;
        }
        if (child.length < HEADER_SIZE) {
            Warn(child, "length below header",
                 Format("declares length %" PRIu32 ", below its 6-byte header; the rest of its parent is skipped",
                        child.length));
            break;
        }
        CutToParent(*this, parent, child);
        reader.limit = child.offset + child.length;
        Dispatch(*this, child);
        FinishChild(*this, child);
        parent.bytesRead += child.length;
    }
    --reader.depth;
}

ObjectRecord* Model3DS::LastObjectFor(const Chunk& chunk)
{
    if (objects.empty()) {
        Warn(chunk, "no record", "no object block precedes it; it is skipped");
        return nullptr;
    }
    return &objects.back();
}

Material* Model3DS::LastMaterialFor(const Chunk& chunk)
{
    if (materials.empty()) {
        Warn(chunk, "no record", "no material block precedes it; it is skipped");
        return nullptr;
    }
    return &materials.back();
}

ObjectRecord* Model3DS::LastNodeFor(const Chunk& chunk)
{
    if (nodes.empty()) {
        Warn(chunk, "no record", "no object node precedes it; it is skipped");
        return nullptr;
    }
    return &nodes.back();
}

AuthoredNode* Model3DS::CurrentAuthoredNode()
{
    const int32_t index = reader.authoredNode;
    return index >= 0 && size_t(index) < authored.nodes.size() ? &authored.nodes[size_t(index)] : nullptr;
}

AuthoredMap* read3ds::AuthoredMapBeingRead(Model3DS& model)
{
    const ReaderState& reader = model.reader;
    std::vector<AuthoredMaterial>& materials = model.authored.materials;
    return reader.authoredMapField != nullptr && reader.authoredMapMaterial >= 0 &&
                   size_t(reader.authoredMapMaterial) < materials.size()
               ? &(materials[size_t(reader.authoredMapMaterial)].*reader.authoredMapField)
               : nullptr;
}
