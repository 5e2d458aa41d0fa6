// PGM, BMP and PNG for the tests and tools. The decoders check every size
// against the bytes at hand before reading.
#include "image_io.h"

#include <cstdio>
#include <cstring>

namespace xq::test {

namespace {

// Largest side accepted by the decoders.
constexpr int MAX_SIDE = 16384;

// Little-endian, as BMP stores its fields; the caller must have checked that four bytes are there.
// The top byte is widened to unsigned first, since shifting a value of 128 or more by 24 would not
// fit an int.
uint32_t get32(const uint8_t *p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}
uint16_t get16(const uint8_t *p)
{
    return (uint16_t)(p[0] | p[1] << 8);
}
// Low byte first, for BMP.
void put32(std::vector<uint8_t> &v, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v.push_back((uint8_t)(x >> (8 * i)));
}
void put16(std::vector<uint8_t> &v, uint16_t x)
{
    v.push_back((uint8_t)x);
    v.push_back((uint8_t)(x >> 8));
}
// High byte first, the order PNG uses for chunk lengths, checksums and image sizes.
void put32be(std::vector<uint8_t> &v, uint32_t x)
{
    for (int i = 3; i >= 0; --i)
        v.push_back((uint8_t)(x >> (8 * i)));
}

// Holds, for each byte value, the result of eight single-bit CRC steps, so that crc32 can take a
// whole byte at a time. Entry 128 shows the rule: seven plain shifts bring it to 1, and the eighth
// step gives 0xEDB88320.
struct CrcTable {
    uint32_t t[256];
    CrcTable()
    {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
    }
};

// The length field counts the body alone, while the checksum covers type and body. An empty body,
// as in IEND, therefore still makes a chunk of 12 bytes.
void png_chunk(std::vector<uint8_t> &out, const char *type, const std::vector<uint8_t> &body)
{
    put32be(out, (uint32_t)body.size());
    // Marks the place behind the length, so that the checksum starts at the type.
    size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    put32be(out, crc32(out.data() + start, out.size() - start));
}

// Builds the whole file in memory: signature, header chunk, one data chunk and the end chunk. The
// caller must supply width * height * channels bytes at pixels, with no padding between rows.
std::vector<uint8_t> png(int width, int height, int channels, const uint8_t *pixels)
{
    static const uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    std::vector<uint8_t> out(signature, signature + 8);
    std::vector<uint8_t> ihdr;
    put32be(ihdr, (uint32_t)width);
    put32be(ihdr, (uint32_t)height);
    ihdr.push_back(8);                     // bit depth
    ihdr.push_back(channels == 3 ? 2 : 0); // colour type
    ihdr.push_back(0);                     // deflate
    ihdr.push_back(0);                     // adaptive filtering
    ihdr.push_back(0);                     // no interlace
    png_chunk(out, "IHDR", ihdr);

    // Raw scanlines, each behind filter type 0.
    size_t stride = (size_t)width * channels;
    std::vector<uint8_t> raw;
    raw.reserve((stride + 1) * height);
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), pixels + y * stride, pixels + (y + 1) * stride);
    }
    // zlib stream of stored deflate blocks (at most 65535 bytes each).
    std::vector<uint8_t> z = {0x78, 0x01};
    size_t pos = 0;
    // The body runs at least once, so even empty data gets a final block. With 70000 raw bytes the
    // first block takes 65535 and the last 4465.
    do {
        size_t n = raw.size() - pos < 65535 ? raw.size() - pos : 65535;
        bool last = pos + n == raw.size();
        // The lowest bit marks the last block and the two type bits are zero for stored data.
        // Stored blocks end on a byte boundary, so this header can be written as a full byte.
        z.push_back(last ? 1 : 0);
        put16(z, (uint16_t)n);
        // Deflate wants the length followed by its complement, which a reader uses to check it.
        put16(z, (uint16_t)~n);
        z.insert(z.end(), raw.begin() + pos, raw.begin() + pos + n);
        pos += n;
    } while (pos < raw.size());
    // Taken over the uncompressed scanlines, filter bytes included, not over the blocks written
    // above.
    put32be(z, adler32(raw.data(), raw.size()));
    png_chunk(out, "IDAT", z);
    png_chunk(out, "IEND", {});
    return out;
}

// Skips blanks and '#' comments of a PGM header; false at the end of data.
bool pgm_skip(const uint8_t *data, size_t size, size_t &pos)
{
    // A comment is skipped up to its newline, and the next turn takes that newline as a blank.
    while (pos < size) {
        if (data[pos] == '#') {
            while (pos < size && data[pos] != '\n')
                ++pos;
        } else if (data[pos] == ' ' || data[pos] == '\t' || data[pos] == '\r' || data[pos] == '\n') {
            ++pos;
        } else {
            return true;
        }
    }
    return false;
}

