// Memory for vertex buffers. A buffer's bytes are whatever its owner writes
// through Lock before a draw reads them, so nothing here clears them: fresh pages
// are first touched by that writing, once.
//
// Large buffers come from chunks on 2 MiB boundaries marked for transparent huge
// pages, so that building a large model's vertex buffers costs a page fault per
// 2 MiB rather than per 4 KiB; small ones (a small model's whole scene) are plain
// heap blocks, so that they do not each hold a huge page.
//
// Sanitizer builds take every buffer from the heap, where the sanitizer sees its
// bounds; under AddressSanitizer a new buffer is filled with 0xFF bytes (NaN
// floats), so that a draw reading bytes nobody wrote changes the picture, and
// under MemorySanitizer it is left unwritten, which that sanitizer reports.
#pragma once
#include <cstddef>
#include <cstdint>

// Buffers of this many bytes or more are placed in huge-page chunks.
constexpr size_t VERTEX_MEMORY_LARGE = size_t(256) << 10;

// length bytes of unwritten memory, 16-byte aligned; null when there is none.
uint8_t* AllocateVertexMemory(size_t length);
// Gives back a block of AllocateVertexMemory(length); null does nothing.
void FreeVertexMemory(uint8_t* data, size_t length);
