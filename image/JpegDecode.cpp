// JPEG through libjpeg-turbo: the header from jpeg_read_header, then the scanlines
// decoded straight into the caller's memory in BGRA order (0xAARRGGBB on a
// little-endian machine). CMYK and YCCK files (as Adobe tools write them, with
// inverted ink values) become RGB by multiplying each ink by black. Warnings about
// damaged entropy data are not failures: the decoder fills what it cannot read, as
// viewers do.
// jpeglib.h uses size_t and FILE without including their headers.
#include <cstddef>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <bit>
#include <csetjmp>
#include <cstring>

#include "base/Diagnostics.h"
#include "image/Decoders.h"

static_assert(std::endian::native == std::endian::little, "BGRA bytes are read as 0xAARRGGBB");

namespace {

// libjpeg's error manager with the jump back to our code and the text of the error.
struct JpegErrors {
    jpeg_error_mgr manager;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool tooManyScans;
};

void OnError(j_common_ptr info)
{
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    if (errors->tooManyScans) {
        std::snprintf(errors->message, sizeof errors->message, "more than %d scans", MAX_JPEG_SCANS);
    } else {
        (*info->err->format_message)(info, errors->message);
    }
    std::longjmp(errors->jump, 1);
}

void OnMessage(j_common_ptr, int) {}

// Called as the decoder works through the file: a progressive file may hold any
// number of scans, and each may pass over every block.
void OnProgress(j_common_ptr info)
{
    auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->input_scan_number > MAX_JPEG_SCANS) {
        reinterpret_cast<JpegErrors*>(info->err)->tooManyScans = true;
        (*info->err->error_exit)(info);
    }
}

// One decoder over the bytes, with our error handling, its memory capped.
struct JpegDecoder {
    jpeg_decompress_struct info;
    JpegErrors errors;
    jpeg_progress_mgr progress;
};

void Begin(JpegDecoder& decoder, const uint8_t* data, size_t size)
{
    decoder.info.err = jpeg_std_error(&decoder.errors.manager);
    decoder.errors.manager.error_exit = OnError;
    decoder.errors.manager.emit_message = OnMessage;
    decoder.errors.tooManyScans = false;
    decoder.errors.message[0] = '\0';
    jpeg_create_decompress(&decoder.info);
    decoder.info.mem->max_memory_to_use = long(MAX_JPEG_WORKING_BYTES);
    decoder.progress.progress_monitor = OnProgress;
    decoder.info.progress = &decoder.progress;
    jpeg_mem_src(&decoder.info, data, static_cast<unsigned long>(size));
}

// Bytes of coefficients the decoder keeps for the whole image: a progressive file,
// or one whose components come in separate scans, is decoded from all of them at once.
uint64_t CoefficientBytes(const jpeg_decompress_struct& info)
{
    if (!info.progressive_mode && info.comps_in_scan >= info.num_components) return 0;
    uint64_t bytes = 0;
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info& component = info.comp_info[c];
        bytes += uint64_t(component.width_in_blocks) * component.height_in_blocks * DCTSIZE2 * sizeof(JCOEF);
    }
    return bytes;
}

// x * y / 255, rounded, in integers.
uint32_t Scale(uint32_t x, uint32_t y)
{
    const uint32_t t = x * y + 128;
    return (t + (t >> 8)) >> 8;
}

}  // namespace

bool ReadJpegHeader(const uint8_t* data, size_t size, ImageHeader* header, std::string* error)
{
    JpegDecoder decoder;
    Begin(decoder, data, size);
    if (setjmp(decoder.errors.jump)) {
        *error = std::string("damaged JPEG header (") + decoder.errors.message + ")";
        jpeg_destroy_decompress(&decoder.info);
        return false;
    }
    jpeg_read_header(&decoder.info, TRUE);
    const uint32_t width = decoder.info.image_width, height = decoder.info.image_height;
    const uint64_t working = CoefficientBytes(decoder.info);
    jpeg_destroy_decompress(&decoder.info);
    if (width > MAX_TEXTURE_SIDE || height > MAX_TEXTURE_SIDE) {
        *error = Format("image too large %ux%u", width, height);
        return false;
    }
    if (uint64_t(width) * height > uint64_t(size) * JPEG_PIXELS_PER_BYTE) {
        *error = Format("JPEG declares %ux%u pixels, more than its %zu bytes can hold", width, height, size);
        return false;
    }
    if (working > MAX_JPEG_WORKING_BYTES) {
        *error = Format("JPEG needs %llu MB to decode, more than the %llu MB allowed",
                        static_cast<unsigned long long>(working >> 20),
                        static_cast<unsigned long long>(MAX_JPEG_WORKING_BYTES >> 20));
        return false;
    }
    header->width = width;
    header->height = height;
    return true;
}

DecodeFailure DecodeJpegRows(const uint8_t* data, size_t size, const ImageHeader& header, const PixelRows& rows,
                             std::string* error)
{
    JpegDecoder decoder;
    Begin(decoder, data, size);
    if (setjmp(decoder.errors.jump)) {
        const int code = decoder.errors.manager.msg_code;
        const bool noMemory =
            !decoder.errors.tooManyScans && (code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE);
        *error = std::string(noMemory ? "out of memory in the JPEG decoder (" : "damaged JPEG data (") +
                 decoder.errors.message + ")";
        jpeg_destroy_decompress(&decoder.info);
        return noMemory ? DecodeFailure::NoMemory : DecodeFailure::Damaged;
    }
    jpeg_read_header(&decoder.info, TRUE);
    const bool inks = decoder.info.jpeg_color_space == JCS_CMYK || decoder.info.jpeg_color_space == JCS_YCCK;
    decoder.info.out_color_space = inks ? JCS_CMYK : JCS_EXT_BGRA;
    jpeg_start_decompress(&decoder.info);
    if (decoder.info.output_width != header.width || decoder.info.output_height != header.height ||
        decoder.info.output_components != 4) {
        decoder.errors.manager.msg_code = JERR_BAD_DCTSIZE;
        std::snprintf(decoder.errors.message, sizeof decoder.errors.message, "the size changed");
        std::longjmp(decoder.errors.jump, 1);
    }
    while (decoder.info.output_scanline < decoder.info.output_height) {
        const JDIMENSION y = decoder.info.output_scanline;
        JSAMPROW row = reinterpret_cast<JSAMPROW>(rows.pixels + size_t(y) * rows.pitch);
        jpeg_read_scanlines(&decoder.info, &row, 1);
    }
    jpeg_destroy_decompress(&decoder.info);
    if (inks) {
        for (uint32_t y = 0; y < header.height; ++y) {
            uint8_t* p = reinterpret_cast<uint8_t*>(rows.pixels + size_t(y) * rows.pitch);
            for (uint32_t x = 0; x < header.width; ++x, p += 4) {
                const uint32_t c = p[0], m = p[1], ye = p[2], k = p[3];
                p[0] = uint8_t(Scale(ye, k));  // blue
                p[1] = uint8_t(Scale(m, k));   // green
                p[2] = uint8_t(Scale(c, k));   // red
                p[3] = 255;
            }
        }
    }
    return DecodeFailure::None;
}
