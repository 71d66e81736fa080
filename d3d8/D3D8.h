// The graphics device interfaces the program draws through, with the constants
// it uses. Direct3DCreate8 returns the software implementation (SoftDevice.cpp).
#pragma once
#include <cstdint>

#include "base/Math3D.h"
#include "base/Picture.h"
#include "win32/Win32.h"

using HRESULT = int32_t;
using D3DCOLOR = uint32_t;  // ARGB
using D3DVECTOR = Vec3;
using D3DMATRIX = Matrix4;

constexpr HRESULT D3D_OK = 0;
constexpr HRESULT D3DERR_INVALIDCALL = static_cast<HRESULT>(0x8876086Cu);
constexpr HRESULT D3DERR_NOTAVAILABLE = static_cast<HRESULT>(0x8876086Au);
constexpr HRESULT D3DERR_OUTOFVIDEOMEMORY = static_cast<HRESULT>(0x8876017Cu);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline bool FAILED(HRESULT hr) { return hr < 0; }

constexpr UINT D3D_SDK_VERSION = 220;
constexpr UINT D3DADAPTER_DEFAULT = 0;

enum D3DDEVTYPE : uint32_t { D3DDEVTYPE_HAL = 1, D3DDEVTYPE_REF = 2, D3DDEVTYPE_SW = 3 };

enum D3DFORMAT : uint32_t {
    D3DFMT_UNKNOWN = 0,
    D3DFMT_A8R8G8B8 = 21,
    D3DFMT_X8R8G8B8 = 22,
    D3DFMT_R5G6B5 = 23,
    D3DFMT_D16 = 80,
};

enum D3DPOOL : uint32_t { D3DPOOL_DEFAULT = 0, D3DPOOL_MANAGED = 1, D3DPOOL_SYSTEMMEM = 2 };
enum D3DSWAPEFFECT : uint32_t { D3DSWAPEFFECT_DISCARD = 1, D3DSWAPEFFECT_FLIP = 2, D3DSWAPEFFECT_COPY = 3 };
enum D3DMULTISAMPLE_TYPE : uint32_t { D3DMULTISAMPLE_NONE = 0 };

constexpr DWORD D3DCREATE_SOFTWARE_VERTEXPROCESSING = 0x20;
constexpr DWORD D3DCREATE_HARDWARE_VERTEXPROCESSING = 0x40;

enum D3DTRANSFORMSTATETYPE : uint32_t { D3DTS_VIEW = 2, D3DTS_PROJECTION = 3, D3DTS_WORLD = 256 };

enum D3DRENDERSTATETYPE : uint32_t {
    D3DRS_ZENABLE = 7,
    D3DRS_FILLMODE = 8,
    D3DRS_ZWRITEENABLE = 14,
    D3DRS_ZFUNC = 23,
    D3DRS_SRCBLEND = 19,
    D3DRS_DESTBLEND = 20,
    D3DRS_CULLMODE = 22,
    D3DRS_ALPHABLENDENABLE = 27,
    D3DRS_FOGENABLE = 28,
    D3DRS_SPECULARENABLE = 29,
    D3DRS_ZBIAS = 47,
    D3DRS_LIGHTING = 137,
    D3DRS_AMBIENT = 139,
    D3DRS_NORMALIZENORMALS = 143,
};

// Blend factors the device supports, for D3DRS_SRCBLEND and D3DRS_DESTBLEND.
enum D3DBLEND : uint32_t { D3DBLEND_ZERO = 1, D3DBLEND_ONE = 2, D3DBLEND_SRCALPHA = 5, D3DBLEND_INVSRCALPHA = 6 };
// Fill modes the device draws, for D3DRS_FILLMODE: wireframe draws a triangle's edges.
enum D3DFILLMODE : uint32_t { D3DFILL_WIREFRAME = 2, D3DFILL_SOLID = 3 };
enum D3DZBUFFERTYPE : uint32_t { D3DZB_FALSE = 0, D3DZB_TRUE = 1 };
enum D3DCULL : uint32_t { D3DCULL_NONE = 1, D3DCULL_CW = 2, D3DCULL_CCW = 3 };
enum D3DCMPFUNC : uint32_t {
    D3DCMP_NEVER = 1,
    D3DCMP_LESS = 2,
    D3DCMP_EQUAL = 3,
    D3DCMP_LESSEQUAL = 4,
    D3DCMP_GREATER = 5,
    D3DCMP_NOTEQUAL = 6,
    D3DCMP_GREATEREQUAL = 7,
    D3DCMP_ALWAYS = 8,
};

