// kofa-dotplot: an SVG dot plot of kofa's PSL output (-d 5).
//
//   kofa -d 5 query.fa subject.fa | kofa-dotplot > plot.svg
//   kofa-dotplot [-o plot.svg] [-s pixels] [file.psl | -]
//
// The query is on x, the subject on y (growing upwards). Each alignment is one segment: forward
// ones from (qStart, tStart) to (qEnd, tEnd), reverse ones from (qStart, tEnd) to (qEnd, tStart),
// i.e. from top left to bottom right, in two colours. Chunks are laid out one after the other
// in the order in which their names first appear, with their sizes from the qSize and tSize
// columns; thin lines mark the chunk boundaries, the chunk names stand along the axes, and the
// ticks give positions in bp within each chunk. "track" and "browser" lines and lines starting
// with '#' are skipped; anything else that is not a PSL line is an error (exit status 1).
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* kUsage =
    "usage: kofa-dotplot [-o file.svg] [-s pixels] [file.psl | -]\n"
    "  Reads kofa's PSL output (kofa -d 5 ...) from the file or the standard input and writes an\n"
    "  SVG dot plot: query on x, subject on y, forward alignments in blue, reverse ones in red.\n"
    "  -o <file>    write the SVG to this file (default: the standard output)\n"
    "  -s <pixels>  length of the longer axis, 100 to 20000 (default 800)\n"
    "  -h           print this help\n";

constexpr const char* kForwardColour = "#1f5fbf";
constexpr const char* kReverseColour = "#d0302a";

[[noreturn]] void Die(const std::string& message) {
    std::fprintf(stderr, "kofa-dotplot: %s\n", message.c_str());
    std::exit(1);
}

struct Chunk {
    std::string name;
    int64_t size = 0;
    int64_t offset = 0;  // position of the chunk's first letter on the axis
};

// The chunks of one axis, in order of first appearance.
struct Axis {
    std::vector<Chunk> chunks;
    std::map<std::string, size_t> index;
    int64_t total = 0;

    size_t Add(const std::string& name, int64_t size, size_t line) {
        auto it = index.find(name);
        if (it != index.end()) {
            if (chunks[it->second].size != size)
                Die("line " + std::to_string(line) + ": chunk \"" + name + "\" was given the size " +
                    std::to_string(chunks[it->second].size) + " before, now " + std::to_string(size));
            return it->second;
        }
        chunks.push_back({name, size, total});
        total += size;
        index.emplace(name, chunks.size() - 1);
        return chunks.size() - 1;
    }
};

struct Alignment {
    bool reverse;
    size_t qchunk, tchunk;
    int64_t qstart, qend, tstart, tend;
};

// A non-negative decimal integer, the whole field, at most 10^15.
bool ParseCount(std::string_view field, int64_t& value) {
    if (field.empty() || field.size() > 15) return false;
    value = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

std::vector<std::string_view> SplitTabs(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        if (tab == std::string_view::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
}

void ParseLine(std::string_view line, size_t number, Axis& query, Axis& subject, std::vector<Alignment>& out) {
    const auto fail = [number](const std::string& what) { Die("line " + std::to_string(number) + ": " + what); };
    const std::vector<std::string_view> f = SplitTabs(line);
    // 21 columns; kofa leaves the four block columns empty for a record without blocks.
    if (f.size() < 17) fail("not a PSL line (" + std::to_string(f.size()) + " tab-separated fields, 21 expected)");
    if (f[8] != "+" && f[8] != "-") fail("strand \"" + std::string(f[8]) + "\" is neither + nor -");
    const int numeric[] = {0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 12, 14, 15, 16};
    int64_t v[21] = {};
    for (int c : numeric)
        if (!ParseCount(f[static_cast<size_t>(c)], v[c]))
            fail("column " + std::to_string(c + 1) + " (\"" + std::string(f[static_cast<size_t>(c)]) +
                 "\") is not a count");
    if (f[9].empty() || f[13].empty()) fail("empty chunk name");
    if (v[10] == 0 || v[14] == 0) fail("chunk size 0");
    if (v[11] > v[12] || v[12] > v[10]) fail("query interval outside its chunk");
    if (v[15] > v[16] || v[16] > v[14]) fail("subject interval outside its chunk");
    Alignment a;
    a.reverse = f[8] == "-";
    a.qchunk = query.Add(std::string(f[9]), v[10], number);
    a.tchunk = subject.Add(std::string(f[13]), v[14], number);
    a.qstart = v[11];
    a.qend = v[12];
    a.tstart = v[15];
    a.tend = v[16];
    out.push_back(a);
}

std::string ReadAll(const char* path) {
    FILE* in = stdin;
    if (std::strcmp(path, "-") != 0) {
        in = std::fopen(path, "rb");
        if (!in) Die(std::string("cannot open \"") + path + "\": " + std::strerror(errno));
    }
    std::string text;
    char buf[1 << 16];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, in)) > 0) text.append(buf, got);
    if (std::ferror(in)) Die(std::string("cannot read \"") + path + "\"");
    if (in != stdin) std::fclose(in);
    return text;
}

