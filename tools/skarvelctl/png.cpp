#include "png.h"

#include <zlib.h>

#include <new>

namespace skarvelctl::png {

namespace {

void big_endian(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += char((v >> shift) & 0xff);
}

uint32_t crc(std::string_view bytes) {
    return uint32_t(::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
}

// The check sum covers the type and the body, as they stand in `out`.
void chunk(std::string& out, const char* type, std::string_view body) {
    // The length counts the body alone, not the four type letters or the check sum.
    big_endian(out, uint32_t(body.size()));
    size_t typed = out.size();
    out += type;
    out += body;
    big_endian(out, crc(std::string_view(out).substr(typed)));
}

// A zlib stream at zlib's best compression.
std::string deflated(std::string_view data) {
    // `size` goes in as the room available and comes back as the bytes written, hence the resize
    // after the call.
    uLongf size = compressBound(uLong(data.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                  uLong(data.size()), Z_BEST_COMPRESSION) != Z_OK)
        throw std::bad_alloc();  // with a buffer of compressBound, only memory can run out
    out.resize(size);
    return out;
}

}  // namespace

std::string indexed(size_t width, size_t height, const std::vector<uint8_t>& pixels,
                    const std::vector<uint32_t>& palette) {
    std::string out = "\x89PNG\r\n\x1a\n", header, colours, rows;
    big_endian(header, uint32_t(width));
    big_endian(header, uint32_t(height));
    // The explicit length is needed because the literal holds zero bytes, at the first of which
    // the string would otherwise end.
    header += std::string("\x08\x03\x00\x00\x00", 5);  // 8 bits, palette, deflate, no filter, no interlace
    for (uint32_t c : palette) colours += {char(c >> 16), char((c >> 8) & 0xff), char(c & 0xff)};
    for (size_t y = 0; y < height; ++y) {
        // The filter byte makes each row width + 1 bytes long. `pixels` must hold at least width *
        // height entries, which is not checked here.
        rows += '\0';  // the row's filter: none
        rows.append(reinterpret_cast<const char*>(pixels.data() + y * width), width);
    }
    chunk(out, "IHDR", header);
    chunk(out, "PLTE", colours);
    chunk(out, "IDAT", deflated(rows));
    chunk(out, "IEND", "");
    return out;
}

}  // namespace skarvelctl::png