constexpr DWORD D3DCLEAR_TARGET = 0x1;
constexpr DWORD D3DCLEAR_ZBUFFER = 0x2;
constexpr DWORD D3DCLEAR_STENCIL = 0x4;

enum D3DPRIMITIVETYPE : uint32_t {
    D3DPT_POINTLIST = 1,
    D3DPT_LINELIST = 2,
    D3DPT_LINESTRIP = 3,
    D3DPT_TRIANGLELIST = 4,
    D3DPT_TRIANGLESTRIP = 5,
    D3DPT_TRIANGLEFAN = 6,
};

constexpr DWORD D3DFVF_XYZ = 0x002;
constexpr DWORD D3DFVF_NORMAL = 0x010;
constexpr DWORD D3DFVF_DIFFUSE = 0x040;
constexpr DWORD D3DFVF_TEX1 = 0x100;

enum D3DLIGHTTYPE : uint32_t { D3DLIGHT_POINT = 1, D3DLIGHT_SPOT = 2, D3DLIGHT_DIRECTIONAL = 3 };

struct D3DCOLORVALUE {
    float r, g, b, a;
};

struct D3DRECT {
    LONG x1, y1, x2, y2;
};

struct D3DMATERIAL8 {
    D3DCOLORVALUE Diffuse;
    D3DCOLORVALUE Ambient;
    D3DCOLORVALUE Specular;
    D3DCOLORVALUE Emissive;
    float Power;
};

struct D3DLIGHT8 {
    D3DLIGHTTYPE Type;
    D3DCOLORVALUE Diffuse;
    D3DCOLORVALUE Specular;
    D3DCOLORVALUE Ambient;
    D3DVECTOR Position;
    D3DVECTOR Direction;
    float Range;
    float Falloff;
    float Attenuation0;
    float Attenuation1;
    float Attenuation2;
    float Theta;
    float Phi;
};

struct D3DDISPLAYMODE {
    UINT Width;
    UINT Height;
    UINT RefreshRate;
    D3DFORMAT Format;
};

struct D3DPRESENT_PARAMETERS {
    UINT BackBufferWidth;
    UINT BackBufferHeight;
    D3DFORMAT BackBufferFormat;
    UINT BackBufferCount;
    D3DMULTISAMPLE_TYPE MultiSampleType;
    D3DSWAPEFFECT SwapEffect;
    HWND hDeviceWindow;
    BOOL Windowed;
    BOOL EnableAutoDepthStencil;
    D3DFORMAT AutoDepthStencilFormat;
    DWORD Flags;
    UINT FullScreen_RefreshRateInHz;
    UINT FullScreen_PresentationInterval;
};

struct D3DSURFACE_DESC {
    D3DFORMAT Format;
    UINT Width;
    UINT Height;
};

struct D3DLOCKED_RECT {
    int Pitch;
    void* pBits;
};

// Reference-counted device object: AddRef and Release return the new count; the
// object is destroyed when it reaches 0.
struct IRefCounted {
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    virtual ~IRefCounted() = default;
};

// Every method refuses a null out-pointer with D3DERR_INVALIDCALL, and a creation
// call that fails sets its out-pointer to null.

// Vertex memory the device reads when it rasterises (not when DrawPrimitive is called).
struct IDirect3DVertexBuffer8 : IRefCounted {
    // The bytes [offset, offset + size) for writing; size 0 is accepted. Refused: a
    // range past the end, flags other than 0, a buffer already locked. Recorded draws
    // that read the buffer are rasterised first, so that a write never changes them.
    virtual HRESULT Lock(UINT offset, UINT size, BYTE** data, DWORD flags) = 0;
    // Refused when the buffer is not locked. A locked buffer cannot be drawn from.
    virtual HRESULT Unlock() = 0;
};

