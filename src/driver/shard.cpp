// Shard files: what a shard run writes (shard_writer), how the merge reads and checks them, and
// the merge's stand-in for the search (LoadShards). The layout is described in shard.h.
#include "driver/shard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "driver/driver.h"
#include "output/output.h"
#include "post/post.h"
#include "stats/stats.h"

namespace {

// Saves the alignments found for a range of records to a binary file, and later joins several such
// files into one result. While searching, begin_search comes first, then keep_strand for the
// strands and end_record for the records, and write last. When merging, kofa_merge reads and
// compares the files, checks that they cover the first input and that the -O limit replays, then
// calls kofa_run with the stored arguments; CheckMergeInputs and LoadShards work on the same
// shard_merge. Alignment lists have one owner at a time and are handed over by moving the pointers
// and clearing the source.
constexpr char kMagic[] = "KOFA-SHARD\n";
// Leaves out the terminating NUL that sizeof counts, so 11 bytes are written and compared.
constexpr std::size_t kMagicSize = sizeof kMagic - 1;
constexpr char kEnd[] = "END\n";
// The 4 bytes of kEnd, then the 8-byte hash of everything before them.
constexpr std::size_t kTrailerSize = 4 + 8;

// The run counters and processor times of a strand, in file order.
constexpr int64_t feature::* kCounters[14] = {
    &feature::keys_removed,  &feature::single_hit,   &feature::single_hit_tests, &feature::single_hit_ext,
    &feature::align_tested,  &feature::chains_built, &feature::align_detected,   &feature::grouping_tests,
    &feature::align_postpros, &feature::align_linked, &feature::cpu_preproc,     &feature::cpu_chain,
    &feature::cpu_align,     &feature::cpu_postproc,
};

// 64-bit FNV-1a: xor the byte in, then multiply by the FNV prime, with the product wrapping modulo
// 2^64. The state comes in as h, so a hash can be carried over several buffers by passing the last
// result back in, as StoreChecksum does. It detects damage; it is not cryptographic.
uint64_t fnv1a(uint64_t h, const void* bytes, std::size_t n) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (std::size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ULL;
    }
    return h;
}
constexpr uint64_t kFnvBasis = 0xcbf29ce484222325ULL;

// Flushes stdout first so that output already produced comes before the message. Callers rely on
// this not returning: they go on to use what they have just checked, with no return of their own.
[[noreturn]] void merge_error(const std::string& text) {
    std::fflush(stdout);
    std::fprintf(stderr, "* Error : %s\n", text.c_str());
    kofa_exit(1);
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

std::string records_text(int32_t first, int32_t last) {
    if (first == last) return "record " + std::to_string(first);
    return "records " + std::to_string(first) + "-" + std::to_string(last);
}

// ---------------------------------------------------------------------------------------------
// Encoding.

class byte_writer {
public:
    void u8(uint8_t v) { buf_.push_back(static_cast<char>(v)); }
    // Lowest byte first, whatever the byte order of the machine: 0x01020304 is stored as 04 03 02
    // 01. byte_reader::u32 puts the bytes back with the same shifts.
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) u8(static_cast<uint8_t>(v >> (8 * i)));
    }
    void u64(uint64_t v) {
        for (int i = 0; i < 8; ++i) u8(static_cast<uint8_t>(v >> (8 * i)));
    }
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void i64(int64_t v) { u64(static_cast<uint64_t>(v)); }
    // The bit pattern is copied, not converted, so the value read back is exactly the one written.
    void f32(float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        u32(bits);
    }
    void f64(double v) {
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        u64(bits);
    }
    void bytes(const char* p, std::size_t n) { buf_.append(p, n); }
    // A 32-bit length and then the raw bytes without a terminator, so the text may hold any byte,
    // NUL included.
    void str(const std::string& s) {
        u32(static_cast<uint32_t>(s.size()));
        buf_ += s;
    }
    std::string& buffer() { return buf_; }

private:
    std::string buf_;
};