// Text for an XML attribute or element: markup characters as entities, bytes that XML cannot
// carry (control characters, broken UTF-8) as '?'.
std::string Xml(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '&': out += "&amp;"; break;
                case '<': out += "&lt;"; break;
                case '>': out += "&gt;"; break;
                case '"': out += "&quot;"; break;
                case '\'': out += "&apos;"; break;
                default: out += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
            }
            ++i;
            continue;
        }
        // A well-formed UTF-8 sequence of 2 to 4 bytes (no overlong forms, no surrogates).
        size_t len = 0;
        uint32_t cp = 0;
        if (c >= 0xc2 && c <= 0xdf) {
            len = 2;
            cp = c & 0x1f;
        } else if (c >= 0xe0 && c <= 0xef) {
            len = 3;
            cp = c & 0x0f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            len = 4;
            cp = c & 0x07;
        }
        bool ok = len != 0 && i + len <= s.size();
        for (size_t k = 1; ok && k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            ok = (cc & 0xc0) == 0x80;
            cp = cp << 6 | (cc & 0x3f);
        }
        if (ok) {
            const uint32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
            ok = cp >= min && cp <= 0x10ffff && (cp < 0xd800 || cp > 0xdfff) && cp != 0xfffe && cp != 0xffff;
        }
        if (ok) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            out += '?';
            ++i;
        }
    }
    return out;
}

// A pixel coordinate with at most two decimals.
std::string Px(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    std::string s = buf;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    if (s == "-0") s = "0";
    return s;
}

// The smallest step of 1, 2 or 5 times a power of ten that gives at most `count` ticks.
int64_t TickStep(int64_t length, int count) {
    int64_t step = 1;
    for (;;) {
        for (int64_t m : {1, 2, 5})
            if (length / (step * m) < count) return step * m;
        step *= 10;
    }
}

struct Layout {
    double x0, y0, width, height;  // the plot frame
    double sx, sy;                 // pixels per bp
    double X(int64_t bp) const { return x0 + static_cast<double>(bp) * sx; }
    double Y(int64_t bp) const { return y0 + height - static_cast<double>(bp) * sy; }
};