// One level of 32-bit texels (A8R8G8B8, or X8R8G8B8 whose top byte is ignored),
// rows top to bottom, sampled by point with wrapping.
struct IDirect3DTexture8 : IRefCounted {
    // Level 0 only: its format, width and height.
    virtual HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) = 0;
    // Level 0 for writing, the whole of it (rect null) or a non-empty rectangle inside
    // it; Pitch is width * 4 bytes. Refused: another level, flags other than 0, a
    // rectangle reaching outside, a texture already locked. Recorded draws that read
    // the texture are rasterised first.
    virtual HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
    // Refused for another level or a texture not locked. A locked texture cannot be drawn with.
    virtual HRESULT UnlockRect(UINT level) = 0;
};

// The fixed-function device. A refused call (D3DERR_INVALIDCALL) changes nothing.
// Draws are recorded and rasterised later, in a flush (docs/pipeline.md): at
// EndScene, Present, GetBackBufferView, a Clear after draws, a lock of a resource a
// recorded draw reads, or when enough work waits. Memory that runs out in a flush
// drops that frame's drawing: EndScene, Present and GetBackBufferView then return
// E_OUTOFMEMORY until the next BeginScene.
struct IDirect3DDevice8 : IRefCounted {
    // flags: D3DCLEAR_TARGET and/or D3DCLEAR_ZBUFFER; count rectangles (cut to the
    // target; empty ones skipped), or the whole target when count is 0; stencil is
    // ignored. Refused: no flag, the stencil flag or an unknown one, ZBUFFER without a
    // depth buffer or with z outside [0, 1] (NaN too), count > 0 with rects null. A
    // whole-target clear is done tile by tile at the next flush; draws recorded before
    // it are rasterised first. In an A8R8G8B8 back buffer it sets alpha to 0.
    virtual HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z, DWORD stencil) = 0;
    // Refused inside a scene. Starts a frame: the frame-lost state is reset.
    virtual HRESULT BeginScene() = 0;
    // Refused outside a scene. Rasterises every recorded draw.
    virtual HRESULT EndScene() = 0;
    // Hands the back buffer to the device window (or destWindowOverride) through the
    // window hooks; an off-screen device keeps it. Refused: a source or destination
    // rectangle, a dirty region, a call inside a scene. A lost frame is not shown.
    virtual HRESULT Present(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride,
                            const void* dirtyRegion) = 0;
    // D3DTS_WORLD, D3DTS_VIEW or D3DTS_PROJECTION, for row vectors (v' = v * M), any
    // values (a vertex that comes out non-finite draws nothing). Refused: another
    // state, a null matrix.
    virtual HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) = 0;
    // The material lighting uses: ambient, emissive and, with D3DRS_SPECULARENABLE,
    // specular and Power (the vertex colour is the diffuse). Refused: a non-finite colour.
    virtual HRESULT SetMaterial(const D3DMATERIAL8* material) = 0;
    // Light slot index (0 to 1023): a point light (finite position, finite range >= 0,
    // finite attenuations >= 0 and not all 0), a spot light (a point light's terms, a
    // finite non-zero direction, 0 <= Theta <= Phi <= pi and Falloff 1, the only one
    // drawn) or a directional one (finite, non-zero direction), with finite colours.
    // Refused: anything out of those bounds. E_OUTOFMEMORY when the slot cannot be made.
    virtual HRESULT SetLight(DWORD index, const D3DLIGHT8* light) = 0;
    // enable exactly TRUE or FALSE for slot index (0 to 1023); a slot never set gets a
    // white directional light along +z. Refused: another index or value, enabling a
    // ninth light (at most 8 light a vertex). E_OUTOFMEMORY when the slot cannot be made.
    virtual HRESULT LightEnable(DWORD index, BOOL enable) = 0;
    // The states of D3DRENDERSTATETYPE, each only with a value the device draws:
    // TRUE or FALSE for ZENABLE (no w-buffer), ZWRITEENABLE, LIGHTING,
    // NORMALIZENORMALS, ALPHABLENDENABLE and SPECULARENABLE; a D3DCMPFUNC for ZFUNC;
    // a D3DCULL for CULLMODE; ZERO, ONE, SRCALPHA or INVSRCALPHA for SRCBLEND and
    // DESTBLEND; any colour for AMBIENT; SOLID or WIREFRAME for FILLMODE (no point
    // fill); 0 to 16 for ZBIAS (each step moves fragments 16 depth steps towards the
    // eye); FALSE alone for FOGENABLE. Every other state or value is refused.
    // Defaults: depth test as the device was made (on with a depth buffer), writes
    // on, LESSEQUAL, CCW culling, lighting on, ambient 0, no normalisation, blending
    // off (ONE, ZERO), specular off, solid fill, bias 0.
    virtual HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) = 0;
    // Stage 0 samples texture (null: untextured), modulated by the lit colour; it is
    // referenced while bound. Stages 1 to 7 accept null alone; stage 8 and up are
    // refused. The texture must be one a device of this program made.
    virtual HRESULT SetTexture(DWORD stage, IDirect3DTexture8* texture) = 0;
    // Stream 0 reads buffer (null: none), stride bytes from one vertex to the next
    // (1 to 1024; DrawPrimitive needs at least the 36 of the vertex); it is referenced
    // while bound. Streams 1 to 15 accept null alone; 16 and up are refused.
    virtual HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer8* buffer, UINT stride) = 0;
    // Only the vertex format 0x152 (XYZ | NORMAL | DIFFUSE | TEX1) is drawn; any other
    // handle is refused.
    virtual HRESULT SetVertexShader(DWORD handle) = 0;
    // Records primitiveCount triangles of a D3DPT_TRIANGLELIST (their edges under
    // WIREFRAME fill) or segments of a D3DPT_LINELIST from vertex startVertex of stream
    // 0, with a snapshot of the state; 0 primitives record nothing. Refused: another
    // primitive type, a call outside a scene, no stream, a locked buffer or texture,
    // the vertex shader not 0x152, a stride under 36, a last vertex that ends past the
    // buffer, and for lines and wireframe blending on or lit specular light (they take
    // the plain fragment). E_OUTOFMEMORY when the draw cannot be recorded (the frame is lost).
    virtual HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) = 0;
    // length bytes of vertex memory, usage 0, fvf 0 or 0x152, any of the three pools
    // (all are system memory here). Refused: length 0, another usage or fvf, an unknown
    // pool. D3DERR_OUTOFVIDEOMEMORY when the memory cannot be had.
    virtual HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                       IDirect3DVertexBuffer8** buffer) = 0;
    // A width x height texture of one level (levels 0 or 1: sampling never uses
    // mipmaps), texels all 0, A8R8G8B8 or X8R8G8B8, usage 0, any of the three pools.
    // Refused: a side of 0 or above MAX_TEXTURE_SIDE (8192), more levels, another format,
    // usage or pool. D3DERR_OUTOFVIDEOMEMORY when the memory cannot be had.
    virtual HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DTexture8** texture) = 0;

    // Platform extension: the back buffer as it stands, after every recorded draw is
    // rasterised, valid until the next call on the device. E_OUTOFMEMORY (the view
    // still filled) when the frame's drawing was lost.
    virtual HRESULT GetBackBufferView(PictureView* view) = 0;
    // A windowed device's back buffer (and depth buffer) made anew at the parameters'
    // BackBufferWidth x BackBufferHeight (0: the device window's client size, written
    // back), as a device reset does; resources, states and transforms are kept, the
    // buffers' contents are not. D3DERR_INVALIDCALL for a size the device cannot
    // have, D3DERR_OUTOFVIDEOMEMORY when the memory cannot be had (the old buffers
    // stay). A device without it refuses every call.
    virtual HRESULT Reset(D3DPRESENT_PARAMETERS* parameters)
    {
        (void)parameters;
        return D3DERR_INVALIDCALL;
    }
};