// Reads past the end set `bad` and give zeros; the caller checks once at the end.
class byte_reader {
public:
    byte_reader(const uint8_t* p, std::size_t n) : p_(p), end_(p + n) {}
    bool bad() const { return bad_; }
    bool at_end() const { return p_ == end_; }
    std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }
    // At the end the position stays put, so a wider read that runs out part way keeps the bytes it
    // got and fills the rest with zeros. Values are therefore meaningless until bad() has been
    // checked.
    uint8_t u8() {
        if (p_ == end_) {
            bad_ = true;
            return 0;
        }
        return *p_++;
    }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(u8()) << (8 * i);
        return v;
    }
    uint64_t u64() {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(u8()) << (8 * i);
        return v;
    }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    int64_t i64() { return static_cast<int64_t>(u64()); }
    float f32() {
        const uint32_t bits = u32();
        float v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    std::string str() {
        const uint32_t n = u32();
        // Tested before the string is built, so a damaged length cannot cause a huge allocation or
        // a read past the buffer. Moving to the end makes the reads that follow fail too.
        if (n > left()) {
            bad_ = true;
            p_ = end_;
            return {};
        }
        std::string s(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        return s;
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
    bool bad_ = false;
};

// The field order here is the file format: read_ma must read the same fields in the same order and
// widths, and a field added here also changes kMinRecordBytes. The succ link is not stored;
// read_shard rebuilds the list from the order of the records.
void write_ma(byte_writer& w, const MA* m) {
    for (int32_t v : {m->begin1, m->begin2, m->end1, m->end2, m->score}) w.i32(v);
    w.f32(m->entropy);
    w.f32(m->mutual_info);
    for (int32_t v : m->mutations1) w.i32(v);
    for (int32_t v : {m->ts, m->tv, m->gaps, m->base_insert1, m->base_insert2, m->num_insert1, m->num_insert2})
        w.i32(v);
    for (int32_t v : m->mutations2) w.i32(v);
    w.i32(m->chunk1);
    w.i32(m->chunk2);
    w.u8(m->reverse);
    // The tuples are a linked list without a stored length, so they are counted in one walk and
    // written in a second; the reader needs the count first.
    uint32_t n = 0;
    for (const tuple* t = m->tuples; t; t = t->succ) ++n;
    w.u32(n);
    for (const tuple* t = m->tuples; t; t = t->succ) {
        w.i32(t->end2);
        w.i32(t->diag);
        w.i32(t->size);
    }
}

// Smallest encoded alignment record: 25 int32 fields, the reverse byte and the tuple count.
constexpr std::size_t kMinRecordBytes = 25 * 4 + 1 + 4;

// Returns a new alignment that the caller owns, or null when the tuple count cannot fit in the
// bytes left. A read past the end elsewhere does not give null: it only marks the reader bad,
// which read_shard tests afterwards.
MA* read_ma(byte_reader& r) {
    MA* m = checked_new<MA>("ma", "read_shard");
    m->succ = nullptr;
    m->tuples = nullptr;
    m->begin1 = r.i32();
    m->begin2 = r.i32();
    m->end1 = r.i32();
    m->end2 = r.i32();
    m->score = r.i32();
    m->entropy = r.f32();
    m->mutual_info = r.f32();
    for (int32_t& v : m->mutations1) v = r.i32();
    for (int32_t* v : {&m->ts, &m->tv, &m->gaps, &m->base_insert1, &m->base_insert2, &m->num_insert1,
                       &m->num_insert2})
        *v = r.i32();
    for (int32_t& v : m->mutations2) v = r.i32();
    m->chunk1 = r.i32();
    m->chunk2 = r.i32();
    m->reverse = r.u8();
    const uint32_t n = r.u32();
    // A tuple takes three 4-byte integers, so with 30 bytes left at most 2 can follow and a count
    // of 3 is refused before anything is allocated for it.
    if (n > r.left() / 12) {
        free_MA(m);
        return nullptr;
    }
    tuple* last = nullptr;
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t end2 = r.i32();
        // Read into named variables first because the order in which function arguments are
        // evaluated is unspecified. Only one read stays inside the call.
        const int32_t diag = r.i32();
        tuple* t = CreateTuple(end2, diag, r.i32());
        if (last)
            last->succ = t;
        else
            m->tuples = t;
        last = t;
    }
    return m;
}

// Clears the pointers after freeing, so a second call on the same record finds empty lists.
void free_record_lists(shard_record& rec) {
    for (int s = 0; s < 2; ++s) {
        free_MA_list(rec.head[s]);
        rec.head[s] = rec.tail[s] = nullptr;
    }
}

// The search arguments of a shard: its command line without --records and --shard-out (and their
// values). No other option takes either as its value: -o is refused with --shard-out and -p needs
// a '#' or '@'.
std::vector<std::string> search_arguments(int argc, char** argv) {
    // kofa_merge demands equal arguments from all shards, so the two options that differ from
    // shard to shard have to go. With "--records 1-10 -x a" the result is "-x", "a"; the form with
    // "=" is a single argument and takes no value with it.
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--records" || a == "--shard-out") {
            ++i;
            continue;
        }
        if (a.starts_with("--records=") || a.starts_with("--shard-out=")) continue;
        args.emplace_back(a);
    }
    return args;
}

