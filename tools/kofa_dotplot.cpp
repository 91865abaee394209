// kofa-dotplot: an SVG dot plot of kofa's results.
//
//   kofa -d 5 query.fa subject.fa | kofa-dotplot -q query.fa -t subject.fa > plot.svg
//   kofa-dotplot [-o plot.svg] [-s pixels] [-q query.fa] [-t subject.fa] [-l bp] [-a bp] [-E value]
//                [file | -]
//
// The input is kofa's PSL output (-d 5) or its default output (-d 1, which also carries the
// E-values), told apart by their first lines. The query is on x, the subject on y (growing
// upwards). Each alignment is one segment: forward ones from (qStart, tStart) to (qEnd, tEnd),
// reverse ones from (qStart, tEnd) to (qEnd, tStart), i.e. from top left to bottom right, in two
// colours. Records are laid out one after the other: in file order when the sequence file of
// that axis is given (every record of it, with its size), otherwise in name order with numbers
// compared as numbers (the file order of the usual numbered names), with their sizes from the
// input. Thin lines mark the record boundaries; record names stand along the axes, horizontal
// or turned, and thinned (the longer records first) so that no two overlap; tick labels give
// the position in the record with its unit and are left out where they would touch another.
// "track" and "browser" lines and lines starting with '#' are skipped; anything else that is
// not a result line is an error (exit status 1).
#include <algorithm>
#include <cctype>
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

#include "driver/driver.h"
#include "input/input.h"

namespace {

constexpr const char* kUsage =
    "usage: kofa-dotplot [-o file.svg] [-s pixels] [-q query.fa] [-t subject.fa] [-l bp] [-a bp]\n"
    "                    [-E value] [file | -]\n"
    "  Reads kofa's PSL output (kofa -d 5 ...) or its default output (kofa -d 1 ...) from the file\n"
    "  or the standard input and writes an SVG dot plot: query on x, subject on y, forward\n"
    "  alignments in blue, reverse ones in red.\n"
    "  -o <file>    write the SVG to this file (default: the standard output)\n"
    "  -s <pixels>  length of the longer axis, 100 to 20000 (default 800)\n"
    "  -q <file>    the query file given to kofa: its records in file order, with their sizes\n"
    "  -t <file>    the subject file given to kofa, likewise\n"
    "               (without them: the records of the input, in name order)\n"
    "  -l <bp>      keep only records of at least this many letters (both axes)\n"
    "  -a <bp>      keep only alignments at least this long on the query\n"
    "  -E <value>   keep only alignments with an E-value at most this (needs -d 1 input)\n"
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
    bool keep = true;
};

// The records of one axis.
struct Axis {
    std::vector<Chunk> chunks;
    std::map<std::string, size_t> index;
    bool from_file = false;  // the records and sizes come from the sequence file
    std::string file;
    int64_t total = 0;

    size_t Add(const std::string& name, int64_t size, size_t line) {
        auto it = index.find(name);
        if (it != index.end()) {
            if (chunks[it->second].size != size)
                Die("line " + std::to_string(line) + ": record \"" + name + "\" " +
                    (from_file ? "has " + std::to_string(chunks[it->second].size) + " letters in \"" + file + "\""
                               : "was given the size " + std::to_string(chunks[it->second].size) + " before") +
                    ", here " + std::to_string(size));
            return it->second;
        }
        if (from_file) Die("line " + std::to_string(line) + ": record \"" + name + "\" is not in \"" + file + "\"");
        chunks.push_back({name, size, 0, true});
        index.emplace(name, chunks.size() - 1);
        return chunks.size() - 1;
    }
};