struct IDirect3D8 : IRefCounted {
    // Adapter D3DADAPTER_DEFAULT only. Only the display's format is known:
    // D3DFMT_R5G6B5 on a 16-bit display, else D3DFMT_X8R8G8B8; the sizes and rate are 0.
    virtual HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) = 0;
    // Windowed mode only. A back-buffer width or height of 0 takes the device window's
    // client size; a null device window with a non-zero size makes an off-screen device.
    // Format D3DFMT_UNKNOWN takes the display's; X8R8G8B8, A8R8G8B8 and R5G6B5 are
    // drawn, sides up to 8192. The size, format and count (1) chosen are written back.
    // Refused: another adapter, a device type other than HAL or REF, behaviour flags
    // without exactly one of software and hardware vertex processing, full screen,
    // more than one back buffer, multisampling, an unknown swap effect, a depth format
    // other than D16, another back-buffer format, a size of 0 with no window whose
    // client area is known and not empty. D3DERR_OUTOFVIDEOMEMORY when the buffers cannot be had.
    virtual HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviourFlags,
                                 D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice8** device) = 0;
};

// The software implementation; null for an sdkVersion other than D3D_SDK_VERSION.
IDirect3D8* Direct3DCreate8(UINT sdkVersion);

// Platform extension: what a windowed device asks of the window layer, given by
// whoever joins the two (the program's OpenDevice, a test). Until they are set, a
// windowed device needs an explicit back-buffer size, the display counts as 32-bit
// and Present keeps the frame to itself.
struct DeviceWindowHooks {
    BOOL (*clientRect)(HWND window, RECT* rect) = nullptr;
    int (*displayBitsPerPixel)() = nullptr;
    void (*present)(HWND window, const PictureView& frame) = nullptr;
};
void SetDeviceWindowHooks(const DeviceWindowHooks& hooks);