void write_file_id(byte_writer& w, const std::string& name, const data& store) {
    w.str(name);
    w.i64(store.size);
    w.i32(store.count);
    w.u64(StoreChecksum(store));
}

// The name counts too: the same file given under another path makes the shards differ.
bool same_id(const shard_file_id& a, const shard_file_id& b) {
    return a.name == b.name && a.letters == b.letters && a.records == b.records && a.checksum == b.checksum;
}

// ---------------------------------------------------------------------------------------------
// Reading.

std::vector<uint8_t> read_whole(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) merge_error("shard file " + quoted(path) + " cannot be read");
    std::vector<uint8_t> bytes;
    uint8_t chunk[1 << 16];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    // fread returns 0 both at the end of the file and on an error; ferror tells them apart and has
    // to be asked before the file is closed.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) merge_error("shard file " + quoted(path) + " cannot be read");
    return bytes;
}

void read_shard(const std::string& path, shard_content& sh) {
    sh.path = path;
    const std::vector<uint8_t> bytes = read_whole(path);
    const std::string where = "shard file " + quoted(path);
    if (bytes.size() < kMagicSize || std::memcmp(bytes.data(), kMagic, kMagicSize) != 0)
        merge_error(where + " is not a kofa shard file");
    // Layout and version are read before the hash is checked, so that a file from another version
    // is reported as such and not as damaged.
    byte_reader head(bytes.data() + kMagicSize, bytes.size() - kMagicSize);
    const uint32_t layout = head.u32();
    const std::string version = head.str();
    if (head.bad()) merge_error(where + " is truncated or damaged");
    if (layout != kShardLayout || version != kProgramVersion)
        merge_error(where + " was written by another kofa (version " + version + ", layout " +
                    std::to_string(layout) + "; this is version " + kProgramVersion + ", layout " +
                    std::to_string(kShardLayout) + ")");
    const std::size_t body = bytes.size() - kTrailerSize;
    // The size test stands first because the comparison after it reads at body; a file needs at
    // least 11 + 12 = 23 bytes to have both ends.
    if (bytes.size() < kMagicSize + kTrailerSize || std::memcmp(bytes.data() + body, kEnd, 4) != 0)
        merge_error(where + " is truncated or damaged");
    byte_reader tail(bytes.data() + body + 4, 8);
    if (tail.u64() != fnv1a(kFnvBasis, bytes.data(), body)) merge_error(where + " is truncated or damaged");

    // Starts again after the magic and stops short of the trailer, so the body has to be used up
    // exactly. The next two reads skip the layout and version already checked.
    byte_reader r(bytes.data() + kMagicSize, body - kMagicSize);
    r.u32();
    r.str();
    const uint32_t nargs = r.u32();
    // The loop ends as soon as the reader goes bad, so a damaged count cannot keep it adding empty
    // strings.
    for (uint32_t i = 0; i < nargs && !r.bad(); ++i) sh.args.push_back(r.str());
    const uint32_t nfiles = r.u32();
    for (uint32_t i = 0; i < nfiles && i < 2 && !r.bad(); ++i) {
        shard_file_id id;
        id.name = r.str();
        id.letters = r.i64();
        id.records = r.i32();
        id.checksum = r.u64();
        sh.files.push_back(id);
    }
    sh.first = r.i32();
    sh.last = r.i32();
    sh.max_output = r.i32();
    sh.threshold = r.i32();
    sh.lambda_bits = r.u64();
    sh.k_bits = r.u64();
    sh.mode = r.u8();
    for (auto& strand : sh.counters)
        for (int64_t& v : strand) v = r.i64();
    // The order of these tests matters: files[0] exists only once the reader is known to be good
    // and nfiles is 1 or 2. Records are numbered from 1 and the range includes both ends.
    bool sound = !r.bad() && (nfiles == 1 || nfiles == 2) && sh.first >= 1 && sh.first <= sh.last &&
                 sh.last <= sh.files[0].records && sh.mode <= 1;
    // Chunks count from 0 and records from 1, so records 5 to 8 are chunks 4 to 7. The chunk
    // number is not stored; it follows from the position in the file.
    for (int32_t c = sound ? sh.first - 1 : 0; sound && c < sh.last; ++c) {
        shard_record& rec = sh.records.emplace_back();
        rec.chunk = c;
        rec.text = r.str();
        for (int s = 0; s < 2 && sound; ++s) {
            rec.raised[s] = r.u8() != 0;
            for (int32_t& v : rec.counts[s]) v = r.i32();
            const uint32_t n = r.u32();
            // Bounds the alignment count by the smallest size a record can have, so the loop below
            // never starts on a number the remaining bytes could not hold.
            if (r.bad() || n > r.left() / kMinRecordBytes) {
                sound = false;
                break;
            }
            for (uint32_t i = 0; i < n; ++i) {
                MA* m = read_ma(r);
                if (!m) {
                    sound = false;
                    break;
                }
                if (rec.tail[s])
                    rec.tail[s]->succ = m;
                else
                    rec.head[s] = m;
                rec.tail[s] = m;
                // An alignment must belong to the record and strand it is filed under, since
                // LoadShards hands the lists to the strands by position alone.
                if (m->chunk1 != c || m->reverse != s) sound = false;
            }
            // Counts only grow from record to record.
            if (rec.counts[s][0] < 0 || (sh.records.size() > 1 &&
                                         !std::equal(rec.counts[s].begin(), rec.counts[s].end(),
                                                     sh.records[sh.records.size() - 2].counts[s].begin(),
                                                     [](int32_t now, int32_t before) { return now >= before; })))
                sound = false;
        }
        sound = sound && !r.bad();
    }
    // Bytes left over count as damage just as missing ones do.
    if (!sound || r.bad() || !r.at_end()) merge_error(where + " is truncated or damaged");
}

