// The graphics device interfaces the program draws through, with the constants
// it uses. Direct3DCreate8 returns the software implementation (SoftDevice.cpp).
#pragma once
#include <cstdint>

#include "base/Frame.h"
#include "base/Math3D.h"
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
    D3DRS_ZWRITEENABLE = 14,
    D3DRS_ZFUNC = 23,
    D3DRS_SRCBLEND = 19,
    D3DRS_DESTBLEND = 20,
    D3DRS_CULLMODE = 22,
    D3DRS_ALPHABLENDENABLE = 27,
    D3DRS_FOGENABLE = 28,
    D3DRS_SPECULARENABLE = 29,
    D3DRS_LIGHTING = 137,
    D3DRS_AMBIENT = 139,
    D3DRS_NORMALIZENORMALS = 143,
};

// Blend factors the device supports, for D3DRS_SRCBLEND and D3DRS_DESTBLEND.
enum D3DBLEND : uint32_t { D3DBLEND_ZERO = 1, D3DBLEND_ONE = 2, D3DBLEND_SRCALPHA = 5, D3DBLEND_INVSRCALPHA = 6 };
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

struct IDirect3DVertexBuffer8 : IRefCounted {
    // The whole buffer: offset 0 and size 0 or the buffer's length.
    virtual HRESULT Lock(UINT offset, UINT size, BYTE** data, DWORD flags) = 0;
    virtual HRESULT Unlock() = 0;
};

struct IDirect3DTexture8 : IRefCounted {
    virtual HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) = 0;
    virtual HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
    virtual HRESULT UnlockRect(UINT level) = 0;
};

struct IDirect3DDevice8 : IRefCounted {
    virtual HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z, DWORD stencil) = 0;
    virtual HRESULT BeginScene() = 0;
    virtual HRESULT EndScene() = 0;
    virtual HRESULT Present(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride,
                            const void* dirtyRegion) = 0;
    virtual HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) = 0;
    virtual HRESULT SetMaterial(const D3DMATERIAL8* material) = 0;
    virtual HRESULT SetLight(DWORD index, const D3DLIGHT8* light) = 0;
    virtual HRESULT LightEnable(DWORD index, BOOL enable) = 0;
    virtual HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) = 0;
    virtual HRESULT SetTexture(DWORD stage, IDirect3DTexture8* texture) = 0;
    virtual HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer8* buffer, UINT stride) = 0;
    virtual HRESULT SetVertexShader(DWORD handle) = 0;
    virtual HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) = 0;
    virtual HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                       IDirect3DVertexBuffer8** buffer) = 0;
    virtual HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DTexture8** texture) = 0;

    // Platform extension: the back buffer as it stands, valid until the next call on the device.
    virtual HRESULT GetBackBufferView(FrameView* view) = 0;
};

struct IDirect3D8 : IRefCounted {
    virtual HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) = 0;
    // Windowed mode only. A back-buffer width or height of 0 takes the device window's
    // client size; a null device window with a non-zero size makes an off-screen device.
    virtual HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviourFlags,
                                 D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice8** device) = 0;
};

IDirect3D8* Direct3DCreate8(UINT sdkVersion);

// Platform extension: what a windowed device asks of the window layer, given by
// whoever joins the two (the program's OpenDevice, a test). Until they are set, a
// windowed device needs an explicit back-buffer size, the display counts as 32-bit
// and Present keeps the frame to itself.
struct DeviceWindowHooks {
    BOOL (*clientRect)(HWND window, RECT* rect) = nullptr;
    int (*displayBitsPerPixel)() = nullptr;
    void (*present)(HWND window, const FrameView& frame) = nullptr;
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
