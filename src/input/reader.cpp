// The multi-FASTA reader: a checking pass that counts letters and records, then a storing pass
// that codes the letters, names the chunks and counts the composition.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/fatal.h"
#include "core/settings.h"
#include "input/input.h"

namespace {

// Byte classes of the checking pass.
enum : uint8_t { kLetter, kBlank, kMarker, kNewline, kOther };
// The storing pass reads a code (0..31) or one of these.
enum : uint8_t { kStoreMarker = 32, kStoreNewline, kStoreSkip };
// Nucleotide value of a counted code (A, C, G, T, U in either case), kNotCounted otherwise.
constexpr uint8_t kNotCounted = 4;

struct ByteTables {
    uint8_t check[256];
    uint8_t store[256];
    uint8_t counted[32];
};

constexpr ByteTables MakeByteTables() {
    ByteTables t{};
    for (int b = 0; b < 256; ++b) {
        t.check[b] = kOther;
        t.store[b] = kStoreSkip;
    }
    for (int c = 0; c < 32; ++c) {
        const auto b = static_cast<unsigned char>(kCodeLetters[c]);
        t.check[b] = kLetter;
        t.store[b] = static_cast<uint8_t>(c);
    }
    t.check[static_cast<unsigned char>(' ')] = t.check[static_cast<unsigned char>('\t')] = kBlank;
    for (unsigned char m : {'>', ':', '#'}) {
        t.check[m] = kMarker;
        t.store[m] = kStoreMarker;
    }
    for (unsigned char n : {'\n', '\r'}) {
        t.check[n] = kNewline;
        t.store[n] = kStoreNewline;
    }
    for (int c = 0; c < 32; ++c) t.counted[c] = kNotCounted;
    for (int c : {0, 1, 2, 3, 7}) {
        const uint8_t v = c == 7 ? 3 : static_cast<uint8_t>(c);
        t.counted[c] = t.counted[c + 16] = v;
    }
    return t;
}

constexpr ByteTables kTables = MakeByteTables();

constexpr std::size_t kBufferSize = std::size_t{1} << 20;
constexpr std::size_t kMaxNameLength = 1024;

[[noreturn]] void read_error(const char* filename, int err) {
    std::fprintf(stderr, "* Error : unable to read \"%s\": errno = %d \n", filename, err);
    kofa_exit(1);
}

[[noreturn]] void changed_error(const char* filename) {
    std::fprintf(stderr, "* Error : file \"%s\" changed while it was read\n", filename);
    kofa_exit(1);
}

// Large block reads: one fread per megabyte, never a call per byte.
struct BlockReader {
    FILE* f;
    const char* filename;
    std::unique_ptr<uint8_t[]> buf;

    BlockReader(FILE* file, const char* name) : f(file), filename(name), buf(new (std::nothrow) uint8_t[kBufferSize]) {
        if (!buf) allocation_error("buffer", "CreateData");
    }
    // Bytes read into buf; 0 at the end of the file. A read error is fatal, never taken for the end.
    std::size_t next() {
        errno = 0;
        const std::size_t n = std::fread(buf.get(), 1, kBufferSize, f);
        if (std::ferror(f)) read_error(filename, errno);
        return n;
    }
};

bool is_line_end(uint8_t b) { return b == '\n' || b == '\r'; }

// Nucleotide and trinucleotide counts of the stored codes, with the window of the last three
// counted values.
struct Composition {
    uint32_t nuc[4] = {};
    uint32_t tri[64] = {};
    unsigned window = 0;
    int window_fill = 0;

