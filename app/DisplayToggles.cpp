#include "app/DisplayToggles.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <numbers>
#include <vector>

#include "app/App.h"
#include "app/Options.h"
#include "scene/RenderObject.h"

namespace {

// The edges' lit colour: an emissive term far beyond the lights' sum, so that the
// clamped colour is black (negative) or white whatever lights the view set.
constexpr float EDGE_EMISSIVE = 1.0e6f;
// Edges of faces drawn in the same frame lie this far in front of them.
constexpr DWORD EDGE_ZBIAS = 2;
constexpr int GRID_CELLS = 10;                                              // a side of the grid, in cells
constexpr D3DCOLOR AXIS_COLOURS[3] = {0xFFE02020, 0xFF20C020, 0xFF2040F0};  // x, y, z

// The real device under another name for the edge pass: the view's drawing as it
// is, but every face as its edges, untextured, in the edge colour, without
// blending or specular light (the device draws lines with the plain fragment). The
// states the view sets that would undo those are not passed on.
class EdgePassDevice final : public IDirect3DDevice8 {
public:
    explicit EdgePassDevice(IDirect3DDevice8* device) : d_(device) {}

    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z, DWORD stencil) override
    {
        return d_->Clear(count, rects, flags, colour, z, stencil);
    }
    HRESULT BeginScene() override { return d_->BeginScene(); }
    HRESULT EndScene() override { return d_->EndScene(); }
    HRESULT Present(const RECT* s, const RECT* d, HWND w, const void* r) override { return d_->Present(s, d, w, r); }
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override
    {
        return d_->SetTransform(state, matrix);
    }
    HRESULT SetMaterial(const D3DMATERIAL8*) override { return D3D_OK; }
    HRESULT SetLight(DWORD index, const D3DLIGHT8* light) override { return d_->SetLight(index, light); }
    // The lights the view turns on stay off while the edges are drawn (the emissive
    // term decides their colour alone); Restore leaves each slot the view touched as
    // the view last asked.
    HRESULT LightEnable(DWORD index, BOOL enable) override
    {
        asked_[index] = enable;
        return enable == TRUE || enable == FALSE ? d_->LightEnable(index, FALSE) : d_->LightEnable(index, enable);
    }
    void Restore()
    {
        for (const auto& [index, enable] : asked_)
            if (enable == TRUE) d_->LightEnable(index, TRUE);
    }
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override
    {
        switch (state) {
        case D3DRS_FILLMODE:
        case D3DRS_ZBIAS:
        case D3DRS_LIGHTING:
        case D3DRS_SPECULARENABLE:
        case D3DRS_ALPHABLENDENABLE:
        case D3DRS_SRCBLEND:
        case D3DRS_DESTBLEND:
        case D3DRS_ZWRITEENABLE: return D3D_OK;
        default: return d_->SetRenderState(state, value);
        }
    }
    HRESULT SetTexture(DWORD stage, IDirect3DTexture8*) override { return d_->SetTexture(stage, nullptr); }
    HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer8* buffer, UINT stride) override
    {
        return d_->SetStreamSource(stream, buffer, stride);
    }
    HRESULT SetVertexShader(DWORD handle) override { return d_->SetVertexShader(handle); }
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) override
    {
        return d_->DrawPrimitive(type, start, count);
    }
    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                               IDirect3DVertexBuffer8** buffer) override
    {
        return d_->CreateVertexBuffer(length, usage, fvf, pool, buffer);
    }
    HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                          IDirect3DTexture8** texture) override
    {
        return d_->CreateTexture(width, height, levels, usage, format, pool, texture);
    }
    HRESULT GetBackBufferView(PictureView* view) override { return d_->GetBackBufferView(view); }

private:
    IDirect3DDevice8* d_;
    std::map<DWORD, BOOL> asked_;
};

// While it lives, the scene, its render objects and the program draw on another device.
class DeviceSwap {
public:
    explicit DeviceSwap(IDirect3DDevice8* device) : real_(g_device)
    {
        g_device = device;
        g_scene.device = device;
        for (int32_t i = 0; g_scene.renderObjects != nullptr && i < g_scene.numRenderObjects; ++i)
            g_scene.renderObjects[i].device = device;
    }
    ~DeviceSwap()
    {
        g_device = real_;
        g_scene.device = real_;
        for (int32_t i = 0; g_scene.renderObjects != nullptr && i < g_scene.numRenderObjects; ++i)
            g_scene.renderObjects[i].device = real_;
    }
    DeviceSwap(const DeviceSwap&) = delete;
    DeviceSwap& operator=(const DeviceSwap&) = delete;

private:
    IDirect3DDevice8* real_;
};

