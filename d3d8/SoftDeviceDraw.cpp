// The software device's recording: a draw's snapshot of the state, its shade block
// and the triangles it reads, kept until the next flush.
#include "d3d8/SoftDevice.h"

#include <algorithm>
#include <cmath>

#include "d3d8/SoftDeviceShared.h"
#include "raster/AllocationPoints.h"

using softdevice::ReportLostWork;

namespace {

constexpr size_t MAX_PENDING_TRIANGLES = 262144;  // flush beyond this many recorded triangles
constexpr size_t MAX_PENDING_COMMANDS = 16384;

RgbColour ColourOf(const D3DCOLORVALUE& c) { return RgbColour{c.r, c.g, c.b}; }

// A spot light in view space: the point light's terms and the cone's.
void ShadeSpotLight(const D3DLIGHT8& spot, const Matrix4& view, ShadeLight* light)
{
    light->point = true;
    light->position = TransformPoint(spot.Position, view);
    light->range = spot.Range;
    light->attenuation0 = spot.Attenuation0;
    light->attenuation1 = spot.Attenuation1;
    light->attenuation2 = spot.Attenuation2;
    light->spot = true;
    const Vec3& d = spot.Direction;
    // the direction through the view rotation, normalised
    Vec3 direction{d.x * view.m[0][0] + d.y * view.m[1][0] + d.z * view.m[2][0],
                   d.x * view.m[0][1] + d.y * view.m[1][1] + d.z * view.m[2][1],
                   d.x * view.m[0][2] + d.y * view.m[1][2] + d.z * view.m[2][2]};
    NormalizeVec3(&light->spotDirection, &direction);
    light->cosHalfInner = std::cos(spot.Theta * 0.5f);
    light->cosHalfOuter = std::cos(spot.Phi * 0.5f);
}

}  // namespace

SoftDevice::ShadeBlock SoftDevice::BuildShadeBlock() const
{
    ShadeBlock block;
    block.view = view_;
    VertexStageState& s = block.vertex;
    s.projection = projection_;
    s.lighting = lighting_ == TRUE;
    s.normalizeNormals = normalizeNormals_ == TRUE;
    if (!s.lighting) return block;
    s.specular = specular_ == TRUE;
    s.materialSpecular = ColourOf(material_.Specular);
    s.power = material_.Power;
    s.emissive = ColourOf(material_.Emissive);
    s.materialAmbient = ColourOf(material_.Ambient);
    s.globalAmbient =
        RgbColour{static_cast<float>((ambient_ >> 16) & 0xFF) / 255.0f,
                  static_cast<float>((ambient_ >> 8) & 0xFF) / 255.0f, static_cast<float>(ambient_ & 0xFF) / 255.0f};
    // lights go to view space, where the vertices are lit
    for (const LightSlot& slot : lights_) {
        if (!slot.enabled || s.numLights == PIPELINE_MAX_LIGHTS) continue;
        ShadeLight& light = s.lights[s.numLights++];
        light.diffuse = ColourOf(slot.light.Diffuse);
        light.ambient = ColourOf(slot.light.Ambient);
        light.specular = ColourOf(slot.light.Specular);
        if (slot.light.Type == D3DLIGHT_POINT) {
            light.point = true;
            light.position = TransformPoint(slot.light.Position, view_);
            light.range = slot.light.Range;
            light.attenuation0 = slot.light.Attenuation0;
            light.attenuation1 = slot.light.Attenuation1;
            light.attenuation2 = slot.light.Attenuation2;
        } else if (slot.light.Type == D3DLIGHT_SPOT) {
            ShadeSpotLight(slot.light, view_, &light);
        } else {
            const Vec3& d = slot.light.Direction;
            // towards the light: -direction through the view rotation, normalised
            Vec3 toLight{-(d.x * view_.m[0][0] + d.y * view_.m[1][0] + d.z * view_.m[2][0]),
                         -(d.x * view_.m[0][1] + d.y * view_.m[1][1] + d.z * view_.m[2][1]),
                         -(d.x * view_.m[0][2] + d.y * view_.m[1][2] + d.z * view_.m[2][2])};
            NormalizeVec3(&light.toLight, &toLight);
        }
    }
    return block;
}