std::string RenderSvg(const Axis& query, const Axis& subject, const std::vector<Alignment>& alignments, int size) {
    constexpr double kLeft = 104, kRight = 24, kTop = 40, kBottom = 66;
    std::string svg;
    if (alignments.empty()) {
        const int w = 360, h = 120;
        svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(w) + "\" height=\"" +
               std::to_string(h) + "\" viewBox=\"0 0 " + std::to_string(w) + " " + std::to_string(h) +
               "\" font-family=\"sans-serif\" font-size=\"13\">\n";
        svg += "<title>kofa dot plot</title>\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
        svg += "<text x=\"180\" y=\"64\" text-anchor=\"middle\">no alignment</text>\n";
        svg += "<g id=\"forward\"/>\n<g id=\"reverse\"/>\n</svg>\n";
        return svg;
    }

    // One scale for both axes, the longer one `size` pixels long; an axis that would come out
    // shorter than a quarter of that is stretched so that its alignments stay visible.
    const double longest = static_cast<double>(std::max(query.total, subject.total));
    Layout L;
    L.width = std::max(size * static_cast<double>(query.total) / longest, size / 4.0);
    L.height = std::max(size * static_cast<double>(subject.total) / longest, size / 4.0);
    L.sx = L.width / static_cast<double>(query.total);
    L.sy = L.height / static_cast<double>(subject.total);
    L.x0 = kLeft;
    L.y0 = kTop;
    const double W = std::ceil(kLeft + L.width + kRight), H = std::ceil(kTop + L.height + kBottom);

    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Px(W) + "\" height=\"" + Px(H) + "\" viewBox=\"0 0 " +
           Px(W) + " " + Px(H) + "\" font-family=\"sans-serif\" font-size=\"11\">\n";
    svg += "<title>kofa dot plot</title>\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";

    // Chunk boundaries and names.
    svg += "<g id=\"query-chunks\" stroke=\"#9a9a9a\" stroke-width=\"0.6\">\n";
    for (size_t i = 1; i < query.chunks.size(); ++i) {
        const std::string x = Px(L.X(query.chunks[i].offset));
        svg += "<line x1=\"" + x + "\" y1=\"" + Px(L.y0) + "\" x2=\"" + x + "\" y2=\"" + Px(L.y0 + L.height) + "\"/>\n";
    }
    svg += "</g>\n<g id=\"subject-chunks\" stroke=\"#9a9a9a\" stroke-width=\"0.6\">\n";
    for (size_t i = 1; i < subject.chunks.size(); ++i) {
        const std::string y = Px(L.Y(subject.chunks[i].offset));
        svg += "<line x1=\"" + Px(L.x0) + "\" y1=\"" + y + "\" x2=\"" + Px(L.x0 + L.width) + "\" y2=\"" + y + "\"/>\n";
    }
    svg += "</g>\n";
    // Names of chunks too narrow to carry them are left out (they would only pile up).
    svg += "<g id=\"query-names\" text-anchor=\"middle\" font-weight=\"bold\">\n";
    for (const Chunk& c : query.chunks) {
        if (static_cast<double>(c.size) * L.sx < 12) continue;
        svg += "<text x=\"" + Px(L.X(c.offset) + static_cast<double>(c.size) * L.sx / 2) + "\" y=\"" +
               Px(L.y0 + L.height + 36) + "\">" + Xml(c.name) + "</text>\n";
    }
    svg += "</g>\n<g id=\"subject-names\" text-anchor=\"middle\" font-weight=\"bold\">\n";
    for (const Chunk& c : subject.chunks) {
        if (static_cast<double>(c.size) * L.sy < 12) continue;
        const std::string x = Px(L.x0 - 74);
        const std::string y = Px(L.Y(c.offset) - static_cast<double>(c.size) * L.sy / 2);
        svg += "<text x=\"" + x + "\" y=\"" + y + "\" transform=\"rotate(-90 " + x + " " + y + ")\">" + Xml(c.name) +
               "</text>\n";
    }
    svg += "</g>\n";

    // Ticks in bp, restarting at each chunk; a label that would touch the previous one is left
    // out, the tick itself stays.
    svg += "<g id=\"query-ticks\" stroke=\"black\" stroke-width=\"0.8\" text-anchor=\"middle\">\n";
    {
        const int64_t step = TickStep(query.total, 8);
        double last_right = -1e9;
        for (const Chunk& c : query.chunks)
            for (int64_t p = 0; p <= c.size; p += step) {
                if (p == c.size && &c != &query.chunks.back()) break;  // the next chunk's 0
                const double x = L.X(c.offset + p);
                const std::string label = std::to_string(p);
                const double half = 3.3 * static_cast<double>(label.size());
                svg += "<g><line x1=\"" + Px(x) + "\" y1=\"" + Px(L.y0 + L.height) + "\" x2=\"" + Px(x) + "\" y2=\"" +
                       Px(L.y0 + L.height + 5) + "\"/>";
                if (x - half > last_right + 4) {
                    svg += "<text x=\"" + Px(x) + "\" y=\"" + Px(L.y0 + L.height + 17) + "\" stroke=\"none\">" + label +
                           "</text>";
                    last_right = x + half;
                }
                svg += "</g>\n";
            }
    }
    svg += "</g>\n<g id=\"subject-ticks\" stroke=\"black\" stroke-width=\"0.8\" text-anchor=\"end\">\n";
    {
        const int64_t step = TickStep(subject.total, 8);
        double last_top = 1e9;
        for (const Chunk& c : subject.chunks)
            for (int64_t p = 0; p <= c.size; p += step) {
                if (p == c.size && &c != &subject.chunks.back()) break;
                const double y = L.Y(c.offset + p);
                svg += "<g><line x1=\"" + Px(L.x0 - 5) + "\" y1=\"" + Px(y) + "\" x2=\"" + Px(L.x0) + "\" y2=\"" + Px(y) +
                       "\"/>";
                if (y + 4 < last_top - 4) {
                    svg += "<text x=\"" + Px(L.x0 - 8) + "\" y=\"" + Px(y + 4) + "\" stroke=\"none\">" +
                           std::to_string(p) + "</text>";
                    last_top = y - 4;
                }
                svg += "</g>\n";
            }
    }
    svg += "</g>\n";

    // Axis titles, frame, legend.
    svg += "<text x=\"" + Px(L.x0 + L.width / 2) + "\" y=\"" + Px(L.y0 + L.height + 56) +
           "\" text-anchor=\"middle\">query (bp)</text>\n";
    {
        const std::string x = Px(L.x0 - 92), y = Px(L.y0 + L.height / 2);
        svg += "<text x=\"" + x + "\" y=\"" + y + "\" text-anchor=\"middle\" transform=\"rotate(-90 " + x + " " + y +
               ")\">subject (bp)</text>\n";
    }
    svg += "<rect id=\"frame\" x=\"" + Px(L.x0) + "\" y=\"" + Px(L.y0) + "\" width=\"" + Px(L.width) + "\" height=\"" +
           Px(L.height) + "\" fill=\"none\" stroke=\"black\" stroke-width=\"1\"/>\n";
    svg += "<g id=\"legend\" font-size=\"12\">\n";
    const double ly = 20;
    svg += "<line x1=\"" + Px(L.x0) + "\" y1=\"" + Px(ly) + "\" x2=\"" + Px(L.x0 + 24) + "\" y2=\"" + Px(ly) +
           "\" stroke=\"" + kForwardColour + "\" stroke-width=\"3\"/>\n";
    svg += "<text x=\"" + Px(L.x0 + 30) + "\" y=\"" + Px(ly + 4) + "\">forward</text>\n";
    svg += "<line x1=\"" + Px(L.x0 + 100) + "\" y1=\"" + Px(ly) + "\" x2=\"" + Px(L.x0 + 124) + "\" y2=\"" + Px(ly) +
           "\" stroke=\"" + kReverseColour + "\" stroke-width=\"3\"/>\n";
    svg += "<text x=\"" + Px(L.x0 + 130) + "\" y=\"" + Px(ly + 4) + "\">reverse</text>\n";
    svg += "</g>\n";

    // The alignments, drawn last so that they lie on top.
    for (bool reverse : {false, true}) {
        svg += std::string("<g id=\"") + (reverse ? "reverse" : "forward") + "\" stroke=\"" +
               (reverse ? kReverseColour : kForwardColour) + "\" stroke-width=\"2\" stroke-linecap=\"round\">\n";
        for (const Alignment& a : alignments) {
            if (a.reverse != reverse) continue;
            const int64_t qo = query.chunks[a.qchunk].offset, to = subject.chunks[a.tchunk].offset;
            const int64_t y1 = reverse ? a.tend : a.tstart, y2 = reverse ? a.tstart : a.tend;
            svg += "<line x1=\"" + Px(L.X(qo + a.qstart)) + "\" y1=\"" + Px(L.Y(to + y1)) + "\" x2=\"" +
                   Px(L.X(qo + a.qend)) + "\" y2=\"" + Px(L.Y(to + y2)) + "\"/>\n";
        }
        svg += "</g>\n";
    }
    svg += "</svg>\n";
    return svg;
}

}  // namespace