void RenderEdges(bool overFaces)
{
    IDirect3DDevice8* device = g_device;
    const float sign = EdgeColour(BackgroundColour()) == 0xFF000000 ? -1.0f : 1.0f;
    D3DMATERIAL8 material{};
    material.Emissive = D3DCOLORVALUE{sign * EDGE_EMISSIVE, sign * EDGE_EMISSIVE, sign * EDGE_EMISSIVE, 0.0f};
    device->SetMaterial(&material);
    device->SetTexture(0, nullptr);
    device->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
    device->SetRenderState(D3DRS_ZBIAS, overFaces ? EDGE_ZBIAS : 0);
    device->SetRenderState(D3DRS_LIGHTING, TRUE);
    device->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    EdgePassDevice edges(device);
    {
        DeviceSwap swap(&edges);
        g_program.view->Render();
    }
    edges.Restore();
    device->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
    device->SetRenderState(D3DRS_ZBIAS, 0);
}

void DrawLines(const std::vector<ColouredLine>& lines, const Matrix4& placement)
{
    if (lines.empty()) return;
    IDirect3DDevice8* device = g_device;
    IDirect3DVertexBuffer8* buffer = nullptr;
    const UINT length = UINT(lines.size() * 2 * sizeof(SceneVertex));
    if (FAILED(device->CreateVertexBuffer(length, 0, SCENE_FVF, D3DPOOL_MANAGED, &buffer))) return;
    BYTE* bytes = nullptr;
    if (SUCCEEDED(buffer->Lock(0, length, &bytes, 0))) {
        std::vector<SceneVertex> vertices;
        vertices.reserve(lines.size() * 2);
        for (const ColouredLine& line : lines) {
            vertices.push_back(SceneVertex{line.a, Vec3{0, 0, 0}, line.colour, 0.0f, 0.0f});
            vertices.push_back(SceneVertex{line.b, Vec3{0, 0, 0}, line.colour, 0.0f, 0.0f});
        }
        std::memcpy(bytes, vertices.data(), length);
        buffer->Unlock();
        device->SetTransform(D3DTS_WORLD, &placement);
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
        device->SetTexture(0, nullptr);
        device->SetStreamSource(0, buffer, sizeof(SceneVertex));
        device->SetVertexShader(SCENE_FVF);
        device->DrawPrimitive(D3DPT_LINELIST, 0, UINT(lines.size()));
        device->SetStreamSource(0, nullptr, 0);
        device->SetRenderState(D3DRS_LIGHTING, TRUE);
    }
    buffer->Release();
}

bool ParseUnit(std::string_view text, float* value)
{
    float parsed = 0.0f;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !(parsed >= 0.0f) ||
        parsed > 1.0f) {
        return false;
    }
    *value = parsed;
    return true;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A step of 1, 2 or 5 times a power of ten near span / cells.
float GridStep(float span)
{
    const double raw = std::max(double(span), 1e-20) / GRID_CELLS;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= raw) return float(m * power);
    return float(10 * power);
}

}  // namespace

FaceMode NextFaceMode(FaceMode mode)
{
    switch (mode) {
    case FaceMode::Faces: return FaceMode::FacesAndEdges;
    case FaceMode::FacesAndEdges: return FaceMode::Edges;
    case FaceMode::Edges: break;
    }
    return FaceMode::Faces;
}

bool ParseBackground(const std::string& text, D3DCOLOR* colour)
{
    if (text.size() == 7 && text[0] == '#') {
        uint32_t rgb = 0;
        for (size_t i = 1; i < 7; ++i) {
            const int digit = HexDigit(text[i]);
            if (digit < 0) return false;
            rgb = rgb << 4 | uint32_t(digit);
        }
        *colour = 0xFF000000u | rgb;
        return true;
    }
    const std::string_view all(text);
    const size_t first = all.find(','), second = first == std::string_view::npos ? first : all.find(',', first + 1);
    if (second == std::string_view::npos) return false;
    float r = 0, g = 0, b = 0;
    if (!ParseUnit(all.substr(0, first), &r) || !ParseUnit(all.substr(first + 1, second - first - 1), &g) ||
        !ParseUnit(all.substr(second + 1), &b)) {
        return false;
    }
    const auto level = [](float c) { return uint32_t(std::lround(c * 255.0f)); };
    *colour = 0xFF000000u | level(r) << 16 | level(g) << 8 | level(b);
    return true;
}

D3DCOLOR EdgeColour(D3DCOLOR background)
{
    const double r = (background >> 16) & 0xFF, g = (background >> 8) & 0xFF, b = background & 0xFF;
    return 0.299 * r + 0.587 * g + 0.114 * b >= 128.0 ? 0xFF000000u : 0xFFFFFFFFu;
}

