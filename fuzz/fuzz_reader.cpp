// Fuzz target: the multi-FASTA reader. Any byte string is a file; the reader must either end the
// run with status 1 (misplaced header marker, no letter) or give exactly the store that a plain
// byte-by-byte reading of the format gives, which this target recomputes on its own. The reverse
// complement and the progress-marks table of the store are checked as well.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "input/input.h"

namespace {

// Reads each input twice, once with a deliberately simple model of the format and once with the
// real scan, check and store calls, and aborts on any difference. The model first settles whether
// the file must be refused, then collects codes, names, sizes, starts and counts. When both sides
// accept the file, the store it produced also feeds the checks of the reverse complement and of
// the dots table.
constexpr const char* kName = "fuzz.fa";

int code_of(uint8_t b) {
    // strchr also finds the terminating NUL, so a zero byte is excluded first; otherwise it would
    // pass as a letter.
    const char* p = b ? std::strchr(kCodeLetters, b) : nullptr;
    return p ? static_cast<int>(p - kCodeLetters) : -1;
}
bool is_marker(uint8_t b) { return b == '>' || b == ':' || b == '#'; }
bool is_line_end(uint8_t b) { return b == '\n' || b == '\r'; }

struct Expected {
    int status = 0;  // 0: a store; 1: the run ends with status 1
    std::vector<uint8_t> codes;
    std::vector<std::string> names;
    std::vector<std::string> ids;  // first word of the header text
    std::vector<int32_t> sizes;
    std::vector<int32_t> starts;
    int32_t nuc[4] = {};
    // Indexed by three 2-bit codes, oldest highest: codes 0, 1, 2 give 0*16 + 1*4 + 2 = 6.
    int32_t tri[64] = {};
};

// The format read one byte at a time, in the simplest possible way.
Expected reference(const uint8_t* in, std::size_t n) {
    Expected e;
    // Checking pass.
    long column = 1;
    int64_t letters = 0, leading = 0, headers = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const uint8_t b = in[i];
        if (code_of(b) >= 0) {
            ++letters;
            ++column;
        } else if (is_marker(b)) {
            // Any byte other than a line end moves the column on, even a space, so a marker is
            // accepted only as the first byte of a line.
            if (column != 1) {
                e.status = 1;
                return e;
            }
            if (headers == 0) leading = letters;
            ++headers;
            while (i + 1 < n && !is_line_end(in[i + 1])) ++i;
            // The column needs no reset here: it was 1 at the marker and the header text does not
            // advance it.
            ++i;  // the line end itself, if any
        } else if (is_line_end(b)) {
            column = 1;
        } else {
            ++column;
        }
    }
    // Letters before the first header are not stored, so a file whose only letters stand there is
    // refused like an empty one.
    const int64_t stored = headers > 0 ? letters - leading : letters;
    if (stored == 0) {
        e.status = 1;
        return e;
    }
    // Storing pass.
    bool open = headers == 0;  // letters before the first header belong to no record
    int fill = 0;
    unsigned window = 0;
    std::string name = kName;
    std::string raw = kName;  // the header text as read
    int32_t start = 0;
    auto first_word = [](const std::string& t) {
        std::size_t b = 0;
        while (b < t.size() && (t[b] == ' ' || t[b] == '\t')) ++b;
        std::size_t e = b;
        while (e < t.size() && t[e] != ' ' && t[e] != '\t') ++e;
        return t.substr(b, e - b);
    };
    // Records without letters are left out of all four lists, so two headers in a row yield only
    // the second record.
    auto close_chunk = [&]() {
        const int32_t size = static_cast<int32_t>(e.codes.size()) - start;
        if (open && size > 0) {
            e.names.push_back(name);
            e.ids.push_back(first_word(raw));
            e.sizes.push_back(size);
            e.starts.push_back(start);
        }
    };
    for (std::size_t i = 0; i < n; ++i) {
        const uint8_t b = in[i];
        const int c = code_of(b);
        if (c >= 0) {
            if (!open) continue;
            e.codes.push_back(static_cast<uint8_t>(c));
            const int base = c & 15;
            // Other codes are stored but neither counted nor allowed to break the window: codes 0,
            // 1, 6, 2 still count the triple 0, 1, 2.
            if (base <= 3 || base == 7) {
                const unsigned v = base == 7 ? 3u : static_cast<unsigned>(base);
                ++e.nuc[v];
                window = ((window << 2) | v) & 63u;
                if (++fill >= 3) ++e.tri[window];
            }
        } else if (is_marker(b)) {
            close_chunk();
            open = true;
            start = static_cast<int32_t>(e.codes.size());
            name.clear();
            raw.clear();
            while (i + 1 < n && !is_line_end(in[i + 1])) {
                const uint8_t h = in[++i];
                // Header bytes past 1024 are still consumed but dropped, so they cannot be taken
                // for sequence.
                if (name.size() < 1024) name += (h == ' ' || h == '\t') ? '_' : static_cast<char>(h);
                if (raw.size() < 1024) raw += static_cast<char>(h);
            }
            ++i;
            // The window keeps its old bits, but three new letters must arrive before the next
            // count and by then they have pushed those bits out, so no triple spans two records.
            fill = 0;
        }
    }
    // No header follows the last record, so it is closed here.
    close_chunk();
    return e;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "reader mismatch: %s\n", what);
    std::abort();
}