    // Counts the codes from "from" up to "to", and moves "from" to "to".
    void add(const uint8_t*& from, const uint8_t* to) {
        unsigned win = window;
        int fill = window_fill;
        for (const uint8_t* c = from; c < to; ++c) {
            const uint8_t value = kTables.counted[*c];
            if (value == kNotCounted) continue;
            ++nuc[value];
            win = ((win << 2) | value) & 63u;
            if (++fill >= 3) ++tri[win];
        }
        window = win;
        window_fill = fill < 3 ? fill : 3;
        from = to;
    }
};

bool is_blank(char b) { return b == ' ' || b == '\t'; }

// name holds the header text as read. The record's name keeps all of it with blanks and tabs as
// '_' (header_text false: a file name, kept as it is); its id is the first word, the text after
// any leading blanks up to the next blank, as the tools reading BLAST, BED and SAM lines use it.
void set_chunk_name(data& store, int64_t chunk, const char* name, std::size_t len, bool header_text = true) {
    const auto c = static_cast<std::size_t>(chunk);
    std::size_t id_begin = 0;
    while (id_begin < len && is_blank(name[id_begin])) ++id_begin;
    std::size_t id_end = id_begin;
    while (id_end < len && !is_blank(name[id_end])) ++id_end;
    try {
        std::string& n = store.chunkname[c];
        n.assign(name, len);
        if (header_text)
            for (char& b : n)
                if (is_blank(b)) b = '_';
        if (c < store.chunkid.size()) store.chunkid[c].assign(name + id_begin, id_end - id_begin);
    } catch (const std::bad_alloc&) {
        allocation_error("chunkname[j]", "CreateData");
    }
}

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

fasta_scan ScanFastaFile(FILE* f, const char* filename) {
    BlockReader in(f, filename);
    fasta_scan scan;
    long line = 1;
    long column = 1;
    int64_t letters = 0;
    bool in_header = false;
    bool reported[256] = {};
    for (std::size_t n; (n = in.next()) > 0;) {
        const uint8_t* p = in.buf.get();
        const uint8_t* const end = p + n;
        while (p < end) {
            if (in_header) {
                while (p < end && !is_line_end(*p)) ++p;
                if (p == end) break;
                ++p;
                in_header = false;
                ++line;
                column = 1;
                continue;
            }
            // Hot path: a run of letters.
            const uint8_t* const run = p;
            while (p < end && kTables.check[*p] == kLetter) ++p;
            if (p != run) {
                letters += p - run;
                column += p - run;
                continue;
            }
            const uint8_t b = *p++;
            switch (kTables.check[b]) {
                case kLetter:
                    ++letters;
                    ++column;
                    break;
                case kBlank:
                    ++column;
                    break;
                case kNewline:
                    ++line;
                    column = 1;
                    break;
                case kMarker:
                    if (column != 1) {
                        std::fprintf(stderr, "* Error : file \"%s\" : invalid header char '%c' on line %ld, column %ld\n",
                                     filename, b, line, column);
                        kofa_exit(1);
                    }
                    if (scan.headers == 0) scan.leading = letters;
                    ++scan.headers;
                    in_header = true;
                    break;
                default:
                    if (!reported[b]) {
                        reported[b] = true;
                        std::fprintf(stderr,
                                     "* Warning : file \"%s\" : invalid character '%c' (\"0x%2X\") on line %ld, column %ld "
                                     "(ignored and not reported anymore on this file)\n",
                                     filename, b, static_cast<unsigned>(b), line, column);
                    }
                    ++column;
                    break;
            }
        }
    }
    scan.letters = letters;
    return scan;
}

int64_t StoredLetters(const fasta_scan& scan) { return scan.headers > 0 ? scan.letters - scan.leading : scan.letters; }

void CheckFastaScan(const fasta_scan& scan, const char* filename) {
    if (scan.letters > INT32_MAX) {
        std::fprintf(stderr, "* Error : file \"%s\" is too large\n", filename);
        kofa_exit(1);
    }
    // Letters before the first header belong to no record: they are dropped, and said so once.
    if (scan.headers > 0 && scan.leading > 0) {
        const std::string text = "file '" + std::string(filename) + "' : " + std::to_string(scan.leading) +
                                 " letters before the first header line are dropped";
        print_warning(text.c_str());
    }
    if (StoredLetters(scan) == 0) {
        std::fprintf(stderr, "* Error : empty file \"%s\"\n", filename);
        kofa_exit(1);
    }
}

void StoreFastaFile(FILE* f, const char* filename, const fasta_scan& scan, data& store, int32_t nuc_count[4],
                    int32_t tri_count[64]) {
    const int64_t capacity = StoredLetters(scan);
    if (capacity <= 0 || capacity > INT32_MAX) changed_error(filename);
    // Every kept chunk holds a letter, so never more chunks than letters, plus one empty record
    // opened last and dropped at the end.
    const int64_t slots = scan.headers > 0 ? std::min(scan.headers, capacity + 1) : 1;
    checked_resize(store.data, static_cast<std::size_t>(capacity), "data", "CreateData");
    checked_resize(store.chunkname, static_cast<std::size_t>(slots), "chunkname", "CreateData");
    checked_resize(store.chunkid, static_cast<std::size_t>(slots), "chunkname", "CreateData");
    checked_assign(store.chunksize, static_cast<std::size_t>(slots), int32_t{0}, "chunksize", "CreateData");
    checked_assign(store.chunkstart, static_cast<std::size_t>(slots), int32_t{0}, "chunkstart", "CreateData");

    BlockReader in(f, filename);
    uint8_t* const out = store.data.data();
    uint8_t* w = out;
    uint8_t* const w_end = out + capacity;
    // The codes written are counted block by block, and up to each header, which empties the window.
    Composition counts;
    const uint8_t* counted = out;
    int64_t dropped = 0;  // letters before the first header of a file with headers
    int64_t headers = 0;
    int64_t chunk = 0;
    uint8_t* chunk_begin = out;
    bool storing = scan.headers == 0;  // false until the first header when the file has headers
    bool line_start = true;
    bool in_name = false;
    char name[kMaxNameLength];
    std::size_t name_len = 0;

    for (std::size_t n; (n = in.next()) > 0;) {
        const uint8_t* p = in.buf.get();
        const uint8_t* const end = p + n;
        while (p < end) {
            if (in_name) {
                while (p < end && !is_line_end(*p)) {
                    const uint8_t b = *p++;
                    if (name_len < kMaxNameLength) name[name_len++] = static_cast<char>(b);
                }
                if (p == end) break;
                ++p;
                set_chunk_name(store, chunk, name, name_len);
                in_name = false;
                line_start = true;
                continue;
            }
            if (storing) {
                // Hot path: a run of letters, as far as the block and the code array allow.
                const uint8_t* const stop = p + std::min<std::ptrdiff_t>(end - p, w_end - w);
                const uint8_t* const run = p;
                for (uint8_t code; p < stop && (code = kTables.store[*p]) < 32; ++p) *w++ = code;
                if (p != run) {
                    line_start = false;
                    continue;
                }
            }
            const uint8_t v = kTables.store[*p++];
            if (v < 32) {
                line_start = false;
                if (!storing) {
                    ++dropped;
                    continue;
                }
                if (w == w_end) changed_error(filename);
                *w++ = v;
            } else if (v == kStoreMarker) {
                if (!line_start || ++headers > scan.headers) changed_error(filename);
                counts.add(counted, w);
                counts.window_fill = 0;
                if (storing && w > chunk_begin) {
                    store.chunksize[static_cast<std::size_t>(chunk)] = static_cast<int32_t>(w - chunk_begin);
                    ++chunk;
                }
                // An empty record's slot is taken over by the next one.
                if (chunk >= slots) changed_error(filename);
                storing = true;
                chunk_begin = w;
                store.chunkstart[static_cast<std::size_t>(chunk)] = static_cast<int32_t>(w - out);
                name_len = 0;
                in_name = true;
            } else {
                line_start = v == kStoreNewline;
            }
        }
        counts.add(counted, w);
    }
    if (in_name) set_chunk_name(store, chunk, name, name_len);
    const int64_t written = w - out;
    if (written != capacity || written + dropped != scan.letters || headers != scan.headers) changed_error(filename);

    int64_t count;
    if (headers > 0) {
        if (w > chunk_begin) {
            store.chunksize[static_cast<std::size_t>(chunk)] = static_cast<int32_t>(w - chunk_begin);
            count = chunk + 1;
        } else {
            count = chunk;
        }
    } else {
        set_chunk_name(store, 0, filename, std::strlen(filename), false);
        store.chunksize[0] = static_cast<int32_t>(written);
        store.chunkstart[0] = 0;
        count = 1;
    }
    store.chunkname.resize(static_cast<std::size_t>(count));
    store.chunkid.resize(static_cast<std::size_t>(count));
    store.chunksize.resize(static_cast<std::size_t>(count));
    store.chunkstart.resize(static_cast<std::size_t>(count));
    store.size = static_cast<int32_t>(written);
    store.count = static_cast<int32_t>(count);
    for (int v = 0; v < 4; ++v) nuc_count[v] += static_cast<int32_t>(counts.nuc[v]);
    for (int t = 0; t < 64; ++t) tri_count[t] += static_cast<int32_t>(counts.tri[t]);
}

// ---------------------------------------------------------------------------------------------
// FASTQ: "@" header, sequence line(s), "+" line, quality of the same length over as many lines.
// The quality is only counted, never stored. Both passes run the same state machine, so the
// checking pass has seen every structural fault before the storing pass begins.

namespace {

enum class FastqState { kRecordStart, kName, kSeqLineStart, kSeq, kPlusLine, kQual };

[[noreturn]] void fastq_error(const char* filename, long line, const std::string& what) {
    std::fprintf(stderr, "* Error : file \"%s\" : malformed FASTQ record on line %ld (%s)\n", filename, line,
                 what.c_str());
    kofa_exit(1);
}

// What one pass does with the bytes it classifies.
struct FastqSink {
    // Checking pass: invalid-byte warnings, once per byte value.
    bool reported[256] = {};
    // Storing pass.
    data* store = nullptr;
    uint8_t* w = nullptr;
    uint8_t* w_end = nullptr;
    uint8_t* out = nullptr;
    uint8_t* chunk_begin = nullptr;
    int64_t chunk = 0;
    int64_t slots = 0;
    Composition counts;
    const uint8_t* counted = nullptr;
    char name[kMaxNameLength];
    std::size_t name_len = 0;
};

template <bool kStore>
fasta_scan fastq_pass(FILE* f, const char* filename, const fasta_scan* expected, FastqSink& sink) {
    BlockReader in(f, filename);
    fasta_scan scan;
    FastqState state = FastqState::kRecordStart;
    long line = 1;
    long column = 1;
    long record_line = 0;
    int64_t seq_len = 0;   // bytes of the sequence lines of the current record
    int64_t qual_len = 0;  // bytes of its quality lines so far
    for (std::size_t n; (n = in.next()) > 0;) {
        const uint8_t* p = in.buf.get();
        const uint8_t* const end = p + n;
        while (p < end) {
            const uint8_t b = *p++;
            const bool eol = is_line_end(b);
            switch (state) {
                case FastqState::kRecordStart:
                    if (eol) break;  // blank lines between records
                    if (b != '@') fastq_error(filename, line, "a record starts with '@'");
                    record_line = line;
                    seq_len = qual_len = 0;
                    ++scan.headers;
                    if constexpr (kStore) {
                        if (scan.headers > expected->headers) changed_error(filename);
                        sink.counts.add(sink.counted, sink.w);
                        sink.counts.window_fill = 0;
                        if (sink.w > sink.chunk_begin) {
                            sink.store->chunksize[static_cast<std::size_t>(sink.chunk)] =
                                static_cast<int32_t>(sink.w - sink.chunk_begin);
                            ++sink.chunk;
                        }
                        // An empty record's slot is taken over by the next one.
                        if (sink.chunk >= sink.slots) changed_error(filename);
                        sink.chunk_begin = sink.w;
                        sink.store->chunkstart[static_cast<std::size_t>(sink.chunk)] =
                            static_cast<int32_t>(sink.w - sink.out);
                        sink.name_len = 0;
                    }
                    state = FastqState::kName;
                    break;
                case FastqState::kName:
                    if (eol) {
                        if constexpr (kStore) set_chunk_name(*sink.store, sink.chunk, sink.name, sink.name_len);
                        state = FastqState::kSeqLineStart;
                    } else if constexpr (kStore) {
                        if (sink.name_len < kMaxNameLength)
                            sink.name[sink.name_len++] = (b == ' ' || b == '\t') ? '_' : static_cast<char>(b);
                    }
                    break;
                case FastqState::kSeqLineStart:
                    if (eol) break;
                    if (b == '+') {
                        state = FastqState::kPlusLine;
                        break;
                    }
                    if (b == '@') fastq_error(filename, record_line, "no '+' line");
                    state = FastqState::kSeq;
                    [[fallthrough]];
                case FastqState::kSeq:
                    if (eol) {
                        state = FastqState::kSeqLineStart;
                        break;
                    }
                    ++seq_len;
                    switch (kTables.check[b]) {
                        case kLetter:
                            ++scan.letters;
                            if constexpr (kStore) {
                                if (sink.w == sink.w_end) changed_error(filename);
                                *sink.w++ = kTables.store[b];
                            }
                            break;
                        case kBlank: break;
                        default:
                            if constexpr (!kStore) {
                                if (!sink.reported[b]) {
                                    sink.reported[b] = true;
                                    std::fprintf(stderr,
                                                 "* Warning : file \"%s\" : invalid character '%c' (\"0x%2X\") on line "
                                                 "%ld, column %ld (ignored and not reported anymore on this file)\n",
                                                 filename, b, static_cast<unsigned>(b), line, column);
                                }
                            }
                            break;
                    }
                    break;
                case FastqState::kPlusLine:
                    if (eol) state = seq_len == 0 ? FastqState::kRecordStart : FastqState::kQual;
                    break;
                case FastqState::kQual:
                    if (eol) {
                        if (qual_len == seq_len) state = FastqState::kRecordStart;
                    } else if (++qual_len > seq_len) {
                        fastq_error(filename, record_line,
                                    "quality length differs from sequence length " + std::to_string(seq_len));
                    }
                    break;
            }
            if (eol) {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        if constexpr (kStore) sink.counts.add(sink.counted, sink.w);
    }
    const bool complete = state == FastqState::kRecordStart ||
                          (state == FastqState::kQual && qual_len == seq_len) ||
                          (state == FastqState::kPlusLine && seq_len == 0);
    if (!complete) fastq_error(filename, record_line, "truncated");
    return scan;
}

}  // namespace

fasta_scan ScanFastqFile(FILE* f, const char* filename) {
    FastqSink sink;
    return fastq_pass<false>(f, filename, nullptr, sink);
}

void StoreFastqFile(FILE* f, const char* filename, const fasta_scan& scan, data& store, int32_t nuc_count[4],
                    int32_t tri_count[64]) {
    const int64_t capacity = StoredLetters(scan);
    if (capacity <= 0 || capacity > INT32_MAX || scan.headers <= 0) changed_error(filename);
    const int64_t slots = std::min(scan.headers, capacity + 1);
    checked_resize(store.data, static_cast<std::size_t>(capacity), "data", "CreateData");
    checked_resize(store.chunkname, static_cast<std::size_t>(slots), "chunkname", "CreateData");
    checked_assign(store.chunksize, static_cast<std::size_t>(slots), int32_t{0}, "chunksize", "CreateData");
    checked_assign(store.chunkstart, static_cast<std::size_t>(slots), int32_t{0}, "chunkstart", "CreateData");
    auto sink = std::make_unique<FastqSink>();
    sink->store = &store;
    sink->out = sink->w = sink->chunk_begin = store.data.data();
    sink->w_end = sink->out + capacity;
    sink->counted = sink->out;
    sink->slots = slots;
    const fasta_scan again = fastq_pass<true>(f, filename, &scan, *sink);
    const int64_t written = sink->w - sink->out;
    if (written != capacity || again.letters != scan.letters || again.headers != scan.headers) changed_error(filename);
    int64_t count = sink->chunk;
    if (sink->w > sink->chunk_begin) {
        store.chunksize[static_cast<std::size_t>(sink->chunk)] = static_cast<int32_t>(sink->w - sink->chunk_begin);
        count = sink->chunk + 1;
    }
    store.chunkname.resize(static_cast<std::size_t>(count));
    store.chunksize.resize(static_cast<std::size_t>(count));
    store.chunkstart.resize(static_cast<std::size_t>(count));
    store.size = static_cast<int32_t>(written);
    store.count = static_cast<int32_t>(count);
    for (int v = 0; v < 4; ++v) nuc_count[v] += static_cast<int32_t>(sink->counts.nuc[v]);
    for (int t = 0; t < 64; ++t) tri_count[t] += static_cast<int32_t>(sink->counts.tri[t]);
}

namespace {

// Reads the rest of a stream into memory.
void read_all(FILE* f, const char* filename, std::vector<uint8_t>& out) {
    BlockReader in(f, filename);
    for (std::size_t n; (n = in.next()) > 0;) {
        try {
            out.insert(out.end(), in.buf.get(), in.buf.get() + n);
        } catch (const std::bad_alloc&) {
            allocation_error("data", "CreateData");
        }
    }
}

// Only a regular file can be read twice from disk; a pipe, a FIFO or a terminal is read once.
bool is_seekable_file(FILE* f) {
    struct stat st;
    return fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

void CreateData(const char* filename, data& store, int32_t nuc_count[4], int32_t tri_count[64]) {
    // The standard input, other streams that cannot be read twice, and gzip-compressed files
    // are read whole into memory first, so that both passes below see the same (decompressed)
    // text; plain regular files are read straight from disk.
    std::vector<uint8_t> text;
    bool in_memory = false;
    bool fastq = false;
    std::unique_ptr<FILE, FileCloser> file;
    if (std::strcmp(filename, "-") == 0) {
        read_all(stdin, filename, text);
        in_memory = true;
    } else {
        errno = 0;
        file.reset(std::fopen(filename, "rb"));
        if (!file) {
            std::fprintf(stderr, "* Error : unable to open \"%s\": errno = %d \n", filename, errno);
            kofa_exit(1);
        }
        if (!is_seekable_file(file.get())) {
            read_all(file.get(), filename, text);
            in_memory = true;
        } else {
            uint8_t magic[2] = {0, 0};
            errno = 0;
            const std::size_t got = std::fread(magic, 1, 2, file.get());
            if (std::ferror(file.get())) read_error(filename, errno);
            if (HasGzipMagic(magic, got)) {
                text.assign(magic, magic + got);
                read_all(file.get(), filename, text);
                in_memory = true;
            } else {
                fastq = got > 0 && magic[0] == '@';
                errno = 0;
                if (std::fseek(file.get(), 0, SEEK_SET) != 0) read_error(filename, errno);
            }
        }
    }
    if (in_memory) {
        if (HasGzipMagic(text.data(), text.size())) {
            std::vector<uint8_t> plain;
            std::string reason;
            if (!gunzip(text.data(), text.size(), plain, reason)) {
                std::fprintf(stderr, "* Error : file \"%s\" : unreadable gzip data (%s)\n", filename, reason.c_str());
                kofa_exit(1);
            }
            text.swap(plain);
        }
        fastq = !text.empty() && text[0] == '@';
        // An empty buffer still needs a valid address for the memory stream.
        static uint8_t empty_byte = 0;
        file.reset(fmemopen(text.empty() ? &empty_byte : text.data(), text.size(), "rb"));
        if (!file) read_error(filename, errno);
    }
    const fasta_scan scan = fastq ? ScanFastqFile(file.get(), filename) : ScanFastaFile(file.get(), filename);
    CheckFastaScan(scan, filename);
    errno = 0;
    if (std::fseek(file.get(), 0, SEEK_SET) != 0) read_error(filename, errno);
    if (fastq)
        StoreFastqFile(file.get(), filename, scan, store, nuc_count, tri_count);
    else
        StoreFastaFile(file.get(), filename, scan, store, nuc_count, tri_count);
}