void SoftDevice::RecordDraw(uint32_t firstTriangle, uint32_t numTriangles, Primitive primitive)
{
    // the state but for the world matrix is shared with the draws before it while it holds
    if (shadeBlocks_.empty() || shadeChangesBlocked_ != shadeChanges_) {
        if (shadeBlocks_.size() == shadeBlocks_.capacity()) CheckDeviceAllocation();
        shadeBlocks_.push_back(BuildShadeBlock());
        shadeChangesBlocked_ = shadeChanges_;
    }
    DrawCommand command;
    command.world = world_;
    command.shade = static_cast<uint32_t>(shadeBlocks_.size() - 1);
    command.cull = static_cast<D3DCULL>(cullMode_);
    command.fragment.depthTest = zEnable_ == D3DZB_TRUE && !depth_.empty();
    command.fragment.depthWrite = zWriteEnable_ == TRUE;
    command.fragment.depthFunc = static_cast<DepthFunc>(zFunc_);
    if (texture_) {
        command.fragment.texels = texture_->Texels();
        command.fragment.textureWidth = texture_->Width();
        command.fragment.textureHeight = texture_->Height();
        command.fragment.textureAlpha = texture_->HasAlpha();
    }
    command.fragment.blend = alphaBlend_ == TRUE;
    command.fragment.sourceBlend = static_cast<BlendFactor>(sourceBlend_);
    command.fragment.destinationBlend = static_cast<BlendFactor>(destinationBlend_);
    command.extended = command.fragment.blend || shadeBlocks_.back().vertex.specular;
    command.kernel = ChooseRasterKernel(command.fragment, Target());
    command.lessTest = command.fragment.depthTest && (command.fragment.depthFunc == DepthFunc::Less ||
                                                      command.fragment.depthFunc == DepthFunc::LessEqual);
    command.depthWrites = command.fragment.depthTest && command.fragment.depthWrite;
    command.buffer = stream_;
    command.texture = texture_;
    command.firstByte = static_cast<size_t>(firstTriangle) * (primitive == Primitive::Lines ? 2 : 3) * streamStride_;
    command.stride = streamStride_;
    command.numTriangles = numTriangles;
    command.primitive = primitive;
    wireframeInScene_ = wireframeInScene_ || primitive == Primitive::Wireframe;
    command.depthBias = static_cast<float>(zBias_) * LINE_DEPTH_BIAS_STEP;
    // room first, so that a draw that cannot be recorded takes no reference
    if (commands_.size() == commands_.capacity()) {
        CheckDeviceAllocation();
        commands_.reserve(std::max<size_t>(16, commands_.capacity() * 2));
    }
    // the recorded draw keeps what it reads alive, and a lock of it first finishes the draw
    for (SoftPendingUse* use : {&stream_->pending, texture_ ? &texture_->pending : nullptr}) {
        if (!use) continue;
        if (use->device && use->device != this) use->device->Flush();
        use->device = this;
    }
    stream_->AddRef();
    if (texture_) texture_->AddRef();
    commands_.push_back(command);
    pendingTriangles_ += numTriangles;
}

HRESULT SoftDevice::DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount)
{
    if ((type != D3DPT_TRIANGLELIST && type != D3DPT_LINELIST) || !inScene_ || !stream_ || stream_->Locked() ||
        vertexShader_ != PIPELINE_FVF || streamStride_ < PIPELINE_VERTEX_SIZE || (texture_ && texture_->Locked()))
        return D3DERR_INVALIDCALL;
    const Primitive primitive = type == D3DPT_LINELIST       ? Primitive::Lines
                                : fillMode_ == D3DFILL_SOLID ? Primitive::Triangles
                                                             : Primitive::Wireframe;
    // lines take the fast path's fragment: no blending, no specular light
    if (primitive != Primitive::Triangles && (alphaBlend_ == TRUE || (lighting_ == TRUE && specular_ == TRUE)))
        return D3DERR_INVALIDCALL;
    if (primitiveCount == 0) return D3D_OK;
    // the last vertex read must end inside the buffer
    const uint64_t vertices = static_cast<uint64_t>(primitiveCount) * (primitive == Primitive::Lines ? 2 : 3);
    const uint64_t end = (static_cast<uint64_t>(startVertex) + vertices - 1) * streamStride_ + PIPELINE_VERTEX_SIZE;
    if (end > stream_->Length()) return D3DERR_INVALIDCALL;
    // start vertices that are not on a triangle boundary are handled by a byte offset
    const size_t startByte = static_cast<size_t>(startVertex) * streamStride_;
    uint32_t done = 0;
    while (done < primitiveCount) {
        const uint32_t room = static_cast<uint32_t>(
            MAX_PENDING_TRIANGLES > pendingTriangles_ ? MAX_PENDING_TRIANGLES - pendingTriangles_ : 0);
        if (room == 0 || commands_.size() >= MAX_PENDING_COMMANDS) {
            Flush();
            continue;
        }
        const uint32_t take = std::min(room, primitiveCount - done);
        try {
            RecordDraw(done, take, primitive);
        } catch (const std::bad_alloc&) {
            // the draw is lost, and with it the frame
            frameLost_ = true;
            ReportLostWork();
            return E_OUTOFMEMORY;
        }
        commands_.back().firstByte += startByte;
        done += take;
    }
    return D3D_OK;
}

void SoftDevice::ReleaseCommands()
{
    for (DrawCommand& command : commands_) {
        command.buffer->pending.device = nullptr;
        command.buffer->Release();
        if (command.texture) {
            command.texture->pending.device = nullptr;
            command.texture->Release();
        }
    }
    commands_.clear();
    shadeBlocks_.clear();
    jobs_.clear();
    pendingTriangles_ = 0;
}