// Compares device and inode, so links and different spellings of a path are recognised. If either
// file cannot be examined, for example an output that does not exist yet, the answer is false.
bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Every record of the first file in exactly one shard, the shards then in record order.
void check_coverage(std::vector<shard_content>& shards) {
    // Sorting changes the caller's vector, and the later steps depend on it: replay_bookkeeping
    // adds up counts in record order and LoadShards adds the records in that order.
    std::stable_sort(shards.begin(), shards.end(),
                     [](const shard_content& a, const shard_content& b) { return a.first < b.first; });
    const shard_content& any = shards.front();
    const std::string records_of = " of " + quoted(any.files[0].name);
    // The first record not yet covered. With shards 1-10 and 21-30 it is 11 when the second is
    // reached, and records 11-20 are reported missing; with 1-10 and 8-15 the second starts below
    // 11 and is an overlap. In that case previous is set, because read_shard lets no shard start
    // before record 1.
    int32_t next = 1;
    const shard_content* previous = nullptr;
    for (const shard_content& sh : shards) {
        if (sh.first > next)
            merge_error(records_text(next, sh.first - 1) + records_of + " in no shard file (a shard is missing)");
        if (sh.first < next)
            merge_error("shard file " + quoted(sh.path) + " holds " + records_text(sh.first, sh.last) +
                        ", and " + quoted(previous->path) + " holds " + records_text(previous->first, previous->last) +
                        " (a shard given twice?)");
        next = sh.last + 1;
        previous = &sh;
    }
    // Gaps in the middle were caught in the loop; this one finds records missing at the end.
    if (next <= any.files[0].records)
        merge_error(records_text(next, any.files[0].records) + records_of + " in no shard file (a shard is missing)");
}

