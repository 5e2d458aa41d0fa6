// JPEG through libjpeg, with the engine's own error handler.
//
// libjpeg leaves a failing call through error_exit, which must not return.
// Ours jumps back (longjmp) into the routine that made the call. A jump
// skips C++ destructors, so every libjpeg call is made from one of two
// C-style routines (compress_rgb, decompress_to_grey) whose frames own
// nothing that needs destruction: their buffers are plain blocks that the
// C++ wrappers around them release on every path.
#include "jpeg_io.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <jpeglib.h>
#include <jerror.h>

#include "file_io.h"

namespace xq
{

namespace
{

// Progressive files may hold any number of scans, each a pass over the
// whole picture; real encoders write a dozen at most.
constexpr int kMaxScans = 256;
// Working memory a decode may take per pixel of the picture (progressive
// files keep every coefficient: about 3 bytes a pixel with the usual
// sampling), and in all.
constexpr int64_t kWorkingBytesPerPixel = 8;
constexpr int64_t kMaxWorkingBytes = 512ll << 20;

struct ErrorManager {
    jpeg_error_mgr pub; // first, so that cinfo->err leads back here
    std::jmp_buf jump;
};

void on_error_exit(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorManager *>(cinfo->err)->jump, 1);
}

// Level -1 is a warning, which libjpeg gives for corrupt data it works
// around (a premature end, extraneous bytes, a bad Huffman code): for us
// the file is damaged. Trace messages (level >= 0) are dropped.
void on_emit_message(j_common_ptr cinfo, int level)
{
    if (level < 0)
        std::longjmp(reinterpret_cast<ErrorManager *>(cinfo->err)->jump, 1);
}

// libjpeg's own would print to stderr.
void on_output_message(j_common_ptr) {}

jpeg_error_mgr *install_error_manager(ErrorManager *manager)
{
    jpeg_std_error(&manager->pub);
    manager->pub.error_exit = on_error_exit;
    manager->pub.emit_message = on_emit_message;
    manager->pub.output_message = on_output_message;
    return &manager->pub;
}

void on_progress(j_common_ptr cinfo)
{
    if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) {
        cinfo->err->msg_code = JERR_NOT_COMPILED; // any code: the handler only jumps
        cinfo->err->error_exit(cinfo);
    }
}

// A destination in one malloc'd block, doubled when full. The block belongs
// to the struct's owner, who frees it whatever the outcome.
struct MemoryDestination {
    jpeg_destination_mgr pub; // first, so that cinfo->dest leads back here
    unsigned char *buffer;
    size_t capacity;
    size_t used;
};

void init_destination(j_compress_ptr cinfo)
{
    MemoryDestination *d = reinterpret_cast<MemoryDestination *>(cinfo->dest);
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = d->capacity;
}

boolean empty_output_buffer(j_compress_ptr cinfo)
{
    MemoryDestination *d = reinterpret_cast<MemoryDestination *>(cinfo->dest);
    const size_t grown = d->capacity * 2;
    unsigned char *p = static_cast<unsigned char *>(std::realloc(d->buffer, grown));
    if (!p)
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    // libjpeg calls this with the whole buffer full.
    d->buffer = p;
    d->pub.next_output_byte = p + d->capacity;
    d->pub.free_in_buffer = grown - d->capacity;
    d->capacity = grown;
    return TRUE;
}

void term_destination(j_compress_ptr cinfo)
{
    MemoryDestination *d = reinterpret_cast<MemoryDestination *>(cinfo->dest);
    d->used = d->capacity - d->pub.free_in_buffer;
}