struct Alignment {
    bool reverse;
    size_t qchunk, tchunk;
    int64_t qstart, qend, tstart, tend;  // 0-based, half-open, forward strand
    double evalue;                       // -1: not known (PSL input)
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

void ParsePslLine(std::string_view line, size_t number, Axis& query, Axis& subject, std::vector<Alignment>& out) {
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
    a.evalue = -1;
    out.push_back(a);
}

// kofa's default output: per alignment a position line
//   *(qfrom-qto)(sfrom-sto) Ev: 7.56461e-282 s: 964/967 f
// (1-based, the query positions on its forward strand, the higher first for an r record), then
//   * "query name" (30000 bp) / "subject name" (40000 bp)
// and statistics and alignment text, which are skipped.
struct Format1 {
    bool pending = false;
    size_t pending_line = 0;
    Alignment a{};
};

bool ParseSpan(std::string_view& s, int64_t& from, int64_t& to) {
    if (s.empty() || s[0] != '(') return false;
    const size_t dash = s.find('-'), close = s.find(')');
    if (dash == std::string_view::npos || close == std::string_view::npos || dash > close) return false;
    if (!ParseCount(s.substr(1, dash - 1), from) || !ParseCount(s.substr(dash + 1, close - dash - 1), to)) return false;
    s.remove_prefix(close + 1);
    return true;
}

void ParseFormat1Line(std::string_view line, size_t number, Format1& state, Axis& query, Axis& subject,
                      std::vector<Alignment>& out) {
    const auto fail = [number](const std::string& what) { Die("line " + std::to_string(number) + ": " + what); };
    if (line.rfind("*(", 0) == 0) {
        if (state.pending) fail("position line without the names line after line " + std::to_string(state.pending_line));
        std::string_view s = line.substr(1);
        int64_t q1, q2, s1, s2;
        if (!ParseSpan(s, q1, q2) || !ParseSpan(s, s1, s2)) fail("unreadable positions");
        const size_t ev = s.find(" Ev: ");
        if (ev == std::string_view::npos) fail("no E-value");
        const std::string rest(s.substr(ev + 5));
        char* end = nullptr;
        const double e = std::strtod(rest.c_str(), &end);
        if (end == rest.c_str() || !(e >= 0)) fail("unreadable E-value");
        const char strand = line.back();
        if (strand != 'f' && strand != 'r') fail("strand is neither f nor r");
        Alignment& a = state.a;
        a.reverse = strand == 'r';
        if (a.reverse) std::swap(q1, q2);
        if (q1 < 1 || q1 > q2 || s1 < 1 || s1 > s2) fail("positions out of order");
        a.qstart = q1 - 1;
        a.qend = q2;
        a.tstart = s1 - 1;
        a.tend = s2;
        a.evalue = e;
        state.pending = true;
        state.pending_line = number;
        return;
    }
    if (!state.pending || line.rfind("* \"", 0) != 0) return;
    // * "q" (N bp) / "s" (M bp): the sizes end each half; the names are between the quotes.
    const auto sized = [&](std::string_view half, std::string& name, int64_t& size) {
        const size_t open = half.rfind("\" (");
        if (half.size() < 8 || half[0] != '"' || open == std::string_view::npos || open == 0 ||
            half.substr(half.size() - 4) != " bp)")
            return false;
        name = std::string(half.substr(1, open - 1));
        return ParseCount(half.substr(open + 3, half.size() - 4 - (open + 3)), size) && size > 0;
    };
    const std::string_view names = line.substr(2);
    const size_t slash = names.find(" bp) / \"");
    std::string qname, sname;
    int64_t qsize = 0, ssize = 0;
    if (slash == std::string_view::npos || !sized(names.substr(0, slash + 4), qname, qsize) ||
        !sized(names.substr(slash + 7), sname, ssize))
        fail("unreadable names line");
    Alignment a = state.a;
    if (a.qend > qsize || a.tend > ssize) fail("positions outside the records");
    a.qchunk = query.Add(qname, qsize, number);
    a.tchunk = subject.Add(sname, ssize, number);
    out.push_back(a);
    state.pending = false;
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

// The records of a sequence file as kofa reads it (FASTA or FASTQ, gzip too): same names, same
// sizes, file order. The reader's own messages go to stderr.
void ReadSequenceFile(const char* path, Axis& axis) {
    data store;
    int32_t nuc[4] = {}, tri[64] = {};
    try {
        CreateData(path, store, nuc, tri);
    } catch (const KofaExit&) {
        Die(std::string("cannot use \"") + path + "\" as a sequence file");
    }
    axis.from_file = true;
    axis.file = path;
    for (int32_t i = 0; i < store.count; ++i) {
        const std::string& name = store.chunkname[static_cast<size_t>(i)];
        if (axis.index.count(name)) continue;  // a repeated name: its first record stands for it
        axis.chunks.push_back({name, store.chunksize[static_cast<size_t>(i)], 0, true});
        axis.index.emplace(name, axis.chunks.size() - 1);
    }
}

// Names compared with their digit runs as numbers: contig_2 before contig_10.
bool NaturalLess(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = std::isdigit(static_cast<unsigned char>(a[i])), db = std::isdigit(static_cast<unsigned char>(b[j]));
        if (da && db) {
            size_t ie = i, je = j;
            while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
            while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
            size_t is = i, js = j;
            while (is + 1 < ie && a[is] == '0') ++is;
            while (js + 1 < je && b[js] == '0') ++js;
            if (ie - is != je - js) return ie - is < je - js;
            const int c = a.compare(is, ie - is, b, js, je - js);
            if (c != 0) return c < 0;
            i = ie;
            j = je;
            continue;
        }
        if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
    return a < b;
}

// Lays the kept records out; returns, for each old index, the new one (or SIZE_MAX).
std::vector<size_t> Layout1D(Axis& axis, int64_t min_length) {
    std::vector<size_t> order(axis.chunks.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    if (!axis.from_file)
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return NaturalLess(axis.chunks[a].name, axis.chunks[b].name); });
    std::vector<size_t> remap(axis.chunks.size(), SIZE_MAX);
    std::vector<Chunk> kept;
    axis.total = 0;
    for (size_t i : order) {
        Chunk c = axis.chunks[i];
        if (c.size < min_length) continue;
        c.offset = axis.total;
        axis.total += c.size;
        remap[i] = kept.size();
        kept.push_back(c);
    }
    axis.chunks = std::move(kept);
    return remap;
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

// The smallest step of 1, 2 or 5 times a power of ten that is at least `min_bp`.
int64_t NiceStep(double min_bp) {
    int64_t step = 1;
    for (;;) {
        for (int64_t m : {1, 2, 5})
            if (static_cast<double>(step * m) >= min_bp) return step * m;
        step *= 10;
    }
}

// A tick label with its unit, chosen from the step so that every label of an axis has the same
// unit: "0", "500 bp", "20 kb", "1.5 Mb".
std::string TickLabel(int64_t bp, int64_t step) {
    if (bp == 0) return "0";
    const char* unit = step >= 1000000 ? "Mb" : step >= 1000 ? "kb" : "bp";
    const double div = step >= 1000000 ? 1e6 : step >= 1000 ? 1e3 : 1.0;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", static_cast<double>(bp) / div);
    std::string s = buf;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s + " " + unit;
}

// Width of a text in pixels, estimated for a sans-serif font (UTF-8 continuation bytes are not
// characters).
double TextWidth(std::string_view text, double font) {
    size_t chars = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++chars;
    return 0.62 * font * static_cast<double>(chars);
}

// Names longer than this many characters are cut, with an ellipsis.
constexpr size_t kMaxNameChars = 24;
std::string ShownName(const std::string& name) {
    std::string x = Xml(name);
    size_t chars = 0, i = 0;
    for (; i < x.size(); ++i) {
        if ((static_cast<unsigned char>(x[i]) & 0xc0) != 0x80 && ++chars > kMaxNameChars) break;
    }
    if (i < x.size()) {
        // Never cut inside an entity.
        const size_t amp = x.rfind('&', i);
        if (amp != std::string::npos && x.find(';', amp) >= i) i = amp;
        x = x.substr(0, i) + "\xe2\x80\xa6";
    }
    return x;
}

// Intervals already taken along an axis, so that no two labels overlap.
struct Taken {
    std::vector<std::pair<double, double>> spans;
    bool Free(double lo, double hi) const {
        for (const auto& s : spans)
            if (lo < s.second && s.first < hi) return false;
        return true;
    }
    void Take(double lo, double hi) { spans.push_back({lo, hi}); }
};

// The records whose names are shown: the longer records first, each where its name (of
// `extent` pixels along the axis, centred on the record) overlaps no name already placed.
std::vector<bool> ThinNames(const Axis& axis, double px_per_bp, const std::vector<double>& extent, double gap) {
    std::vector<size_t> order(axis.chunks.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return axis.chunks[a].size > axis.chunks[b].size; });
    std::vector<bool> shown(axis.chunks.size(), false);
    Taken taken;
    for (size_t i : order) {
        const Chunk& c = axis.chunks[i];
        const double centre = (static_cast<double>(c.offset) + static_cast<double>(c.size) / 2) * px_per_bp;
        const double lo = centre - extent[i] / 2 - gap / 2, hi = centre + extent[i] / 2 + gap / 2;
        if (taken.Free(lo, hi)) {
            taken.Take(lo, hi);
            shown[i] = true;
        }
    }
    return shown;
}

struct Tick {
    double at;  // pixels from the axis origin
    int64_t bp;
    bool labelled;
    std::string label;
};

// The largest step of 1, 2 or 5 times a power of ten that is at most `max_bp` (1 at least).
int64_t NiceStepBelow(double max_bp) {
    int64_t best = 1;
    for (int64_t step = 1; static_cast<double>(step) <= max_bp; step *= 10)
        for (int64_t m : {1, 2, 5})
            if (static_cast<double>(step * m) <= max_bp) best = step * m;
    return best;
}

// Ticks every `step` bp within each record, restarting at 0 at its start; a record shorter than
// the step but wide enough for two ticks `min_px` apart gets a step of its own. A record that
// holds no tick but its 0 gets no label (its boundary and name say where it starts); a label
// that would come closer than `gap` to one already placed is left out, the tick itself stays.
std::vector<Tick> MakeTicks(const Axis& axis, double px_per_bp, int64_t axis_step, double min_px, double font,
                            bool along_width, double gap) {
    std::vector<Tick> ticks;
    Taken taken;
    for (const Chunk& c : axis.chunks) {
        int64_t step = axis_step;
        if (c.size <= step && static_cast<double>(c.size) * px_per_bp >= 2 * min_px)
            step = NiceStepBelow(static_cast<double>(c.size) / 2);
        const bool lone_zero = c.size <= step;
        for (int64_t p = 0; p < c.size || (p == c.size && &c == &axis.chunks.back()); p += step) {
            Tick t{static_cast<double>(c.offset + p) * px_per_bp, p, false, TickLabel(p, step)};
            const double extent = along_width ? TextWidth(t.label, font) : font;
            const double lo = t.at - extent / 2 - gap, hi = t.at + extent / 2 + gap;
            if (!(lone_zero && p == 0) && taken.Free(lo, hi)) {
                taken.Take(lo, hi);
                t.labelled = true;
            }
            ticks.push_back(t);
            if (p == c.size) break;
        }
    }
    return ticks;
}

struct Filters {
    int64_t min_record = 0;
    int64_t min_alignment = 0;
    double max_evalue = -1;  // < 0: no E-value filter
};

std::string RenderSvg(const Axis& query, const Axis& subject, const std::vector<Alignment>& alignments, int size,
                      const Filters& filters) {
    constexpr double kNameFont = 10, kTickFont = 9, kGap = 4;
    std::string svg;
    if (alignments.empty() && (query.total == 0 || subject.total == 0)) {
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
    const double width = std::max(size * static_cast<double>(query.total) / longest, size / 4.0);
    const double height = std::max(size * static_cast<double>(subject.total) / longest, size / 4.0);
    const double sx = width / static_cast<double>(query.total), sy = height / static_cast<double>(subject.total);

    // Query names: horizontal when every name fits in its record, else turned a quarter.
    std::vector<std::string> qshown, tshown;
    for (const Chunk& c : query.chunks) qshown.push_back(ShownName(c.name));
    for (const Chunk& c : subject.chunks) tshown.push_back(ShownName(c.name));
    bool q_turned = false;
    double q_name_extent = kNameFont, t_name_width = 0;
    for (size_t i = 0; i < query.chunks.size(); ++i) {
        const double w = TextWidth(qshown[i], kNameFont);
        if (w + kGap > static_cast<double>(query.chunks[i].size) * sx) q_turned = true;
        q_name_extent = std::max(q_name_extent, w);
    }
    std::vector<double> qextent, textent;
    for (size_t i = 0; i < query.chunks.size(); ++i)
        qextent.push_back(q_turned ? kNameFont : TextWidth(qshown[i], kNameFont));
    for (size_t i = 0; i < subject.chunks.size(); ++i) {
        textent.push_back(kNameFont);
        t_name_width = std::max(t_name_width, TextWidth(tshown[i], kNameFont));
    }
    const std::vector<bool> qkeep = ThinNames(query, sx, qextent, kGap);
    const std::vector<bool> tkeep = ThinNames(subject, sy, textent, 2);
    if (!q_turned) q_name_extent = kNameFont;

    // Ticks: at least 60 pixels apart along x, 30 along y.
    const int64_t qstep = NiceStep(60 / sx), tstep = NiceStep(30 / sy);
    const std::vector<Tick> qticks = MakeTicks(query, sx, qstep, 60, kTickFont, true, kGap);
    const std::vector<Tick> tticks = MakeTicks(subject, sy, tstep, 30, kTickFont, false, 2);
    double t_tick_width = 0;
    for (const Tick& t : tticks)
        if (t.labelled) t_tick_width = std::max(t_tick_width, TextWidth(t.label, kTickFont));

    // Margins from what they hold.
    const double left = 8 + 14 + t_name_width + 10 + t_tick_width + 8;
    const double top = 46, right = 24;
    const double names_y = 16 + kTickFont + 8;  // below the frame: ticks, tick labels, then names
    const double bottom = names_y + (q_turned ? q_name_extent : kNameFont) + 12 + 14;
    const double x0 = left, y0 = top;
    const auto X = [&](double px) { return x0 + px; };
    const auto Y = [&](double px) { return y0 + height - px; };
    const double W = std::ceil(left + std::max(width, 200.0) + right), H = std::ceil(top + height + bottom);

    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Px(W) + "\" height=\"" + Px(H) + "\" viewBox=\"0 0 " +
           Px(W) + " " + Px(H) + "\" font-family=\"sans-serif\" font-size=\"" + Px(kNameFont) + "\">\n";
    svg += "<title>kofa dot plot</title>\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";

    // Record boundaries.
    svg += "<g id=\"query-chunks\" stroke=\"#b0b0b0\" stroke-width=\"0.6\">\n";
    for (size_t i = 1; i < query.chunks.size(); ++i) {
        const std::string x = Px(X(static_cast<double>(query.chunks[i].offset) * sx));
        svg += "<line x1=\"" + x + "\" y1=\"" + Px(y0) + "\" x2=\"" + x + "\" y2=\"" + Px(y0 + height) + "\"/>\n";
    }
    svg += "</g>\n<g id=\"subject-chunks\" stroke=\"#b0b0b0\" stroke-width=\"0.6\">\n";
    for (size_t i = 1; i < subject.chunks.size(); ++i) {
        const std::string y = Px(Y(static_cast<double>(subject.chunks[i].offset) * sy));
        svg += "<line x1=\"" + Px(x0) + "\" y1=\"" + y + "\" x2=\"" + Px(x0 + width) + "\" y2=\"" + y + "\"/>\n";
    }
    svg += "</g>\n";

    // Record names.
    svg += std::string("<g id=\"query-names\" font-weight=\"bold\" text-anchor=\"") + (q_turned ? "end" : "middle") +
           "\">\n";
    for (size_t i = 0; i < query.chunks.size(); ++i) {
        if (!qkeep[i]) continue;
        const Chunk& c = query.chunks[i];
        const double cx = X((static_cast<double>(c.offset) + static_cast<double>(c.size) / 2) * sx);
        if (q_turned) {
            // Read from bottom to top, ending just below the tick labels.
            const std::string x = Px(cx + kNameFont * 0.35), y = Px(y0 + height + names_y - 6);
            svg += "<text x=\"" + x + "\" y=\"" + y + "\" transform=\"rotate(-90 " + x + " " + y + ")\">" + qshown[i] +
                   "</text>\n";
        } else {
            svg += "<text x=\"" + Px(cx) + "\" y=\"" + Px(y0 + height + names_y + kNameFont) + "\">" + qshown[i] +
                   "</text>\n";
        }
    }
    svg += "</g>\n<g id=\"subject-names\" font-weight=\"bold\" text-anchor=\"end\">\n";
    for (size_t i = 0; i < subject.chunks.size(); ++i) {
        if (!tkeep[i]) continue;
        const Chunk& c = subject.chunks[i];
        const double cy = Y((static_cast<double>(c.offset) + static_cast<double>(c.size) / 2) * sy);
        svg += "<text x=\"" + Px(x0 - 8 - t_tick_width - 10) + "\" y=\"" + Px(cy + kNameFont * 0.35) + "\">" +
               tshown[i] + "</text>\n";
    }
    svg += "</g>\n";
    // The turned query names need the first ones' room below the frame, and so on: a turned
    // name hangs down from the tick labels, so nothing else is drawn there.

    // Ticks: each group holds the tick line and, where there is room, its label.
    svg += "<g id=\"query-ticks\" stroke=\"black\" stroke-width=\"0.8\" text-anchor=\"middle\" font-size=\"" +
           Px(kTickFont) + "\">\n";
    for (const Tick& t : qticks) {
        const std::string x = Px(X(t.at));
        svg += "<g data-bp=\"" + std::to_string(t.bp) + "\"><line x1=\"" + x + "\" y1=\"" + Px(y0 + height) +
               "\" x2=\"" + x + "\" y2=\"" + Px(y0 + height + 5) + "\"/>";
        if (t.labelled)
            svg += "<text x=\"" + x + "\" y=\"" + Px(y0 + height + 16) + "\" stroke=\"none\">" + t.label + "</text>";
        svg += "</g>\n";
    }
    svg += "</g>\n<g id=\"subject-ticks\" stroke=\"black\" stroke-width=\"0.8\" text-anchor=\"end\" font-size=\"" +
           Px(kTickFont) + "\">\n";
    for (const Tick& t : tticks) {
        const std::string y = Px(Y(t.at));
        svg += "<g data-bp=\"" + std::to_string(t.bp) + "\"><line x1=\"" + Px(x0 - 5) + "\" y1=\"" + y + "\" x2=\"" +
               Px(x0) + "\" y2=\"" + y + "\"/>";
        if (t.labelled)
            svg += "<text x=\"" + Px(x0 - 8) + "\" y=\"" + Px(Y(t.at) + kTickFont * 0.35) + "\" stroke=\"none\">" +
                   t.label + "</text>";
        svg += "</g>\n";
    }
    svg += "</g>\n";

    // Axis titles.
    const auto records = [](size_t n) { return std::to_string(n) + (n == 1 ? " record)" : " records)"); };
    svg += "<text id=\"query-title\" x=\"" + Px(x0 + width / 2) + "\" y=\"" + Px(H - 10) +
           "\" text-anchor=\"middle\" font-size=\"12\">query (" + records(query.chunks.size()) + "</text>\n";
    {
        const std::string x = Px(14), y = Px(y0 + height / 2);
        svg += "<text id=\"subject-title\" x=\"" + x + "\" y=\"" + y +
               "\" text-anchor=\"middle\" font-size=\"12\" transform=\"rotate(-90 " + x + " " + y + ")\">subject (" +
               records(subject.chunks.size()) + "</text>\n";
    }
    svg += "<rect id=\"frame\" x=\"" + Px(x0) + "\" y=\"" + Px(y0) + "\" width=\"" + Px(width) + "\" height=\"" +
           Px(height) + "\" fill=\"none\" stroke=\"black\" stroke-width=\"1\"/>\n";

    // Legend, with the filters in force.
    svg += "<g id=\"legend\" font-size=\"12\">\n";
    const double ly = 20;
    svg += "<line x1=\"" + Px(x0) + "\" y1=\"" + Px(ly) + "\" x2=\"" + Px(x0 + 24) + "\" y2=\"" + Px(ly) +
           "\" stroke=\"" + kForwardColour + "\" stroke-width=\"3\"/>\n";
    svg += "<text x=\"" + Px(x0 + 30) + "\" y=\"" + Px(ly + 4) + "\">forward</text>\n";
    svg += "<line x1=\"" + Px(x0 + 100) + "\" y1=\"" + Px(ly) + "\" x2=\"" + Px(x0 + 124) + "\" y2=\"" + Px(ly) +
           "\" stroke=\"" + kReverseColour + "\" stroke-width=\"3\"/>\n";
    svg += "<text x=\"" + Px(x0 + 130) + "\" y=\"" + Px(ly + 4) + "\">reverse</text>\n";
    svg += "<text x=\"" + Px(x0) + "\" y=\"" + Px(ly + 18) + "\" font-size=\"10\">ticks: position within each record</text>\n";
    std::string kept;
    if (filters.min_record > 0) kept += "records of " + TickLabel(filters.min_record, 1) + " or more";
    if (filters.min_alignment > 0)
        kept += std::string(kept.empty() ? "" : ", ") + "alignments of " + TickLabel(filters.min_alignment, 1) +
                " or more";
    if (filters.max_evalue >= 0) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%g", filters.max_evalue);
        kept += std::string(kept.empty() ? "" : ", ") + "E-value " + buf + " or less";
    }
    if (!kept.empty()) svg += "<text x=\"" + Px(x0 + 180) + "\" y=\"" + Px(ly + 18) + "\" font-size=\"10\">kept: " + kept + "</text>\n";
    svg += "</g>\n";

    // The alignments, drawn last so that they lie on top; thinner when there are many records.
    const double stroke = query.chunks.size() + subject.chunks.size() > 40 ? 1.2 : 2;
    for (bool reverse : {false, true}) {
        svg += std::string("<g id=\"") + (reverse ? "reverse" : "forward") + "\" stroke=\"" +
               (reverse ? kReverseColour : kForwardColour) + "\" stroke-width=\"" + Px(stroke) +
               "\" stroke-linecap=\"round\">\n";
        for (const Alignment& a : alignments) {
            if (a.reverse != reverse) continue;
            const auto qo = static_cast<double>(query.chunks[a.qchunk].offset);
            const auto to = static_cast<double>(subject.chunks[a.tchunk].offset);
            const int64_t y1 = reverse ? a.tend : a.tstart, y2 = reverse ? a.tstart : a.tend;
            svg += "<line x1=\"" + Px(X((qo + static_cast<double>(a.qstart)) * sx)) + "\" y1=\"" +
                   Px(Y((to + static_cast<double>(y1)) * sy)) + "\" x2=\"" +
                   Px(X((qo + static_cast<double>(a.qend)) * sx)) + "\" y2=\"" +
                   Px(Y((to + static_cast<double>(y2)) * sy)) + "\"/>\n";
        }
        svg += "</g>\n";
    }
    svg += "</svg>\n";
    return svg;
}

// A whole non-negative integer argument, at most 10^15.
int64_t CountArgument(const std::string& option, const char* value) {
    int64_t v = 0;
    if (!ParseCount(value, v)) {
        std::fprintf(stderr, "kofa-dotplot: %s takes a whole number of bp\n%s", option.c_str(), kUsage);
        std::exit(1);
    }
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    const char* input = "-";
    const char* output = nullptr;
    const char* query_file = nullptr;
    const char* subject_file = nullptr;
    Filters filters;
    int size = 800;
    bool have_input = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "-o" || arg == "-s" || arg == "-q" || arg == "-t" || arg == "-l" || arg == "-a" || arg == "-E") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "kofa-dotplot: %s needs an argument\n%s", arg.c_str(), kUsage);
                return 1;
            }
            const char* value = argv[++i];
            if (arg == "-o") {
                output = value;
            } else if (arg == "-q") {
                query_file = value;
            } else if (arg == "-t") {
                subject_file = value;
            } else if (arg == "-l") {
                filters.min_record = CountArgument(arg, value);
            } else if (arg == "-a") {
                filters.min_alignment = CountArgument(arg, value);
            } else if (arg == "-E") {
                char* end = nullptr;
                errno = 0;
                const double v = std::strtod(value, &end);
                if (errno != 0 || end == value || *end != '\0' || !(v >= 0) || !std::isfinite(v)) {
                    std::fprintf(stderr, "kofa-dotplot: -E takes an E-value (a number, 0 or more)\n%s", kUsage);
                    return 1;
                }
                filters.max_evalue = v;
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
    for (const char* f : {query_file, subject_file})
        if (f && std::strcmp(f, "-") == 0 && std::strcmp(input, "-") == 0)
            Die("the standard input cannot hold both the results and a sequence file");

    Axis query, subject;
    if (query_file) ReadSequenceFile(query_file, query);
    if (subject_file) ReadSequenceFile(subject_file, subject);
    const std::string text = ReadAll(input);
    std::vector<Alignment> alignments;
    size_t number = 0;
    int format = 0;  // 5: PSL, 1: kofa's default output; fixed by the first result line
    Format1 state;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (format == 0) {
            if (line.rfind("*(", 0) == 0) format = 1;
            else if (!line.empty() && line[0] != '#' && line.rfind("track", 0) != 0 && line.rfind("browser", 0) != 0)
                format = 5;
        }
        if (format == 1) {
            ParseFormat1Line(line, number, state, query, subject, alignments);
            continue;
        }
        if (line.empty() || line[0] == '#' || line.rfind("track", 0) == 0 || line.rfind("browser", 0) == 0) continue;
        ParsePslLine(line, number, query, subject, alignments);
    }
    if (state.pending) Die("line " + std::to_string(state.pending_line) + ": position line without the names line");
    if (filters.max_evalue >= 0 && format == 5)
        Die("-E: PSL carries no E-values; give kofa's default output (kofa -d 1) instead");

    // Filters, then the layout of what is kept.
    const std::vector<size_t> qmap = Layout1D(query, filters.min_record);
    const std::vector<size_t> tmap = Layout1D(subject, filters.min_record);
    std::vector<Alignment> kept;
    for (Alignment a : alignments) {
        if (qmap[a.qchunk] == SIZE_MAX || tmap[a.tchunk] == SIZE_MAX) continue;
        if (a.qend - a.qstart < filters.min_alignment) continue;
        if (filters.max_evalue >= 0 && a.evalue > filters.max_evalue) continue;
        a.qchunk = qmap[a.qchunk];
        a.tchunk = tmap[a.tchunk];
        kept.push_back(a);
    }

    const std::string svg = RenderSvg(query, subject, kept, size, filters);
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