// -O replay. A strand's threshold moves only when a class above the start threshold holds more
// than -O candidates, counting every record searched before on that strand. A block of a shard
// (all its records when they were searched together, else one record) gives the run's result when
// the shard searched it from the same bookkeeping state as the run (classes compared up to -O + 1,
// beyond which a count no longer changes anything), or when neither the shard nor the run moved
// the threshold in it. Otherwise the shards cannot tell the run's result: refused.
void replay_bookkeeping(const std::vector<shard_content>& shards, int32_t threshold, int64_t limit) {
    bool relevant[32];
    // Class c matters only if 2^c - 1 lies above the start threshold. With a threshold of 100,
    // class 6 (63) is left out and classes 7 (127) to 31 are kept.
    for (int c = 0; c < 32; ++c) relevant[c] = threshold < (int64_t{1} << c) - 1;
    // Two running totals per strand and class: run counts over all shards so far, as one run would
    // have seen it, and own starts from zero in each shard, as the shard itself saw it.
    int64_t run[2][32] = {};
    for (const shard_content& sh : shards) {
        int64_t own[2][32] = {};
        const std::size_t n = sh.records.size();
        for (std::size_t b = 0; b < n;) {
            // A shard searched jointly is a single block, since its counts and threshold moves
            // cannot be told apart by record. Otherwise each record is a block of its own.
            const std::size_t e = sh.mode == 0 ? n : b + 1;
            for (int s = 0; s < 2; ++s) {
                bool raised = false;
                for (std::size_t i = b; i < e; ++i) raised = raised || sh.records[i].raised[s];
                bool same_state = sh.max_output == limit;
                bool untouched = !raised;
                int64_t count[32];
                for (int c = 0; c < 32; ++c) {
                    // Stored counts are running totals within the shard, so a block's share is a
                    // difference. Totals of 4, 9, 9 searched one by one give 4, 5 and 0; as one
                    // joint block they give 9.
                    count[c] = static_cast<int64_t>(sh.records[e - 1].counts[s][c]) -
                               (b == 0 ? 0 : sh.records[b - 1].counts[s][c]);
                    if (!relevant[c]) continue;
                    // With a limit of 10, totals of 11 and 15 both become 11 and count as equal,
                    // while 3 and 8 differ. In the first shard own and run start out equal, so it
                    // passes whenever its own -O is the limit.
                    same_state = same_state && std::min(own[s][c], limit + 1) == std::min(run[s][c], limit + 1);
                    // With a limit of 10 and 8 candidates before, a block adding 2 reaches 10 and
                    // stays within it; one adding 3 reaches 11 and does not. A block that adds
                    // nothing to a class passes for that class even if the total is already over.
                    untouched = untouched && (count[c] == 0 || run[s][c] + count[c] <= limit);
                }
                // Tested before the general refusal because the remedy is different here: the
                // shard's own -O caused the move.
                if (!same_state && !untouched && raised && sh.max_output != limit)
                    merge_error("shard file " + quoted(sh.path) + " was searched with -O " +
                                std::to_string(sh.max_output) + ", which moved its score thresholds: "
                                "merge it with that -O, or search it again");
                if (!same_state && !untouched)
                    merge_error("the -O limit moves the score threshold of " +
                                records_text(sh.records[b].chunk + 1, sh.records[e - 1].chunk + 1) + " (" +
                                (s ? "reverse" : "forward") + " strand) in a way shard " + quoted(sh.path) +
                                " could not see: search them in one shard with the records before them, or use a "
                                "larger -O");
                // Done for all classes, relevant or not, and only after the comparison, which
                // needs the totals from before this block.
                for (int c = 0; c < 32; ++c) {
                    run[s][c] += count[c];
                    own[s][c] += count[c];
                }
            }
            b = e;
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------

uint64_t StoreChecksum(const data& store) {
    uint64_t h = fnv1a(kFnvBasis, store.data.data(), static_cast<std::size_t>(std::max(store.size, 0)));
    h = fnv1a(h, store.chunksize.data(), store.chunksize.size() * sizeof(int32_t));
    // The terminating NUL is hashed with each name, so that "ab", "c" and "a", "bc" give different
    // checksums.
    for (const std::string& name : store.chunkname) h = fnv1a(h, name.c_str(), name.size() + 1);
    return h;
}

shard_writer::shard_writer(int argc, char** argv) : args_(search_arguments(argc, argv)) {}

// Gives stderr back if write was never reached, and frees the lists that the slots took over from
// the strands.
shard_writer::~shard_writer() {
    stop_capture();
    for (shard_record& rec : records_) free_record_lists(rec);
}

void shard_writer::begin_search(int32_t first_chunk, int32_t count) {
    records_.assign(static_cast<std::size_t>(count), shard_record{});
    for (int32_t k = 0; k < count; ++k) records_[static_cast<std::size_t>(k)].chunk = first_chunk + k;
    next_ = 0;
    // Flushes all open output streams first, so that text still buffered goes to the real stderr
    // and not into the capture file.
    std::fflush(nullptr);
    capture_ = std::tmpfile();
    saved_stderr_ = capture_ ? dup(STDERR_FILENO) : -1;
    if (saved_stderr_ < 0 || dup2(fileno(capture_), STDERR_FILENO) < 0) {
        // Undoes whichever steps succeeded before reporting. Descriptor 2 still points at the real
        // stderr here, so the message is seen.
        if (saved_stderr_ >= 0) close(saved_stderr_);
        saved_stderr_ = -1;
        if (capture_) std::fclose(capture_);
        capture_ = nullptr;
        merge_error("shard file " + quoted(gp_shard_out) + " : no temporary file to keep the progress text in");
    }
    captured_ = 0;
}

std::string shard_writer::take_text() {
    std::string text;
    if (!capture_) return text;
    std::fflush(stderr);
    char buf[4096];
    for (;;) {
        // pread leaves the file position alone. The descriptor shares that position with the
        // redirected stderr, so an ordinary seek and read would move the place where the next
        // progress text is written.
        const ssize_t n = pread(fileno(capture_), buf, sizeof buf, captured_);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        captured_ += n;
    }
    // Shown as it comes, a record at a time.
    for (std::size_t done = 0; done < text.size();) {
        // Written to the saved descriptor, as stderr itself now leads to the capture file. A short
        // write is continued; if writing fails the display is given up, but the text is still
        // returned whole for the shard file.
        const ssize_t n = ::write(saved_stderr_, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return text;
}

// Does nothing when no capture is active, so write and the destructor can both call it. The text
// is taken before the descriptors are closed, so what came after the last record is still shown,
// though it is not stored with any record.
void shard_writer::stop_capture() {
    if (!capture_) return;
    take_text();
    dup2(saved_stderr_, STDERR_FILENO);
    close(saved_stderr_);
    std::fclose(capture_);
    capture_ = nullptr;
    saved_stderr_ = -1;
}

// Each record and strand has its own slot, written once by the pass that searched it (strand
// passes may run on other threads), with the -O counts as that pass left them.
void shard_writer::keep_strand(feature* f, bool raised) {
    // The slot is found from the chunk number relative to the first, so begin_search must have
    // laid out the range that holds this chunk. With a first chunk of 20, chunk 23 goes to slot 3.
    shard_record& rec = records_[static_cast<std::size_t>(f->chunk1 - records_.front().chunk)];
    const int s = f->reverse ? 1 : 0;
    rec.head[s] = f->ma_head;
    rec.tail[s] = f->ma_tail;
    rec.raised[s] = raised;
    for (int c = 0; c < 32; ++c) rec.counts[s][static_cast<std::size_t>(c)] = f->MAcount[static_cast<std::size_t>(c)];
    // The slot owns the list from here on; clearing the strand's pointers keeps the two from
    // sharing it.
    f->ma_head = f->ma_tail = nullptr;
}

// Called in record order as the records join the result: the text written since the last record
// goes with this one (the merge writes the records' texts in record order, so only their sequence
// matters).
void shard_writer::end_record() {
    if (next_ < records_.size()) records_[next_++].text = take_text();
}

void shard_writer::write(const run_state& run, bool joint) {
    // Comes first so that an error message further down reaches the real stderr.
    stop_capture();
    const data& q = *run.query;
    const data& s = *run.subject;
    byte_writer w;
    w.bytes(kMagic, kMagicSize);
    w.u32(kShardLayout);
    w.str(kProgramVersion);
    w.u32(static_cast<uint32_t>(args_.size()));
    for (const std::string& a : args_) w.str(a);
    w.u32(static_cast<uint32_t>(gv_nb_files));
    write_file_id(w, gp_file[0], q);
    if (gv_nb_files == 2) write_file_id(w, gp_file[1], s);
    // A first record of 0 means no range was given, and the file then covers records 1 to the
    // record count of the query.
    w.i32(gv_records_first != 0 ? gv_records_first : 1);
    w.i32(gv_records_first != 0 ? gv_records_last : q.count);
    w.i32(gv_max_output);
    w.i32(computeScoreThreshold(gv_K, gv_lambda, q.size, s.size, gv_evalue));
    w.f64(gv_lambda);
    w.f64(gv_K);
    // 0 for records searched together, 1 for one at a time; replay_bookkeeping chooses its blocks
    // by this.
    w.u8(joint ? 0 : 1);
    for (int strand = 0; strand < 2; ++strand)
        for (auto field : kCounters) w.i64(run.pairs[0][strand].get()->*field);
    for (const shard_record& rec : records_) {
        w.str(rec.text);
        for (int strand = 0; strand < 2; ++strand) {
            w.u8(rec.raised[strand] ? 1 : 0);
            for (int32_t v : rec.counts[strand]) w.i32(v);
            uint32_t n = 0;
            for (const MA* m = rec.head[strand]; m; m = m->succ) ++n;
            w.u32(n);
            for (const MA* m = rec.head[strand]; m; m = m->succ) write_ma(w, m);
        }
    }
    std::string& bytes = w.buffer();
    // Taken before the trailer is added, so it covers the magic and the whole body, the same span
    // read_shard hashes.
    const uint64_t hash = fnv1a(kFnvBasis, bytes.data(), bytes.size());
    w.bytes(kEnd, 4);
    w.u64(hash);
    // Written aside and renamed, so that a shard file is either complete or absent.
    const std::string part = gp_shard_out + ".part";
    std::FILE* f = std::fopen(part.c_str(), "wb");
    bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes before "&& ok" so that the file is closed even after a failed write. Its result
    // counts because buffered data may only fail to be written at that point.
    if (f) ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(part.c_str(), gp_shard_out.c_str()) != 0) {
        std::remove(part.c_str());
        merge_error("shard file " + quoted(gp_shard_out) + " could not be written");
    }
}

// Frees what LoadShards did not hand over; the lists it did hand over were set to null there.
shard_merge::~shard_merge() {
    for (shard_content& sh : shards)
        for (shard_record& rec : sh.records) free_record_lists(rec);
}

namespace {

bool merge_option_with_value(std::string_view a) {
    return a == "-d" || a == "--display" || a == "-s" || a == "--sort" || a == "-O" || a == "--nbO" || a == "-o" ||
           a == "--output";
}

// The merge's -O, the last one given (else the shards'). A value the command line will refuse
// anyway is passed over here.
int64_t merge_limit(const std::vector<std::string>& options, int32_t shards_limit) {
    int32_t limit = shards_limit;
    // Walks the options as they were collected, stepping over the values of other options so that
    // none is taken for an option itself. "-O 5 --nbO=9" gives 9, and a value below 1 leaves the
    // earlier limit in place.
    for (std::size_t i = 0; i < options.size(); ++i) {
        const char* value = nullptr;
        if ((options[i] == "-O" || options[i] == "--nbO") && i + 1 < options.size()) value = options[++i].c_str();
        else if (options[i].starts_with("--nbO=")) value = options[i].c_str() + 6;
        else if (merge_option_with_value(options[i])) ++i;
        int32_t v = 0;
        if (value && ScanInt32(value, &v) && v >= 1) limit = v;
    }
    return limit;
}

bool merge_option_with_equals(std::string_view a) {
    return a.starts_with("--display=") || a.starts_with("--sort=") || a.starts_with("--nbO=") ||
           a.starts_with("--output=");
}

}  // namespace

int kofa_merge(int argc, char** argv) {
    ResetSettings();
    std::vector<std::string> options;
    std::vector<std::string> paths;
    std::vector<std::string> outputs;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") PrintUsage();
        if (merge_option_with_value(a)) {
            // Kept word for word and passed on later. An option at the very end without a value is
            // kept as well, and kofa_run receives it like that.
            options.push_back(a);
            if (i + 1 < argc) {
                options.emplace_back(argv[++i]);
                if (a == "-o" || a == "--output") outputs.push_back(options.back());
            }
            continue;
        }
        if (merge_option_with_equals(a)) {
            options.push_back(a);
            if (a.starts_with("--output=")) outputs.push_back(a.substr(9));
            continue;
        }
        if (a.size() > 1 && a[0] == '-')
            ErrorExit("\"", a.c_str(), "\" is not an option of kofa merge (-d, -s, -O and -o are)");
        if (a == "-") ErrorExit("\"", a.c_str(), "\" : kofa merge reads its shard files by name");
        paths.push_back(a);
    }
    if (paths.empty()) ErrorExit("No shard file found", " ... ", "give the shard files to merge ...");
    // Checked before any shard is read and before the run that writes the output starts. An output
    // of "-" is left out of the comparison.
    for (const std::string& out : outputs)
        for (const std::string& p : paths)
            if (out != "-" && same_file(out, p))
                ErrorExit("Output file \"", out.c_str(), "\" is also an input file: it would be overwritten");

    shard_merge merge;
    merge.shards.resize(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // Compares the names as well as the files, so a path repeated word for word is caught even
        // if it cannot be examined.
        for (std::size_t j = 0; j < i; ++j)
            if (paths[j] == paths[i] || same_file(paths[j], paths[i]))
                merge_error("shard file " + quoted(paths[i]) + " is given twice");
        read_shard(paths[i], merge.shards[i]);
    }
    const shard_content& ref = merge.shards.front();
    // Comparing each shard with the first is enough to make them all agree with one another.
    // Lambda and K are compared as bit patterns, so the slightest difference counts.
    for (const shard_content& sh : merge.shards) {
        bool same_inputs = sh.files.size() == ref.files.size();
        for (std::size_t k = 0; same_inputs && k < sh.files.size(); ++k) same_inputs = same_id(sh.files[k], ref.files[k]);
        if (!same_inputs)
            merge_error("shard file " + quoted(sh.path) + " comes from other input files than " + quoted(ref.path));
        if (sh.args != ref.args || sh.max_output != ref.max_output || sh.threshold != ref.threshold ||
            sh.lambda_bits != ref.lambda_bits || sh.k_bits != ref.k_bits)
            merge_error("shard file " + quoted(sh.path) + " was made with other settings than " + quoted(ref.path));
    }
    check_coverage(merge.shards);
    // Needs the record order that check_coverage has just set up. The start threshold and -O can
    // come from the front shard because the loop above found them equal in all.
    replay_bookkeeping(merge.shards, merge.shards.front().threshold, merge_limit(options, ref.max_output));

    // The shards' command line, then the merge's own options, which come later and so prevail.
    std::vector<std::string> command = {"kofa"};
    command.insert(command.end(), merge.shards.front().args.begin(), merge.shards.front().args.end());
    const std::size_t search_size = command.size();
    command.insert(command.end(), options.begin(), options.end());
    std::vector<char*> pointers;
    // The pointers lead into the strings of command, so command must not change from here on. Both
    // vectors outlive the call to kofa_run, which also keeps search_argv valid while it runs.
    for (std::string& a : command) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    // Counts only the program name and the shards' arguments, so the merge's own options behind
    // them are not included.
    merge.search_argc = static_cast<int>(search_size);
    merge.search_argv = pointers.data();
    return kofa_run(static_cast<int>(command.size()), pointers.data(), &merge);
}

// The names already agreed between the shards; this compares the content of the files as loaded
// now. There are at most two entries, as read_shard refuses any other number, so stores is long
// enough.
void CheckMergeInputs(const run_state& run, const shard_merge& merge) {
    const std::vector<shard_file_id>& files = merge.shards.front().files;
    const data* stores[2] = {run.query, run.subject};
    for (std::size_t k = 0; k < files.size(); ++k) {
        const data& d = *stores[k];
        if (d.size != files[k].letters || d.count != files[k].records || StoreChecksum(d) != files[k].checksum)
            merge_error("input file " + quoted(files[k].name) + " is not the one the shards were made from");
    }
}

void LoadShards(run_state& run, shard_merge& merge) {
    const data& q = *run.query;
    const data& s = *run.subject;
    const int32_t threshold = computeScoreThreshold(gv_K, gv_lambda, q.size, s.size, gv_evalue);
    const shard_content& ref = merge.shards.front();
    double lambda = 0.0;
    double k = 0.0;
    std::memcpy(&lambda, &ref.lambda_bits, sizeof lambda);
    std::memcpy(&k, &ref.k_bits, sizeof k);
    // Compared exactly, without a tolerance: the values were stored bit for bit, and alignments
    // chosen under other statistics must not be mixed into this run.
    if (threshold != ref.threshold || lambda != gv_lambda || k != gv_K)
        merge_error("the inputs read again do not give the statistics of shard " + quoted(ref.path));
    feature* fwd = run.pairs[0][0].get();
    feature* rev = run.pairs[0][1].get();
    for (shard_content& sh : merge.shards) {
        for (shard_record& rec : sh.records) {
            std::fwrite(rec.text.data(), 1, rec.text.size(), stderr);
            // Flushes all output streams, so the replayed progress text is out before this
            // record's lists are merged.
            std::fflush(nullptr);
            feature* strands[2] = {fwd, rev};
            for (int st = 0; st < 2; ++st) {
                strands[st]->ma_head = rec.head[st];
                strands[st]->ma_tail = rec.tail[st];
                // Ownership passes to the strand; without this the destructor of shard_merge would
                // free the list a second time.
                rec.head[st] = rec.tail[st] = nullptr;
                sort_strand(strands[st]);
            }
            MergeRecordLists(run, fwd, rev);
        }
        // Added once per shard, after its records, because the counters are stored as totals for
        // the shard. The index follows the order of kCounters, which is also the order write used.
        for (int st = 0; st < 2; ++st)
            for (int f = 0; f < 14; ++f) run.pairs[0][st].get()->*kCounters[f] += sh.counters[st][f];
    }
}
