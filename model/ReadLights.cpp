// The 3DS reader's lights, for the authored view alone: the editor section's ambient
// light and the light object blocks (omni lights and spotlights) with their colour,
// multiplier, switches and ranges. The classic reader skips them and notes only that a
// light is there. Their tracks are read with the other tracks (model/ReadKeyframer.cpp).
#include "model/ChunkReading.h"
#include "model/Chunks.h"

using namespace read3ds;

namespace {

// The light whose chunks are being read, or null outside lights.
AuthoredLight* LightBeingRead(Model3DS& model)
{
    const int32_t index = model.reader.authoredLight;
    std::vector<AuthoredObject>& objects = model.authored.objects;
    return index >= 0 && size_t(index) < objects.size() ? &objects[size_t(index)].light : nullptr;
}

// Where a colour chunk's colour goes: the ambient light's or the light's being read.
float* ColourBeingRead(Model3DS& model, bool** present)
{
    if (model.reader.readingAmbient) {
        *present = &model.authored.hasAmbient;
        return model.authored.ambient;
    }
    AuthoredLight* light = LightBeingRead(model);
    if (light == nullptr) return nullptr;
    *present = &light->hasColour;
    return light->colour;
}

}  // namespace

void Model3DS::ReadAmbientLight(Chunk& chunk)
{
    // Its payload is its colour chunks.
    const bool outer = reader.readingAmbient;
    reader.readingAmbient = true;
    WalkChunks(chunk);
    reader.readingAmbient = outer;
}

void Model3DS::ReadLight(Chunk& chunk)
{
    hasLights = true;
    // The light's position, then its chunks.
    uint8_t values[12];
    if (LastObjectFor(chunk) == nullptr || !ReadExact(chunk, values, sizeof values)) return;
    const int32_t index = int32_t(authored.objects.size() - 1);
    AuthoredObject& object = authored.objects.back();
    object.hasLight = true;
    object.light = AuthoredLight{};
    object.light.position = Vec3At(values);
    const int32_t outer = reader.authoredLight;
    reader.authoredLight = index;
    WalkChunks(chunk);
    reader.authoredLight = outer;
}

void Model3DS::ReadSpotlight(Chunk& chunk)
{
    AuthoredLight* light = LightBeingRead(*this);
    if (light == nullptr) {
        SkipChunk(chunk);
        return;
    }
    // Target, hotspot, falloff, then its chunks. A spotlight whose cone is unknown
    // would light what it should not: without them the light is not kept.
    uint8_t values[20];
    if (!ReadExact(chunk, values, sizeof values)) {
        authored.objects[size_t(reader.authoredLight)].hasLight = false;
        return;
    }
    light->spot = true;
    light->target = Vec3At(values);
    light->hotspot = F32(values + 12);
    light->falloff = F32(values + 16);
    WalkChunks(chunk);
}

void Model3DS::ReadLightColour(Chunk& chunk)
{
    bool* present = nullptr;
    float* colour = ColourBeingRead(*this, &present);
    if (colour == nullptr) {
        SkipChunk(chunk);
        return;
    }
    uint8_t values[12];
    if (chunk.id == CHUNK_COLOUR_24) {
        if (!ReadExact(chunk, values, 3)) return;
        for (int c = 0; c < 3; ++c) colour[c] = float(values[c]) / 255.0f;
    } else {
        if (!ReadExact(chunk, values, 12)) return;
        for (int c = 0; c < 3; ++c) colour[c] = F32(values + 4 * c);
    }
    *present = true;
}

void Model3DS::ReadLightSwitch(Chunk& chunk)
{
    AuthoredLight* light = LightBeingRead(*this);
    if (light == nullptr) return;
    bool* field = chunk.id == CHUNK_LIGHT_OFF         ? &light->off
                  : chunk.id == CHUNK_LIGHT_ATTENUATE ? &light->attenuated
                                                      : &light->overshoot;
    *field = true;
}

void Model3DS::ReadLightValue(Chunk& chunk)
{
    AuthoredLight* light = LightBeingRead(*this);
    uint8_t value[4];
    if (light == nullptr) {
        SkipChunk(chunk);
        return;
    }
    if (!ReadExact(chunk, value, sizeof value)) return;
    float* field = chunk.id == CHUNK_SPOT_ROLL           ? &light->roll
                   : chunk.id == CHUNK_LIGHT_INNER_RANGE ? &light->innerRange
                   : chunk.id == CHUNK_LIGHT_OUTER_RANGE ? &light->outerRange
                                                         : &light->multiplier;
    *field = F32(value);
}

std::vector<NamedLight> Model3DS::FileLights() const
{
    std::vector<NamedLight> lights;
    for (size_t i = 0; i < authored.objects.size() && i < objects.size(); ++i) {
        if (authored.objects[i].hasLight) lights.push_back(NamedLight{objects[i].name, &authored.objects[i].light});
    }
    return lights;
}
