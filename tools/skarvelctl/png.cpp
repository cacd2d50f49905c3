#include "png.h"

#include <algorithm>
#include <array>

namespace skarvelctl::png {

namespace {

constexpr std::array<uint32_t, 256> kCrcTable = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
        t[n] = c;
    }
    return t;
}();

void big_endian(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += char((v >> shift) & 0xff);
}

// The check sum covers the type and the body, as they stand in `out`.
void chunk(std::string& out, const char* type, std::string_view body) {
    big_endian(out, uint32_t(body.size()));
    size_t typed = out.size();
    out += type;
    out += body;
    big_endian(out, crc32(std::string_view(out).substr(typed)));
}

// zlib stream of stored deflate blocks.
std::string stored(std::string_view data) {
    std::string out = "\x78\x01";
    size_t at = 0;
    do {
        size_t n = std::min<size_t>(data.size() - at, 65535);
        bool last = at + n == data.size();
        out += char(last ? 1 : 0);
        out += char(n & 0xff), out += char(n >> 8);
        out += char(~n & 0xff), out += char((~n >> 8) & 0xff);
        out += data.substr(at, n);
        at += n;
    } while (at < data.size());
    big_endian(out, adler32(data));
    return out;
}

}  // namespace

uint32_t crc32(std::string_view bytes) {
    uint32_t c = 0xffffffffu;
    for (unsigned char b : bytes) c = kCrcTable[(c ^ b) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

uint32_t adler32(std::string_view bytes) {
    uint32_t a = 1, b = 0;
    for (unsigned char x : bytes) {
        a = (a + x) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

std::string indexed(size_t width, size_t height, const std::vector<uint8_t>& pixels,
                    const std::vector<uint32_t>& palette) {
    std::string out = "\x89PNG\r\n\x1a\n", header, colours, rows;
    big_endian(header, uint32_t(width));
    big_endian(header, uint32_t(height));
    header += std::string("\x08\x03\x00\x00\x00", 5);  // 8 bits, palette, deflate, no filter, no interlace
    for (uint32_t c : palette) colours += {char(c >> 16), char((c >> 8) & 0xff), char(c & 0xff)};
    for (size_t y = 0; y < height; ++y) {
        rows += '\0';  // the row's filter: none
        rows.append(reinterpret_cast<const char*>(pixels.data() + y * width), width);
    }
    chunk(out, "IHDR", header);
    chunk(out, "PLTE", colours);
    chunk(out, "IDAT", stored(rows));
    chunk(out, "IEND", "");
    return out;
}

std::string base64(std::string_view bytes) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size()) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) v |= uint8_t(bytes[i + 2]);
        out += kDigits[v >> 18];
        out += kDigits[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[v & 63] : '=';
    }
    return out;
}

}  // namespace skarvelctl::png