int main(int argc, char** argv) {
    const char* input = "-";
    const char* output = nullptr;
    int size = 800;
    bool have_input = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "-o" || arg == "-s") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "kofa-dotplot: %s needs an argument\n%s", arg.c_str(), kUsage);
                return 1;
            }
            const char* value = argv[++i];
            if (arg == "-o") {
                output = value;
            } else {
                char* end = nullptr;
                errno = 0;
                const long v = std::strtol(value, &end, 10);
                if (errno != 0 || end == value || *end != '\0' || v < 100 || v > 20000) {
                    std::fprintf(stderr, "kofa-dotplot: -s takes a number of pixels from 100 to 20000\n%s", kUsage);
                    return 1;
                }
                size = static_cast<int>(v);
            }
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "kofa-dotplot: unknown option \"%s\"\n%s", arg.c_str(), kUsage);
            return 1;
        }
        if (have_input) {
            std::fprintf(stderr, "kofa-dotplot: only one input file\n%s", kUsage);
            return 1;
        }
        input = argv[i];
        have_input = true;
    }

    const std::string text = ReadAll(input);
    Axis query, subject;
    std::vector<Alignment> alignments;
    size_t number = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == '#' || line.rfind("track", 0) == 0 || line.rfind("browser", 0) == 0) continue;
        ParseLine(line, number, query, subject, alignments);
    }

    const std::string svg = RenderSvg(query, subject, alignments, size);
    FILE* out = stdout;
    if (output) {
        out = std::fopen(output, "wb");
        if (!out) Die(std::string("cannot create \"") + output + "\": " + std::strerror(errno));
    }
    const bool written = std::fwrite(svg.data(), 1, svg.size(), out) == svg.size();
    const bool closed = output ? std::fclose(out) == 0 : std::fflush(out) == 0;
    if (!written || !closed) Die(std::string("cannot write \"") + (output ? output : "standard output") + "\"");
    return 0;
}