// C-style: all libjpeg calls of the encoder. rgb holds height rows of
// width RGB triples; dest->buffer is a malloc'd block of dest->capacity
// bytes (capacity > 0) that the caller frees. True when the whole file is
// in dest->buffer[0..dest->used).
bool compress_rgb(const unsigned char *rgb, int width, int height, MemoryDestination *dest)
{
    jpeg_compress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    ErrorManager errors;
    cinfo.err = install_error_manager(&errors);
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    dest->pub.init_destination = init_destination;
    dest->pub.empty_output_buffer = empty_output_buffer;
    dest->pub.term_destination = term_destination;
    cinfo.dest = &dest->pub;
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, kJpegQuality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const size_t stride = static_cast<size_t>(width) * 3;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

// What decompress_to_grey hands back: pixels is a malloc'd block of
// width x height bytes (or nil) that the caller frees, also after a failure.
struct GreyDecode {
    unsigned char *pixels;
    int width;
    int height;
    int components;
};

// One output row of libjpeg's colour space to grey.
void row_to_grey(const unsigned char *in, int width, J_COLOR_SPACE space, unsigned char *out)
{
    switch (space) {
    case JCS_GRAYSCALE:
        std::memcpy(out, in, static_cast<size_t>(width));
        break;
    case JCS_CMYK:
        // Adobe's files store the inks inverted: a channel is c x k / 255.
        for (int x = 0; x < width; ++x, in += 4)
            out[x] = NearestGrey(static_cast<uint8_t>(in[0] * in[3] / 255),
                                 static_cast<uint8_t>(in[1] * in[3] / 255),
                                 static_cast<uint8_t>(in[2] * in[3] / 255));
        break;
    default:
        for (int x = 0; x < width; ++x, in += 3)
            out[x] = NearestGrey(in[0], in[1], in[2]);
        break;
    }
}

// C-style: all libjpeg calls of the decoder. True when out holds the whole
// picture.
bool decompress_to_grey(const unsigned char *data, unsigned long size, int64_t maxPixels, GreyDecode *out)
{
    jpeg_decompress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    ErrorManager errors;
    cinfo.err = install_error_manager(&errors);
    jpeg_progress_mgr progress;
    std::memset(&progress, 0, sizeof progress);
    progress.progress_monitor = on_progress;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.progress = &progress;
    jpeg_mem_src(&cinfo, data, size);
    jpeg_read_header(&cinfo, TRUE);
    const int64_t pixels = static_cast<int64_t>(cinfo.image_width) * cinfo.image_height;
    if (pixels <= 0 || pixels > maxPixels) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // Without a backing store, a decode that needs more than this fails
    // with an error instead of taking the host's memory.
    cinfo.mem->max_memory_to_use =
        static_cast<long>(std::min(pixels * kWorkingBytesPerPixel, kMaxWorkingBytes));
    switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
        cinfo.out_color_space = JCS_GRAYSCALE;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        cinfo.out_color_space = JCS_CMYK;
        break;
    default:
        cinfo.out_color_space = JCS_RGB;
        break;
    }
    jpeg_start_decompress(&cinfo);
    out->width = static_cast<int>(cinfo.output_width);
    out->height = static_cast<int>(cinfo.output_height);
    out->components = cinfo.num_components;
    out->pixels = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(pixels)));
    if (!out->pixels)
        ERREXIT1(&cinfo, JERR_OUT_OF_MEMORY, 0);
    JSAMPARRAY row =
        cinfo.mem->alloc_sarray(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                cinfo.output_width * static_cast<JDIMENSION>(cinfo.output_components), 1);
    while (cinfo.output_scanline < cinfo.output_height) {
        const JDIMENSION y = cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, row, 1);
        row_to_grey(row[0], out->width, cinfo.out_color_space,
                    out->pixels + static_cast<size_t>(y) * out->width);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

} // namespace

bool EncodeJpeg(const GreyImage &image, std::vector<uint8_t> *out)
{
    out->clear();
    if (image.empty())
        return false;
    std::vector<unsigned char> rgb(image.size() * 3);
    for (size_t i = 0; i < image.size(); ++i)
        rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = image.data()[i];
    MemoryDestination dest;
    std::memset(&dest, 0, sizeof dest);
    dest.capacity = std::max<size_t>(image.size() / 2, 4096);
    dest.buffer = static_cast<unsigned char *>(std::malloc(dest.capacity));
    if (!dest.buffer)
        return false;
    const bool ok = compress_rgb(rgb.data(), image.width(), image.height(), &dest);
    // The block may have moved while it grew.
    const std::unique_ptr<unsigned char, void (*)(void *)> block(dest.buffer, std::free);
    if (ok)
        out->assign(dest.buffer, dest.buffer + dest.used);
    return ok;
}

bool SaveJpegFile(const std::string &fileName, const GreyImage &image)
{
    std::vector<uint8_t> bytes;
    return EncodeJpeg(image, &bytes) && write_whole_file(fileName, bytes.data(), bytes.size());
}

bool DecodeJpeg(const uint8_t *data, size_t size, int64_t maxPixels, GreyImage *out, JpegInfo *info)
{
    *out = GreyImage();
    if (info)
        *info = JpegInfo{};
    // libjpeg's memory source counts in unsigned long (32 bits on Windows).
    const unsigned long length = static_cast<unsigned long>(size);
    if (!data || size == 0 || length != size)
        return false;
    GreyDecode decoded{nullptr, 0, 0, 0};
    const bool ok = decompress_to_grey(data, length, maxPixels, &decoded);
    const std::unique_ptr<unsigned char, void (*)(void *)> block(decoded.pixels, std::free);
    if (ok) {
        GreyImage image(decoded.width, decoded.height);
        std::memcpy(image.data(), decoded.pixels, image.size());
        *out = std::move(image);
        if (info)
            *info = JpegInfo{decoded.width, decoded.height, decoded.components};
    }
    return ok;
}

} // namespace xq
