// Reading back what the plots write: XML structure, polyline points and the
// PNG pictures inside an SVG.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

#include "platform/host/base64.h"
#include "png.h"

namespace svg_check {

// XML well-formedness as far as the plot can break it: balanced tags,
// quoted attributes, no bare '<' or '&' in text, no control XML cannot hold.
inline std::string xml_problem(const std::string& x) {
    std::vector<std::string> open;
    size_t i = x.rfind("<?xml", 0) == 0 ? x.find("?>") + 2 : 0;
    while (i < x.size()) {
        if (x[i] == '&') {
            size_t semi = x.find(';', i);
            std::string entity = x.substr(i, semi == std::string::npos ? 8 : semi - i + 1);
            if (entity != "&amp;" && entity != "&lt;" && entity != "&gt;" && entity != "&quot;" && entity != "&apos;")
                return "bad entity " + entity;
            i = semi + 1;
            continue;
        }
        const auto c = (unsigned char)x[i];
        if (c < 0x20 && c != '\n' && c != '\t' && c != '\r')
            return "control " + std::to_string(c) + " at " + std::to_string(i);
        if (x[i] != '<') { ++i; continue; }
        size_t end = i + 1;
        for (char quote = 0; end < x.size() && (quote || x[end] != '>'); ++end) {
            if (x[end] == '<' && !quote) return "'<' inside a tag at " + std::to_string(end);
            if (x[end] == '"') quote = quote ? 0 : '"';
        }
        if (end >= x.size()) return "unterminated tag";
        std::string tag = x.substr(i + 1, end - i - 1);
        bool closing = tag[0] == '/', empty = tag.back() == '/';
        std::string name = tag.substr(closing, tag.find_first_of(" /", closing) - closing);
        if (closing) {
            if (open.empty() || open.back() != name) return "mismatched </" + name + ">";
            open.pop_back();
        } else if (!empty) {
            open.push_back(name);
        }
        i = end + 1;
    }
    return open.empty() ? "" : "unclosed <" + open.back() + ">";
}

// The value of `attribute` in the element that starts at or after `from`.
inline std::string attribute(const std::string& svg, size_t from, const std::string& name) {
    // The leading blank keeps a search for "x" from matching the end of "cx".
    size_t at = svg.find(" " + name + "=\"", from);
    // A match behind the element's '>' belongs to a later element, so the attribute counts as
    // absent here.
    if (at == std::string::npos || at > svg.find('>', from)) return "";
    // Steps over the name and the three characters around it: the blank, the '=' and the opening
    // quote.
    at += name.size() + 3;
    return svg.substr(at, svg.find('"', at) - at);
}

// The points of the first polyline, or of the one with `id`.
inline std::vector<std::pair<double, double>> points(const std::string& svg, const std::string& id = "") {
    std::vector<std::pair<double, double>> out;
    size_t named = svg.find(" id=\"" + id + "\"");
    if (!id.empty() && named == std::string::npos) return out;
    // The id stands inside the tag, so its element is the nearest "<polyline" before it.
    size_t element = id.empty() ? svg.find("<polyline") : svg.rfind("<polyline", named);
    if (element == std::string::npos) return out;
    std::string list = attribute(svg, element, "points");
    for (size_t pos = 0; pos < list.size();) {
        // For "1,2 3,4" the first round finds the comma at 1 and the blank at 3, and the next
        // starts at 4. The last point has no blank after it, so its substr takes the rest and
        // `pos` is set to the end.
        size_t comma = list.find(',', pos), blank = list.find(' ', comma);
        out.emplace_back(std::stod(list.substr(pos, comma - pos)),
                         std::stod(list.substr(comma + 1, blank - comma - 1)));
        pos = blank == std::string::npos ? list.size() : blank + 1;
    }
    return out;
}

// A PNG of palette indexes as png::indexed writes it; `problem` says what
// is wrong when it cannot be read back.
struct Picture {
    uint32_t width = 0, height = 0;
    // Entries in the palette, at three bytes each.
    size_t colours = 0;
    // One byte a pixel, row after row from the top, without the filter bytes.
    std::vector<uint8_t> pixels;
    // Empty after a successful read; the other fields may be partly filled when it is not.
    std::string problem;
};

// Goes through uint8_t because a plain char may be signed, and a byte such as 0xff would then
// spread ones over the higher bytes. The caller must have four bytes at `at`.
inline uint32_t big_endian(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
           uint8_t(s[at + 3]);
}

inline uint32_t crc(const std::string& bytes) {
    return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
}

inline Picture picture(const std::string& png) {
    Picture p;
    if (png.rfind("\x89PNG\r\n\x1a\n", 0) != 0) return p.problem = "no PNG signature", p;
    std::string zlib;
    // A chunk is its length, type, body and CRC. The three fixed parts take 12 bytes, so fewer
    // than that cannot be another chunk.
    for (size_t at = 8; at + 12 <= png.size();) {
        uint32_t size = big_endian(png, at);
        std::string type = png.substr(at + 4, 4), body = png.substr(at + 8, size);
        // PNG's CRC covers the type and the body but not the length.
        if (big_endian(png, at + 8 + size) != crc(type + body)) return p.problem = "bad CRC of " + type, p;
        if (type == "IHDR") p.width = big_endian(body, 0), p.height = big_endian(body, 4);
        if (type == "PLTE") p.colours = body.size() / 3;
        // One zlib stream may be split over several IDAT chunks, so they are joined before
        // inflating.
        if (type == "IDAT") zlib += body;
        at += 12 + size;
    }
    // zlib checks the stream's own check sum as it inflates.
    std::string rows(size_t(p.height) * (p.width + 1) + 1, '\0');
    // Goes in as the room available and comes back as the bytes written. The buffer has one byte
    // to spare, so a stream one byte too long still inflates and is caught by the size check
    // below.
    uLongf size = uLongf(rows.size());
    if (uncompress(reinterpret_cast<Bytef*>(rows.data()), &size, reinterpret_cast<const Bytef*>(zlib.data()),
                   uLong(zlib.size())) != Z_OK)
        return p.problem = "bad zlib stream", p;
    rows.resize(size);
    if (rows.size() != size_t(p.height) * (p.width + 1)) return p.problem = "rows of the wrong size", p;
    // Each row starts with a filter byte, which is left out. At 3 by 2 pixels there are 8 bytes,
    // and row 1's pixels are bytes 5 to 7. The filter is not undone, so this needs unfiltered rows
    // of one byte a pixel.
    for (size_t y = 0; y < p.height; ++y)
        p.pixels.insert(p.pixels.end(), rows.begin() + long(y * (p.width + 1) + 1),
                        rows.begin() + long((y + 1) * (p.width + 1)));
    return p;
}

// The picture of the <image> with `id`.
inline Picture image(const std::string& svg, const std::string& id) {
    size_t element = svg.find("<image id=\"" + id + "\"");
    if (element == std::string::npos) return Picture{.problem = "no image " + id};
    const std::string lead = "data:image/png;base64,";
    std::string href = attribute(svg, element, "xlink:href");
    if (href.rfind(lead, 0) != 0) return Picture{.problem = "no PNG in image " + id};
    return picture(base64::decode(href.substr(lead.size())));
}

}  // namespace svg_check
