// The software graphics device. Draws are recorded with a snapshot of the state
// and rasterised in batches (at EndScene, Present, GetBackBufferView, Clear after
// draws, locking a resource a recorded draw reads, or when enough work is
// waiting); the picture is the same as drawing each call at once.
//
// A flush runs two parallel loops: the front end (fetch, vertex shading and
// lighting, clipping, culling, setup, binning into screen tiles) over chunks of
// triangles, then the back end over tiles, each tile taking the chunks' triangles
// in submission order. No result depends on the thread count.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <tuple>
#include <utility>
#include <vector>

#include "d3d8/D3D8.h"
#include "d3d8/SoftResources.h"
#include "raster/PipelineExtended.h"
#include "raster/PipelineFrontEnd.h"
#include "raster/PipelineTypes.h"
#include "raster/RasterLine.h"
#include "raster/RasterTriangle.h"

class SoftDevice final : public IDirect3DDevice8 {
public:
    // window null: an off-screen device whose Present keeps the frame. parent gets a reference.
    static HRESULT Create(UINT width, UINT height, D3DFORMAT format, bool depthBuffer, HWND window, IDirect3D8* parent,
                          IDirect3DDevice8** device);

    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z, DWORD stencil) override;
    HRESULT BeginScene() override;
    HRESULT EndScene() override;
    HRESULT Present(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride,
                    const void* dirtyRegion) override;
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
    HRESULT SetMaterial(const D3DMATERIAL8* material) override;
    HRESULT SetLight(DWORD index, const D3DLIGHT8* light) override;
    HRESULT LightEnable(DWORD index, BOOL enable) override;
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
    HRESULT SetTexture(DWORD stage, IDirect3DTexture8* texture) override;
    HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer8* buffer, UINT stride) override;
    HRESULT SetVertexShader(DWORD handle) override;
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) override;
    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                               IDirect3DVertexBuffer8** buffer) override;
    HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                          IDirect3DTexture8** texture) override;
    HRESULT GetBackBufferView(PictureView* view) override;
    HRESULT Reset(D3DPRESENT_PARAMETERS* parameters) override;

    // Rasterises every recorded draw.
    void Flush();

    // For tests: false draws every triangle on every tile it touches, as if no tile
    // knew its farthest depth (the picture is the same either way).
    static void UseCoarseDepth(bool use);
    // For tests: false runs the first stage of every wireframe draw, as if no solid
    // draw had kept its own (the picture is the same either way).
    static void ShareFirstStages(bool share);