bool pgm_number(const uint8_t *data, size_t size, size_t &pos, int *out)
{
    if (!pgm_skip(data, size, pos) || data[pos] < '0' || data[pos] > '9')
        return false;
    long v = 0;
    while (pos < size && data[pos] >= '0' && data[pos] <= '9') {
        v = v * 10 + (data[pos++] - '0');
        // Testing after each digit keeps v small: it is at most 1048576 before the next digit, so
        // the multiplication cannot overflow even a 32-bit long.
        if (v > 1 << 20)
            return false;
    }
    *out = (int)v;
    return true;
}

} // namespace

// The value is inverted on entry and again on return, so the result of one call can be passed as
// crc to the next to continue over split data.
uint32_t crc32(const uint8_t *data, size_t size, uint32_t crc)
{
    // Built on the first call and shared by later ones.
    static const CrcTable table;
    uint32_t c = crc ^ 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i)
        c = table.t[(c ^ data[i]) & 255] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Keeps two sums modulo 65521 and packs b above a. From the default start of 1, the single byte 97
// gives a = 98 and b = 98, so 0x00620062; empty data returns the start value.
uint32_t adler32(const uint8_t *data, size_t size, uint32_t adler)
{
    uint32_t a = adler & 0xFFFF, b = adler >> 16;
    for (size_t i = 0; i < size; ++i) {
        a = (a + data[i]) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

std::vector<uint8_t> encode_pgm(const GreyImage &image)
{
    std::string head = "P5\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
    std::vector<uint8_t> out(head.begin(), head.end());
    out.insert(out.end(), image.pixels.begin(), image.pixels.end());
    return out;
}

bool decode_pgm(const uint8_t *data, size_t size, GreyImage *out)
{
    *out = GreyImage();
    if (size < 2 || data[0] != 'P' || data[1] != '5')
        return false;
    size_t pos = 2;
    int w, h, maxval;
    if (!pgm_number(data, size, pos, &w) || !pgm_number(data, size, pos, &h) ||
        !pgm_number(data, size, pos, &maxval))
        return false;
    if (w < 1 || h < 1 || w > MAX_SIDE || h > MAX_SIDE || maxval < 1 || maxval > 255)
        return false;
    // The header may end exactly at the last byte, which puts pos one past size. That case is
    // tested first below, because size - pos would wrap round.
    ++pos; // the single blank after maxval
    if (pos > size || size - pos < (size_t)w * h)
        return false;
    out->width = w;
    out->height = h;
    out->pixels.assign(data + pos, data + pos + (size_t)w * h);
    // Stretches the samples to 0 to 255: with maxval 15 a sample of 5 becomes 5 * 255 / 15 = 85.
    // Samples above maxval are held at 255.
    if (maxval != 255)
        for (uint8_t &p : out->pixels)
            p = (uint8_t)(p > maxval ? 255 : p * 255 / maxval);
    return true;
}

std::vector<uint8_t> encode_bmp(const GreyImage &image)
{
    // Rounds the row up to a multiple of four bytes, so a width of 5 gives a stride of 8.
    const uint32_t stride = (uint32_t)(image.width + 3) & ~3u;
    // The pixels follow the 14-byte file header, the 40-byte info header and 256 palette entries
    // of four bytes, at offset 1078.
    const uint32_t offset = 14 + 40 + 256 * 4;
    std::vector<uint8_t> out;
    out.push_back('B');
    out.push_back('M');
    put32(out, offset + stride * image.height);
    put32(out, 0);
    put32(out, offset);
    put32(out, 40);
    put32(out, (uint32_t)image.width);
    put32(out, (uint32_t)image.height); // bottom-up
    put16(out, 1);
    put16(out, 8);
    put32(out, 0); // no compression
    put32(out, stride * image.height);
    put32(out, 19685); // 500 dpi in pixels per metre
    put32(out, 19685);
    put32(out, 256);
    put32(out, 0);
    // Entry i is the grey i, so pixel bytes can be stored without translation.
    for (int i = 0; i < 256; ++i) {
        out.push_back((uint8_t)i);
        out.push_back((uint8_t)i);
        out.push_back((uint8_t)i);
        out.push_back(0);
    }
    for (int y = image.height - 1; y >= 0; --y) {
        const uint8_t *row = image.pixels.data() + (size_t)y * image.width;
        out.insert(out.end(), row, row + image.width);
        out.insert(out.end(), stride - image.width, 0);
    }
    return out;
}

bool decode_bmp(const uint8_t *data, size_t size, GreyImage *out)
{
    *out = GreyImage();
    if (size < 54 || data[0] != 'B' || data[1] != 'M')
        return false;
    uint32_t offset = get32(data + 10), header = get32(data + 14);
    // The size was already found to be at least 54, so the subtraction cannot wrap.
    if (header < 40 || header > size - 14)
        return false;
    int32_t w = (int32_t)get32(data + 18), h = (int32_t)get32(data + 22);
    int bits = get16(data + 28);
    uint32_t compression = get32(data + 30), colours = get32(data + 46);
    bool top_down = h < 0;
    // A negative height marks rows stored from the top. INT32_MIN has no positive counterpart in
    // 32 bits, so it becomes 0 and is turned away by the range check that follows.
    if (top_down)
        h = h == INT32_MIN ? 0 : -h;
    if (w < 1 || h < 1 || w > MAX_SIDE || h > MAX_SIDE || compression != 0)
        return false;
    if (bits != 8 && bits != 24 && bits != 32)
        return false;
    uint8_t grey[256];
    if (bits == 8) {
        // Zero in this field stands for the full palette of 256 colours.
        if (colours == 0)
            colours = 256;
        if (colours > 256)
            return false;
        size_t pal = 14 + (size_t)header;
        if (pal + (size_t)colours * 4 > size)
            return false;
        for (int i = 0; i < 256; ++i) {
            if ((uint32_t)i < colours) {
                const uint8_t *c = data + pal + i * 4; // b, g, r, 0
                // The weights add up to 256 and 128 rounds to nearest, so white stays white: 255 *
                // 256 + 128 shifted right by 8 is 255.
                grey[i] = (uint8_t)((c[2] * 77 + c[1] * 150 + c[0] * 29 + 128) >> 8);
            } else {
                // A pixel may name an index past a short palette; it then reads as black instead
                // of an unset value.
                grey[i] = 0;
            }
        }
    }
    size_t bytes = (size_t)bits / 8;
    size_t stride = ((size_t)w * bytes + 3) & ~(size_t)3;
    // Dividing the bytes left by the stride avoids a product that could overflow, and the offset
    // is compared first so that the subtraction cannot wrap.
    if (offset > size || (size - offset) / stride < (size_t)h)
        return false;
    out->width = w;
    out->height = h;
    out->pixels.resize((size_t)w * h);
    for (int y = 0; y < h; ++y) {
        // The output runs top row first, so for a bottom-up file the source row is counted from
        // the end.
        const uint8_t *src = data + offset + (size_t)(top_down ? y : h - 1 - y) * stride;
        uint8_t *dst = out->pixels.data() + (size_t)y * w;
        for (int x = 0; x < w; ++x) {
            if (bits == 8) {
                dst[x] = grey[src[x]];
            } else {
                // The fourth byte of a 32-bit pixel is ignored.
                const uint8_t *c = src + x * bytes;
                dst[x] = (uint8_t)((c[2] * 77 + c[1] * 150 + c[0] * 29 + 128) >> 8);
            }
        }
    }
    return true;
}

std::vector<uint8_t> encode_png(const GreyImage &image)
{
    return png(image.width, image.height, 1, image.pixels.data());
}

std::vector<uint8_t> encode_png(const RgbImage &image)
{
    return png(image.width, image.height, 3, image.pixels.data());
}

bool read_file(const std::string &path, std::vector<uint8_t> *out)
{
    out->clear();
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out->insert(out->end(), buf, buf + n);
    // A read of zero bytes means either the end or an error, and only ferror tells them apart.
    // After an error the bytes read so far stay in out.
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool write_file(const std::string &path, const std::vector<uint8_t> &data)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // Closing flushes buffered data and can fail by itself, so its result counts too. It stands
    // before ok in the condition so that the file is closed even after a short write.
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

bool read_image(const std::string &path, GreyImage *out)
{
    std::vector<uint8_t> data;
    *out = GreyImage();
    if (!read_file(path, &data) || data.size() < 2)
        return false;
    // The first byte only picks the decoder, which checks the rest of the signature itself.
    if (data[0] == 'P')
        return decode_pgm(data.data(), data.size(), out);
    if (data[0] == 'B')
        return decode_bmp(data.data(), data.size(), out);
    return false;
}

static bool ends_with(const std::string &s, const char *suffix)
{
    size_t n = std::strlen(suffix);
    // The length test comes first because s.size() - n would wrap for a shorter string.
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

bool write_image(const std::string &path, const GreyImage &image)
{
    // The comparison is case-sensitive, and an unknown extension returns false before a file is
    // opened.
    if (ends_with(path, ".pgm"))
        return write_file(path, encode_pgm(image));
    if (ends_with(path, ".bmp"))
        return write_file(path, encode_bmp(image));
    if (ends_with(path, ".png"))
        return write_file(path, encode_png(image));
    return false;
}

bool write_png(const std::string &path, const RgbImage &image)
{
    return write_file(path, encode_png(image));
}

} // namespace xq::test