// Platform extension: worker threads the software device uses for rasterising
// (0: all cores). The picture does not depend on it.
void SoftwareDeviceSetThreadCount(int threads);
int SoftwareDeviceThreadCount();

// Platform extension, for tests: after n more of the software device's allocation
// points succeed (the buffers it grows, vertex buffers, textures, devices, worker
// threads), every one fails as if the system had no memory, until this is called
// again; a negative n ends the failures. A draw or flush that cannot get its memory
// is dropped with one diagnostic line, and EndScene and Present return
// E_OUTOFMEMORY for that frame; creation calls return D3DERR_OUTOFVIDEOMEMORY.
void SoftwareDeviceFailAllocationsAfter(int64_t n);

// Platform extension: a timer of the software device's stages, for benchmarks.
// While it is on (it is off by default: it reads the clock a few times per job),
// every flush adds what its threads spent in each stage; switching it on resets
// the sums.
struct SoftwareDeviceStageTimes {
    double cullSeconds = 0;        // front end, stage one: positions, clip codes and the cull tests
    double shadeSetupSeconds = 0;  // stage two: vertex stage, clipping and setup of what was kept
    double binSeconds = 0;         // set-up triangles into screen tiles
    double rasterSeconds = 0;      // the back end: tile clears and rasterisation
    double flushSeconds = 0;       // whole flushes, wall clock
    uint64_t flushes = 0;
    uint64_t triangles = 0;  // triangles drawn
    uint64_t kept = 0;       // triangles stage one kept
    uint64_t setUp = 0;      // set-up triangles (pieces of clipped ones counted each)
};
void SoftwareDeviceTimeStages(bool on);
SoftwareDeviceStageTimes SoftwareDeviceStageTimesSoFar();

// Platform extension: an off-screen software device with a back buffer of the
// given size and format (X8R8G8B8, A8R8G8B8 or R5G6B5) and a 16-bit depth buffer.
// An A8R8G8B8 back buffer (off-screen or windowed) keeps coverage in its alpha: a
// clear sets it to 0 whatever the colour's alpha, a drawn pixel to 255.
HRESULT CreateOffscreenDevice(UINT width, UINT height, D3DFORMAT format, IDirect3DDevice8** device);
