#include "d3d8/VertexMemory.h"

#include <sys/mman.h>

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define VERTEX_MEMORY_FILL 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VERTEX_MEMORY_FILL 1
#elif __has_feature(memory_sanitizer)
#define VERTEX_MEMORY_HEAP_ONLY 1
#endif
#endif
#if defined(VERTEX_MEMORY_FILL)
#define VERTEX_MEMORY_HEAP_ONLY 1
#endif

namespace {

#if !defined(VERTEX_MEMORY_HEAP_ONLY)
constexpr size_t HUGE_PAGE = size_t(2) << 20;
constexpr size_t CHUNK = size_t(32) << 20;  // huge-page chunk that large buffers share
constexpr size_t ALIGN = 64;                // buffers in a chunk start on cache lines

size_t RoundUp(size_t value, size_t to) { return (value + to - 1) / to * to; }

// size bytes on a 2 MiB boundary, marked for huge pages; null when there is no memory.
uint8_t* MapHuge(size_t size)
{
    const size_t span = size + HUGE_PAGE;
    void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    uint8_t* raw = static_cast<uint8_t*>(mapped);
    uint8_t* aligned = reinterpret_cast<uint8_t*>(RoundUp(reinterpret_cast<uintptr_t>(raw), HUGE_PAGE));
    // the slack before and after the aligned block goes back at once
    if (aligned > raw) munmap(raw, static_cast<size_t>(aligned - raw));
    const size_t after = span - static_cast<size_t>(aligned - raw) - size;
    if (after > 0) munmap(aligned + size, after);
    madvise(aligned, size, MADV_HUGEPAGE);  // advice only: without it the block still works
    return aligned;
}

// Chunks with a bump pointer; a chunk is unmapped when its last buffer is freed.
struct Chunk {
    uint8_t* base;
    size_t size;
    size_t used;
    size_t live;  // buffers in the chunk not yet freed
};

constexpr size_t NO_CHUNK = SIZE_MAX;

std::mutex g_mutex;
std::vector<Chunk> g_chunks;
size_t g_fillingChunk = NO_CHUNK;  // the chunk that takes new buffers

uint8_t* AllocateLarge(size_t length)
{
    const size_t size = RoundUp(length, ALIGN);
    std::lock_guard<std::mutex> lock(g_mutex);
    try {
        g_chunks.reserve(g_chunks.size() + 1);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (size > CHUNK / 2) {  // a chunk of its own
        const size_t chunkSize = RoundUp(size, HUGE_PAGE);
        uint8_t* base = MapHuge(chunkSize);
        if (base != nullptr) g_chunks.push_back(Chunk{base, chunkSize, size, 1});
        return base;
    }
    if (g_fillingChunk == NO_CHUNK || g_chunks[g_fillingChunk].size - g_chunks[g_fillingChunk].used < size) {
        uint8_t* base = MapHuge(CHUNK);
        if (base == nullptr) return nullptr;
        g_chunks.push_back(Chunk{base, CHUNK, 0, 0});
        g_fillingChunk = g_chunks.size() - 1;
    }
    Chunk& chunk = g_chunks[g_fillingChunk];
    uint8_t* block = chunk.base + chunk.used;
    chunk.used += size;
    ++chunk.live;
    return block;
}

void FreeLarge(uint8_t* data)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    for (size_t i = 0; i < g_chunks.size(); ++i) {
        Chunk& chunk = g_chunks[i];
        if (data < chunk.base || data >= chunk.base + chunk.size) continue;
        if (--chunk.live == 0) {
            munmap(chunk.base, chunk.size);
            g_chunks.erase(g_chunks.begin() + static_cast<ptrdiff_t>(i));
            if (g_fillingChunk == i)
                g_fillingChunk = NO_CHUNK;
            else if (g_fillingChunk != NO_CHUNK && g_fillingChunk > i)
                --g_fillingChunk;
        }
        return;
    }
}
#endif

}  // namespace

uint8_t* AllocateVertexMemory(size_t length)
{
    if (length == 0) length = 1;
#if !defined(VERTEX_MEMORY_HEAP_ONLY)
    if (length >= VERTEX_MEMORY_LARGE) return AllocateLarge(length);
#endif
    uint8_t* data = new (std::nothrow) uint8_t[length];
#if defined(VERTEX_MEMORY_FILL)
    if (data != nullptr) std::memset(data, 0xFF, length);
#endif
    return data;
}

void FreeVertexMemory(uint8_t* data, size_t length)
{
    if (data == nullptr) return;
#if !defined(VERTEX_MEMORY_HEAP_ONLY)
    if (length >= VERTEX_MEMORY_LARGE) {
        FreeLarge(data);
        return;
    }
#else
    (void)length;
#endif
    delete[] data;
}