FILE* open_input(const uint8_t* in, std::size_t n) {
    // fmemopen refuses a zero-length buffer.
    if (n == 0) return std::fopen("/dev/null", "rb");
    return fmemopen(const_cast<uint8_t*>(in), n, "rb");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in, std::size_t n) {
    const Expected want = reference(in, n);
    FILE* f = open_input(in, n);
    if (!f) return 0;
    data store;
    int32_t nuc[4] = {};
    int32_t tri[64] = {};
    int status = 0;
    try {
        const fasta_scan scan = ScanFastaFile(f, kName);
        CheckFastaScan(scan, kName);
        // Storing reads the file from its beginning again, using the result of the scan, so the
        // stream is rewound in between.
        if (std::fseek(f, 0, SEEK_SET) != 0) fail("fseek");
        StoreFastaFile(f, kName, scan, store, nuc, tri);
    } catch (const KofaExit& x) {
        status = x.status;
        if (status != 1) fail("exit status other than 1");
    }
    std::fclose(f);
    if (status != want.status) fail(status ? "unexpected fatal error" : "accepted a file that must be refused");
    if (status) return 0;

    // Both sizes are compared before the memcmp below, which reads that many bytes from each side.
    if (store.size != static_cast<int32_t>(want.codes.size()) || store.data.size() != want.codes.size())
        fail("size");
    if (std::memcmp(store.data.data(), want.codes.data(), want.codes.size()) != 0) fail("codes");
    if (store.count != static_cast<int32_t>(want.names.size()) || store.chunkname != want.names) fail("names");
    if (store.chunkid != want.ids) fail("ids");
    if (store.chunksize != want.sizes || store.chunkstart != want.starts) fail("sizes or starts");
    if (std::memcmp(nuc, want.nuc, sizeof nuc) != 0) fail("nucleotide counts");
    if (std::memcmp(tri, want.tri, sizeof tri) != 0) fail("trinucleotide counts");

    const std::vector<uint8_t> rev = CreateDataReverseComplement(store.data.data(), store.size, store.count,
                                                                 store.chunksize.data(), store.chunkstart.data());
    if (rev.size() != store.data.size()) fail("reverse size");
    for (int32_t c = 0; c < store.count; ++c) {
        const int32_t s = store.chunkstart[c];
        const int32_t len = store.chunksize[c];
        // Each chunk is reversed within its own place: with start 10 and length 4, rev[10] must be
        // the complement of the code at 13.
        for (int32_t x = 0; x < len; ++x)
            if (rev[s + x] != gp_complement[store.data[s + len - 1 - x]]) fail("reverse complement");
    }
    for (int w : {0, 2}) {
        gv_reverse = w;
        const std::vector<int32_t> dots = ComputeDotsTable(store.count, store.chunksize.data());
        int64_t sum = 0;
        for (int32_t d : dots) {
            if (d < 0) fail("negative dots");
            sum += d;
        }
        // The marks of all chunks must add up to exactly 80, or 40 when gv_reverse is 2, however
        // the letters are spread over the chunks.
        if (dots.size() != static_cast<std::size_t>(store.count) || sum != (w == 2 ? 40 : 80)) fail("dots");
    }
    return 0;
}