private:
    SoftDevice(UINT width, UINT height, int bitsPerPixel, bool depthBuffer, HWND window, IDirect3D8* parent);
    ~SoftDevice() override;

    static constexpr int TILE_SIZE = 32;  // screen tiles are TILE_SIZE pixels square

    struct LightSlot {
        D3DLIGHT8 light{};
        bool enabled = false;
    };
    // The vertex stage's state but for the world matrix, shared by the draws recorded
    // while it holds; worldView and normalMatrix are made per draw from view.
    struct ShadeBlock {
        VertexStageState vertex;
        Matrix4 view;
    };
    // What a recorded draw's primitives are: solid triangles, the edges of
    // triangles (wireframe fill), or a line list.
    enum class Primitive : uint8_t { Triangles, Wireframe, Lines };
    // A recorded draw: the state snapshot and the triangles (or lines) it reads.
    struct DrawCommand {
        Matrix4 world;
        uint32_t shade = 0;  // index into shadeBlocks_
        FragmentState fragment;
        D3DCULL cull = D3DCULL_CCW;
        SoftVertexBuffer* buffer = nullptr;  // referenced until the flush ends
        SoftTexture* texture = nullptr;      // referenced until the flush ends, or null
        bool extended = false;               // blending or specular: the extended path
        RasterKernel kernel;                 // the raster loops for fragment on this device's target
        bool lessTest = false;               // fragment tests depth less or less-or-equal
        bool depthWrites = false;            // fragment tests and writes depth
        size_t firstByte = 0;
        size_t stride = 0;
        uint32_t numTriangles = 0;  // primitives: triangles, or segments of a line list
        Primitive primitive = Primitive::Triangles;
        float depthBias = 0.0f;  // z/w the draw's fragments are moved towards the eye
    };
    // A chunk of one draw's triangles for the front end (numCommands 1), or several
    // whole draws in a row, so that small draws share a job.
    struct Job {
        uint32_t command;
        uint32_t numCommands;
        uint32_t firstTriangle;  // in the draw; 0 when draws share the job
        uint32_t numTriangles;   // the job's, of all its draws
    };
    // A set-up triangle whose box touches many tiles, kept once in its job with the
    // tiles it touches and its depth bounds, in place of an entry in each of their bins.
    struct WideTriangle {
        uint32_t index;               // into JobOutput::setups
        uint16_t tx0, ty0, tx1, ty1;  // the tiles its box touches, inclusive
        uint16_t nearest = 0;         // no depth it may write or test is nearer (0: unknown)
        uint16_t farthest = 0xFFFF;   // nor farther
        bool rejectable = false;      // tested less (or less-or-equal): fails where all is nearer
        bool writes = false;          // tests and writes depth
        bool occludes = false;        // and is opaque: over a whole tile, hides what came before
        bool lessEqual = false;       // its test is less-or-equal (else less)
        // its depth plane from pixel (0, 0), and how far any pixel's depth as drawn
        // may be from it (negative: the plane is not finite)
        double depthAt0 = 0.0, depthPerX = 0.0, depthPerY = 0.0, depthSlack = -1.0;
        int16_t minX = 0, minY = 0, maxX = 0, maxY = 0;  // its box, as the set-up triangle's
    };
    // What the front end made of one job.
    struct JobOutput {
        SetupList setups;                         // the job's set-up triangles, in order
        std::vector<std::vector<uint32_t>> bins;  // per tile: indices into setups, in order
        // The job's wide triangles, in order (only in jobs without lines), and the
        // tiles they touch together.
        std::vector<WideTriangle> wide;
        bool keepsWide = false;
        bool occluders = false;  // a wide triangle occludes
        int wideTx0 = 0, wideTy0 = 0, wideTx1 = -1, wideTy1 = -1;
        std::vector<uint32_t> touched;  // the tiles whose bins are not empty, or that wide touches
        LineFragmentList fragments;     // the job's line fragments; runs binned with LINE_BIN
    };
    // Where a tile's back end is in its entries: at job jobs[job] of its list, at bins[tile][bin]
    // and wide[wide] of that job's output.
    struct TilePlace {
        size_t job = 0, bin = 0, wide = 0;
    };
    // The entry of out for the tile (tx, ty) at place, moving past it: a bin entry
    // (*wide null) or a wide triangle. False past the job's last.
    static bool NextTileEntry(const JobOutput& out, size_t tile, int tx, int ty, TilePlace& place, uint32_t* index,
                              const WideTriangle** wide)
    {
        const std::vector<uint32_t>& bin = out.bins[tile];
        while (place.wide < out.wide.size()) {
            const WideTriangle& w = out.wide[place.wide];
            if (tx >= w.tx0 && tx <= w.tx1 && ty >= w.ty0 && ty <= w.ty1) break;
            ++place.wide;
        }
        const bool inWide = place.wide < out.wide.size();
        // a job with wide triangles has no line runs in its bins
        if (place.bin < bin.size() && (!inWide || bin[place.bin] < out.wide[place.wide].index)) {
            *index = bin[place.bin++];
            *wide = nullptr;
            return true;
        }
        if (!inWide) return false;
        *wide = &out.wide[place.wide++];
        *index = (*wide)->index;
        return true;
    }
    // Where the tile's back end may start: at the last wide triangle that covers the
    // whole tile, opaque, passing its less(-or-equal) test on every pixel whatever came
    // before it, whose pixels are then all its own; else at the first entry.
    TilePlace HiddenBefore(size_t tile, int x0, int y0, int x1, int y1, const RasterTarget& target) const;
    // Marks a bin entry as the index of the first fragment of a run in JobOutput::fragments.
    static constexpr uint32_t LINE_BIN = 0x80000000u;
    // What is known of one tile's buffers between flushes, so that a clear to what a
    // tile already holds is skipped and a depth clear waits until a triangle needs it.
    struct TileState {
        bool colourUniform = false;  // every colour word of the tile is colourWord
        bool depthStale = false;     // the tile's depth memory is out of date: all depthValue
        uint32_t colourWord = 0;
        uint16_t depthValue = 0xFFFF;
        // Per cell of 8 x 8 pixels, row by row: no depth of the cell is farther than
        // this (its depth memory's, or depthValue when stale), so that a triangle nearer
        // nowhere in the cells it touches fails a less test on every pixel there.
        uint16_t depthFar[16] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                                 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    };
    struct PendingClear {
        bool target = false;
        bool depth = false;
        uint32_t colourWord = 0;  // packed for the back-buffer format
        uint16_t depthValue = 0xFFFF;
    };

    bool HasPendingWork() const { return !commands_.empty() || pendingClear_.target || pendingClear_.depth; }
    void RecordDraw(uint32_t firstTriangle, uint32_t numTriangles, Primitive primitive);
    ShadeBlock BuildShadeBlock() const;
    void ReleaseCommands();
    void RunFrontEnd(size_t job, int worker);
    void SetUpJob(size_t job, int worker);
    // Appends the set-up triangles of triangles [first, first + count) of command c to
    // out and bins them.
    void SetUpDraw(uint32_t c, uint32_t first, uint32_t count, JobOutput& out, int worker);
    // The same for a wireframe or line-list draw (SoftDeviceLines.cpp).
    void SetUpLineDraw(uint32_t c, uint32_t first, uint32_t count, const VertexStageState& state, JobOutput& out,
                       int worker);
    uint32_t TileOf(const LineFragment& fragment) const
    {
        return static_cast<uint32_t>((fragment.y / TILE_SIZE) * tilesX_ + fragment.x / TILE_SIZE);
    }
    void RunBackEnd(size_t tile, int worker);
    // Adds the workers' stage sums of a flush to the process-wide ones.
    void AddStageTimes(uint64_t flushNanoseconds);
    void ClearRect(int x0, int y0, int x1, int y1, const PendingClear& clear);
    void ClearTile(size_t tile, int x0, int y0, int x1, int y1, bool drawn);
    // Writes the depth that tiles' tags hold into their depth memory.
    void ResolveStaleDepth();
    RasterTarget Target();

    ULONG refs_ = 1;
    IDirect3D8* parent_;
    HWND window_;
    int width_, height_, bitsPerPixel_;
    bool coverageAlpha_ = false;  // A8R8G8B8: alpha 0 where cleared, 255 where drawn
    // Rows start on cache lines, and so does each tile's part of a row (tiles are 32
    // pixels wide), so that threads drawing neighbouring tiles share no cache line.
    template <class T> struct CacheLineAllocator {
        using value_type = T;
        CacheLineAllocator() = default;
        template <class U> CacheLineAllocator(const CacheLineAllocator<U>&) {}
        T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(64))); }
        void deallocate(T* p, size_t) { ::operator delete(p, std::align_val_t(64)); }
        // Elements made without a value are left unwritten: their pages stay untouched
        // until the device writes them.
        template <class U> void construct(U* p) { ::new (static_cast<void*>(p)) U; }
        template <class U, class... Args> void construct(U* p, Args&&... args)
        {
            ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
        }
        bool operator==(const CacheLineAllocator&) const { return true; }
    };
    size_t pitch_;       // bytes per colour row, a multiple of 64
    size_t depthPitch_;  // depth values per row, a multiple of 32
    std::vector<uint8_t, CacheLineAllocator<uint8_t>> colour_;
    std::vector<uint16_t, CacheLineAllocator<uint16_t>> depth_;  // empty without a depth buffer
    int tilesX_, tilesY_;
    std::vector<TileState> tiles_;

    // device state
    bool inScene_ = false;
    Matrix4 world_, view_, projection_;
    D3DMATERIAL8 material_{};
    std::vector<LightSlot> lights_;
    DWORD zEnable_, zWriteEnable_ = TRUE, zFunc_ = D3DCMP_LESSEQUAL, cullMode_ = D3DCULL_CCW;
    DWORD lighting_ = TRUE, ambient_ = 0, normalizeNormals_ = FALSE;
    DWORD fillMode_ = D3DFILL_SOLID, zBias_ = 0;
    DWORD alphaBlend_ = FALSE, sourceBlend_ = D3DBLEND_ONE, destinationBlend_ = D3DBLEND_ZERO, specular_ = FALSE;
    SoftTexture* texture_ = nullptr;      // referenced while bound
    SoftVertexBuffer* stream_ = nullptr;  // referenced while bound
    UINT streamStride_ = 0;
    DWORD vertexShader_ = 0;

    // recorded work
    PendingClear pendingClear_;
    std::vector<DrawCommand> commands_;
    std::vector<ShadeBlock> shadeBlocks_;
    uint64_t shadeChanges_ = 0;         // counts the calls that change what a shade block holds
    uint64_t shadeChangesBlocked_ = 0;  // shadeChanges_ when the last block was made
    std::vector<Job> jobs_;
    std::vector<JobOutput> outputs_;
    // What each worker keeps between jobs and flushes, and its stage timer's sums.
    struct WorkerScratch {
        FrontEndScratch frontEnd;
        FrontEndCounters counters;
        uint64_t binNanoseconds = 0;
        uint64_t rasterNanoseconds = 0;
        uint64_t setUp = 0;
        LineScratch lines;
        std::vector<uint32_t> sharedSurvivors;  // a wireframe draw's first stage, from its solid draw
        VertexStageState vertex;                // the draw's vertex stage state being set up
        uint32_t shade = UINT32_MAX;            // the block vertex was copied from, in this flush
    };
    std::vector<WorkerScratch> scratch_;
    // A wireframe draw that repeats a solid draw of the same scene (the same
    // triangles of the same buffer contents, transforms and culling: edges drawn over
    // their faces) takes that draw's first stage, which triangles can show, instead of
    // running it again, when it is done by the time the wireframe's job runs; the
    // result is the same either way. Solid draws keep theirs once the scene or the
    // one before drew wireframe.
    static constexpr uint32_t NONE = UINT32_MAX;
    struct KeptCull {
        Matrix4 world, view, projection;
        D3DCULL cull;
        size_t stride;
        size_t offset;      // its triangles' flags in kept_
        uint32_t command;   // the solid draw, in the flush that drew it
        uint64_t flush;     // that flush
        bool done = false;  // the flush that drew it is over and set every flag
    };
    struct SharedCull {
        uint32_t keeps = NONE;  // a solid draw's: the KeptCull it fills
        uint32_t takes = NONE;  // a wireframe draw's: the KeptCull it takes
    };
    std::vector<KeptCull> keptCulls_;  // this scene's
    std::map<std::tuple<const SoftVertexBuffer*, uint64_t, size_t, uint32_t>, uint32_t> keptIndex_;
    std::vector<uint8_t> kept_;  // per triangle: 0 dropped, 1 kept, 2 kept and to be clipped
    size_t keptUsed_ = 0;
    bool wireframeInScene_ = false, wireframeLastScene_ = false;  // a wireframe draw recorded in this scene, the last
    std::vector<SharedCull> sharedCulls_;                         // per command of the flush being run; empty: none
    std::unique_ptr<std::atomic<uint32_t>[]> keptDone_;           // per command: its triangles whose flags are set
    size_t keptDoneSize_ = 0;
    uint64_t flushes_ = 0;  // flushes that shared first stages so far
    // Before a flush's front end: which draws keep or take a first stage.
    void ShareCulls();
    // After it: the kept first stages that are whole.
    void EndSharedCulls();
    // BeginScene: the kept first stages are forgotten.
    void ForgetCulls();
    // A solid draw's job keeps the first stage of its triangles [first, first + count):
    // the n survivors CullTriangles gives for them.
    void KeepCull(uint32_t c, uint32_t first, uint32_t count, const uint32_t* survivors, size_t n);
    bool timing_ = false;                          // the stage timer is on for the flush being run
    std::atomic<bool> frontEndFailed_{false};      // a job of the flush being run ran out of memory
    bool frameLost_ = false;                       // drawing was dropped since BeginScene
    std::vector<std::vector<uint32_t>> tileJobs_;  // per tile: the jobs that binned triangles there, in order
    bool occluders_ = false;                       // a job of the flush being run has occluding wide triangles
    size_t pendingTriangles_ = 0;
};
