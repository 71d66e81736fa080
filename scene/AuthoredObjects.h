// The drawable form of a model for the authored mode, built beside the classic view's
// render objects from the same records and the authored data (model/Authored.h).
//
// Per object, one batch per material its faces use (faces out of range are left
// out, as in the classic view's batches), in material order; consecutive materials drawn
// with the same device state (material, texture, specular, transparency) share one.
// Each face has three vertices of its own:
// - normals from the smoothing groups: a face corner takes the angle-weighted sum of
//   the normals of the faces around its position that share a smoothing bit with its
//   face; a face in no group stays flat;
// - the material's colour with alpha 1 - transparency; texture coordinates through
//   the texture map's scale, offset and rotation (about the map's centre); a mesh
//   without texture coordinates draws its textured materials untextured, in their
//   colour (one line);
// - a specular highlight from the specular colour times its strength, none for a
//   shininess of 0;
// - a two-sided material gets a second batch of its faces turned the other way with
//   their normals reversed, so that they are drawn and lit from behind as well.
// A mirrored texture map (tiling bit 0x2) is drawn from a texture of four mirrored
// copies; an opacity map becomes the alpha of the material's texture (white without
// one); both are made once each, inside the texture memory (scene/AuthoredTextures.h). Transparent materials (transparency, or an opacity map) are drawn after all
// opaque ones, blended and without depth writes, objects back to front.
#pragma once
#include <cstdint>
#include <vector>

#include "d3d8/D3D8.h"
#include "model/Model3DS.h"

// One drawing of an object: its world matrix (row vectors, viewer axes) and whether
// that matrix turns the winding of its faces.
struct DrawInstance {
    int32_t object = 0;
    Matrix4 world{};
    bool mirrored = false;
};

// How the faces of a material are shaded in the authored mode.
// A material's texture mapping as its map chunks give it: a stored (u, v) ->
// ((u, v) - 0.5) rotated, scaled, + 0.5 + offset, in the file's v.
struct TextureMapping {
    float rotationCos = 1, rotationSin = 0, uScale = 1, vScale = 1, uOffset = 0, vOffset = 0;
    // The map's rotation (degrees), scale and offset; a field that is not finite as the identity's.
    static TextureMapping Of(const AuthoredMap& map);
    // The stored coordinate mapped, in the stored form again (v = 1 - the file's v).
    TexCoord Apply(TexCoord stored) const;
};

struct AuthoredShading {
    D3DMATERIAL8 material{};  // specular colour and power, emissive; the vertex colour is the diffuse
    bool specular = false;
    bool transparent = false;
    bool twoSided = false;
    IDirect3DTexture8* texture = nullptr;  // not owned (the scene's table, or AuthoredObjects' own)
    uint32_t colour = 0;                   // ARGB of its vertices
    TextureMapping mapping;                // then halved for a mirrored map
    float mirrorDivisor = 1;               // 2 for a mirrored map, else 1
};

struct AuthoredBatch {
    int32_t shading = 0;  // index into the shadings: that of its first faces
    IDirect3DVertexBuffer8* buffer = nullptr;
    int32_t vertexCount = 0;
    bool back = false;  // the reversed copy of a two-sided material's faces
};

struct AuthoredDrawable {
    std::vector<AuthoredBatch> batches;
    Vec3 centre{};  // of its vertices' bounds, for the order of transparent objects
    bool transparent = false;
    int64_t faces = 0;  // faces drawn once per drawing (in range)
};

struct ShadingFaces;

class AuthoredObjects {
public:
    AuthoredObjects() = default;
    AuthoredObjects(const AuthoredObjects&) = delete;
    AuthoredObjects& operator=(const AuthoredObjects&) = delete;
    ~AuthoredObjects() { Release(); }

    // Builds every object's batches on the model's device (after Model3DS::Create,
    // whose texture table it uses); modelPath finds the opacity maps' files.
    void Build(const Model3DS& model, const char* modelPath);
    // Releases the vertex buffers and the textures made here.
    void Release();
    // Draws the instances: opaque batches in instance order, then transparent ones,
    // the instances back to front by their centres' depth under view. fit, when not
    // null, follows every world matrix. Normals are renormalised while it draws.
    // ambientLit: each material reflects the ambient light in its own colour (else
    // the ambient light is not seen).
    void Draw(IDirect3DDevice8* device, const std::vector<DrawInstance>& instances, const Matrix4& view,
              const Matrix4* fit, bool ambientLit = false) const;

    const std::vector<AuthoredDrawable>& Objects() const { return objects_; }
    const std::vector<AuthoredShading>& Shadings() const { return shadings_; }
    bool Built() const { return built_; }

private:
    void BuildObject(const Model3DS& model, size_t index);
    // Moves the textured groups of an object without texture coordinates to the
    // untextured twins of their shadings (one line).
    void DrawUntextured(const ObjectRecord& object, std::vector<ShadingFaces>& groups);
    // The shading's copy without its texture, made once.
    int32_t UntexturedTwin(int32_t shading);

    bool built_ = false;
    std::vector<AuthoredDrawable> objects_;
    // per material, then one for faces without a material, then the untextured twins
    std::vector<AuthoredShading> shadings_;
    std::vector<bool> tinted_;             // per material's shading: transparency of its own
    std::vector<int32_t> untexturedTwin_;  // per shading, -1 until made
    std::vector<IDirect3DTexture8*> ownTextures_;
};

// Per face of object, the normals of its three corners (viewer axes) from the
// smoothing groups (one word per face; missing words count as no group).
std::vector<Vec3> SmoothedNormals(const ObjectRecord& object, const std::vector<uint32_t>& groups);