Matrix4 TurntableSpin(const Vec3& centre)
{
    Matrix4 to, turn, back, spin;
    BuildTranslation(&to, -centre.x, -centre.y, -centre.z);
    BuildRotationY(&turn, g_program.display.turntableAngle);
    BuildTranslation(&back, centre.x, centre.y, centre.z);
    MultiplyMatrices(&spin, &to, &turn);
    return *MultiplyMatrices(&spin, &spin, &back);
}

D3DCOLOR BackgroundColour() { return g_program.display.background.value_or(DEFAULT_BACKGROUND); }

void BoxLines(const SceneBounds& bounds, D3DCOLOR colour, std::vector<ColouredLine>* lines)
{
    if (bounds.empty) return;
    const auto corner = [&](int i) {
        return Vec3{i & 1 ? bounds.max.x : bounds.min.x, i & 2 ? bounds.max.y : bounds.min.y,
                    i & 4 ? bounds.max.z : bounds.min.z};
    };
    for (int i = 0; i < 8; ++i)
        for (int bit = 1; bit < 8; bit <<= 1)
            if ((i & bit) == 0) lines->push_back(ColouredLine{corner(i), corner(i | bit), colour});
}

void GridLines(const DrawnExtent& extent, D3DCOLOR colour, std::vector<ColouredLine>* lines)
{
    const SceneBounds& b = extent.bounds;
    if (b.empty) return;
    const float cx = b.min.x / 2 + b.max.x / 2, cz = b.min.z / 2 + b.max.z / 2, y = b.min.y;
    const float span = std::max({b.max.x - b.min.x, b.max.z - b.min.z, (b.max.y - b.min.y) / 2}) * 1.5f;
    const float step = GridStep(span);
    if (!std::isfinite(step) || !std::isfinite(cx + cz + y)) return;
    const float half = step * GRID_CELLS / 2;
    // Lines on whole steps, so that the grid stands still as the model moves a little.
    const float x0 = std::round(cx / step) * step - half, z0 = std::round(cz / step) * step - half;
    for (int i = 0; i <= GRID_CELLS; ++i) {
        const float x = x0 + float(i) * step, z = z0 + float(i) * step;
        lines->push_back(ColouredLine{Vec3{x, y, z0}, Vec3{x, y, z0 + 2 * half}, colour});
        lines->push_back(ColouredLine{Vec3{x0, y, z}, Vec3{x0 + 2 * half, y, z}, colour});
    }
    // The axes from the grid's centre, half its side long, the up one as tall.
    const Vec3 centre{x0 + half, y, z0 + half};
    for (int axis = 0; axis < 3; ++axis) {
        const Vec3& d = extent.axes[axis];
        lines->push_back(ColouredLine{centre, Vec3{centre.x + d.x * half, centre.y + d.y * half, centre.z + d.z * half},
                                      AXIS_COLOURS[axis]});
    }
}

void RenderDisplayed()
{
    DisplayToggles& display = g_program.display;
    if (display.turntableFrames > 0) {
        // The classic view's vertical is the world's: its camera turns. The others
        // turn the model about its own (TurntableSpin), which a tilt may have moved.
        const float share = float(display.framesDrawn % display.turntableFrames) / float(display.turntableFrames);
        if (display.framesDrawn == 0) display.turntableStart = g_program.viewControl;
        if (g_program.view->Kind() == ViewKind::Classic) {
            g_program.viewControl = Turn(display.turntableStart, 360.0f * share, 0.0f);
        } else {
            display.turntableAngle = float(2 * std::numbers::pi) * share;
        }
    }
    ++display.framesDrawn;
    if (display.faces != FaceMode::Edges) g_program.view->Render();
    if (display.faces != FaceMode::Faces) RenderEdges(display.faces == FaceMode::FacesAndEdges);
    if (!display.bounds && !display.grid) return;
    DrawnExtent extent;
    g_program.view->Extent(&extent);
    std::vector<ColouredLine> lines;
    if (display.bounds)
        BoxLines(extent.bounds, EdgeColour(BackgroundColour()) == 0xFF000000 ? 0xFF303030 : 0xFFE0E0E0, &lines);
    if (display.grid) GridLines(extent, 0xFF808080, &lines);
    DrawLines(lines, extent.placement);
}

void ApplyDisplayOptions(const Options& options)
{
    DisplayToggles& display = g_program.display;
    display.faces = options.wireframe ? FaceMode::Edges : options.edges ? FaceMode::FacesAndEdges : FaceMode::Faces;
    display.bounds = options.bounds;
    display.grid = options.grid;
    if (options.background) display.background = *options.background;
    display.turntableFrames = options.turntable;
}

void CycleFaceMode() { g_program.display.faces = NextFaceMode(g_program.display.faces); }
void ToggleBounds() { g_program.display.bounds = !g_program.display.bounds; }
void ToggleGrid() { g_program.display.grid = !g_program.display.grid; }
