// gzip members (RFC 1952) holding DEFLATE streams (RFC 1951), decompressed to memory.
//
// The decoder trusts nothing it reads: every length, distance and code set is checked before it
// is used, the bit reader never reads past the input (it feeds zero bits beyond the end and
// reports truncation as soon as one of them is consumed), and the output never grows past the
// caller's limit. Every loop consumes input or ends, so a hostile stream cannot spin.
#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "input/input.h"

namespace {

// ---------------------------------------------------------------------------------------------
// CRC-32 (reflected polynomial 0xEDB88320), eight table slices so that the check does not
// dominate the time of a large file.

struct Crc32Tables {
    uint32_t t[8][256];
};

constexpr Crc32Tables MakeCrc32Tables() {
    Crc32Tables c{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i;
        for (int k = 0; k < 8; ++k) r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
        c.t[0][i] = r;
    }
    for (int s = 1; s < 8; ++s)
        for (int i = 0; i < 256; ++i) c.t[s][i] = (c.t[s - 1][i] >> 8) ^ c.t[0][c.t[s - 1][i] & 0xff];
    return c;
}

constexpr Crc32Tables kCrc = MakeCrc32Tables();

inline uint32_t Load32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

inline uint64_t Load64(const uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w;
}

uint32_t Crc32(uint32_t crc, const uint8_t* p, size_t n) {
    crc = ~crc;
    while (n >= 8) {
        const uint32_t lo = Load32(p) ^ crc;
        const uint32_t hi = Load32(p + 4);
        crc = kCrc.t[7][lo & 0xff] ^ kCrc.t[6][(lo >> 8) & 0xff] ^ kCrc.t[5][(lo >> 16) & 0xff] ^
              kCrc.t[4][lo >> 24] ^ kCrc.t[3][hi & 0xff] ^ kCrc.t[2][(hi >> 8) & 0xff] ^
              kCrc.t[1][(hi >> 16) & 0xff] ^ kCrc.t[0][hi >> 24];
        p += 8;
        n -= 8;
    }
    while (n-- > 0) crc = kCrc.t[0][(crc ^ *p++) & 0xff] ^ (crc >> 8);
    return ~crc;
}

// ---------------------------------------------------------------------------------------------
// Huffman decoding tables.
//
// A table is indexed by the next kPrimaryBits input bits (deflate codes arrive bit-reversed, so
// the low bits of the bit buffer are the first bits of the code). Codes longer than that go
// through a link entry to a second-level table indexed by the following bits. Entry layout:
//   bits 0-3   code length in bits (for a link: index bits of the second-level table)
//   bits 4-6   kind
//   bits 8-11  number of extra bits that follow the code
//   bits 16-31 value: literal byte, length or distance base, code-length symbol, or link offset

enum : uint32_t { kLiteral = 0, kBase = 1, kEndOfBlock = 2, kLink = 3, kInvalid = 4 };

constexpr uint32_t MakeEntry(uint32_t kind, uint32_t extra, uint32_t value) {
    return kind << 4 | extra << 8 | value << 16;
}
inline uint32_t EntryLength(uint32_t e) { return e & 15; }
inline uint32_t EntryKind(uint32_t e) { return (e >> 4) & 7; }
inline uint32_t EntryExtra(uint32_t e) { return (e >> 8) & 15; }
inline uint32_t EntryValue(uint32_t e) { return e >> 16; }

constexpr uint32_t kInvalidEntry = MakeEntry(kInvalid, 0, 0);
constexpr int kMaxCodeLength = 15;

constexpr int kLitLenBits = 10;
constexpr int kDistBits = 8;
constexpr int kCodeLenBits = 7;
// Second-level tables hold 2^(longest code - primary bits) entries; there are at most as many
// of them as there are symbols.
constexpr size_t kLitLenTableSize = (size_t{1} << kLitLenBits) + 288 * (size_t{1} << (kMaxCodeLength - kLitLenBits));
constexpr size_t kDistTableSize = (size_t{1} << kDistBits) + 32 * (size_t{1} << (kMaxCodeLength - kDistBits));
constexpr size_t kCodeLenTableSize = size_t{1} << kCodeLenBits;

// What each symbol means, without its code length.
struct SymbolTables {
    uint32_t litlen[288];
    uint32_t dist[32];
    uint32_t codelen[19];
};

constexpr SymbolTables MakeSymbolTables() {
    constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                          31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                          2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    constexpr uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                        193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
    SymbolTables s{};
    for (uint32_t i = 0; i < 256; ++i) s.litlen[i] = MakeEntry(kLiteral, 0, i);
    s.litlen[256] = MakeEntry(kEndOfBlock, 0, 0);
    for (int i = 0; i < 29; ++i) s.litlen[257 + i] = MakeEntry(kBase, kLengthExtra[i], kLengthBase[i]);
    // 286 and 287 have fixed codes but no meaning.
    s.litlen[286] = s.litlen[287] = kInvalidEntry;
    for (int i = 0; i < 30; ++i) s.dist[i] = MakeEntry(kBase, kDistExtra[i], kDistBase[i]);
    s.dist[30] = s.dist[31] = kInvalidEntry;
    for (uint32_t i = 0; i < 19; ++i) s.codelen[i] = MakeEntry(kLiteral, 0, i);
    return s;
}

constexpr SymbolTables kSymbols = MakeSymbolTables();

enum class CodeSet { kCodeLengths, kLitLen, kDistances };

// Builds the decoding table of a canonical code from its code lengths (0 = unused symbol).
// Over-subscribed sets are refused. An incomplete set is refused for the code-length code and
// allowed for the other two only when it is a single one-bit code (the one incomplete form a
// compressor legitimately writes); unused bit patterns decode as invalid entries.
bool BuildTable(const uint8_t* lengths, int count, const uint32_t* meaning, int primary_bits, CodeSet set,
                uint32_t* table, size_t table_size) {
    int per_length[kMaxCodeLength + 1] = {};
    for (int s = 0; s < count; ++s) ++per_length[lengths[s]];
    per_length[0] = 0;
    int longest = 0;
    for (int l = 1; l <= kMaxCodeLength; ++l)
        if (per_length[l] != 0) longest = l;

    const size_t primary_size = size_t{1} << primary_bits;
    std::fill(table, table + primary_size, kInvalidEntry);
    if (longest == 0) return set == CodeSet::kDistances;  // a block of literals only needs no distance code

    int left = 1;
    for (int l = 1; l <= kMaxCodeLength; ++l) {
        left = (left << 1) - per_length[l];
        if (left < 0) return false;
    }
    if (left > 0 && (set == CodeSet::kCodeLengths || longest != 1)) return false;

    uint32_t next_code[kMaxCodeLength + 1] = {};
    uint32_t code = 0;
    for (int l = 1; l <= kMaxCodeLength; ++l) {
        code = (code + static_cast<uint32_t>(per_length[l - 1])) << 1;
        next_code[l] = code;
    }

    const int sub_bits = longest > primary_bits ? longest - primary_bits : 0;
    const size_t sub_size = size_t{1} << sub_bits;
    size_t next_free = primary_size;
    for (int s = 0; s < count; ++s) {
        const int len = lengths[s];
        if (len == 0) continue;
        const uint32_t c = next_code[len]++;
        uint32_t reversed = 0;
        for (int b = 0; b < len; ++b) reversed |= ((c >> b) & 1u) << (len - 1 - b);
        const uint32_t entry = meaning[s] | static_cast<uint32_t>(len);
        if (len <= primary_bits) {
            for (size_t k = reversed; k < primary_size; k += size_t{1} << len) table[k] = entry;
            continue;
        }
        const uint32_t prefix = reversed & static_cast<uint32_t>(primary_size - 1);
        if (EntryKind(table[prefix]) != kLink) {
            if (next_free + sub_size > table_size) return false;  // cannot happen for a prefix-free set
            table[prefix] = MakeEntry(kLink, 0, static_cast<uint32_t>(next_free)) | static_cast<uint32_t>(sub_bits);
            std::fill(table + next_free, table + next_free + sub_size, kInvalidEntry);
            next_free += sub_size;
        }
        uint32_t* sub = table + EntryValue(table[prefix]);
        const int rest = len - primary_bits;
        for (size_t k = reversed >> primary_bits; k < sub_size; k += size_t{1} << rest) sub[k] = entry;
    }
    return true;
}

// The fixed code of block type 1, built once: a stream of many tiny fixed blocks then costs no
// more than its bits.
struct FixedTables {
    std::unique_ptr<uint32_t[]> litlen{new uint32_t[kLitLenTableSize]};
    std::unique_ptr<uint32_t[]> dist{new uint32_t[kDistTableSize]};
    FixedTables() {
        uint8_t lengths[288 + 32];
        std::fill(lengths, lengths + 144, uint8_t{8});
        std::fill(lengths + 144, lengths + 256, uint8_t{9});
        std::fill(lengths + 256, lengths + 280, uint8_t{7});
        std::fill(lengths + 280, lengths + 288, uint8_t{8});
        std::fill(lengths + 288, lengths + 320, uint8_t{5});
        // Both sets are complete, so neither build can fail.
        BuildTable(lengths, 288, kSymbols.litlen, kLitLenBits, CodeSet::kLitLen, litlen.get(), kLitLenTableSize);
        BuildTable(lengths + 288, 32, kSymbols.dist, kDistBits, CodeSet::kDistances, dist.get(), kDistTableSize);
    }
};

const FixedTables& Fixed() {
    static const FixedTables tables;
    return tables;
}

// ---------------------------------------------------------------------------------------------
// The inflater: one bit reader over the whole input, the output buffer and the tables.

class Inflater {
public:
    Inflater(const uint8_t* in, size_t n, std::vector<uint8_t>& out, size_t limit)
        : in_(in), n_(n), out_(out), limit_(limit) {}

    // Decompresses every member; on failure error() tells why.
    bool Run();
    const std::string& error() const { return error_; }

private:
    bool Fail(const char* why) {
        // Once the reader is feeding zero bits past the end, fewer than 8 bytes are left: not even
        // the member trailer fits, so whatever went wrong, the stream was cut short.
        error_ = vbits_ > 0 ? "unexpected end of compressed data" : why;
        return false;
    }
    bool Truncated() { return Fail("unexpected end of compressed data"); }

    void Refill() {
        if (bitcnt_ > 56) return;
        if (n_ - pos_ >= 8) {
            bitbuf_ |= Load64(in_ + pos_) << bitcnt_;
            pos_ += (63 - bitcnt_) >> 3;
            bitcnt_ |= 56;
            bitbuf_ &= (uint64_t{1} << bitcnt_) - 1;
            return;
        }
        while (bitcnt_ <= 56) {
            uint64_t b = 0;
            if (pos_ < n_)
                b = in_[pos_++];
            else
                vbits_ += 8;
            bitbuf_ |= b << bitcnt_;
            bitcnt_ += 8;
        }
    }
    uint32_t Peek(unsigned k) const { return static_cast<uint32_t>(bitbuf_) & ((1u << k) - 1); }
    void Consume(unsigned k) {
        bitbuf_ >>= k;
        bitcnt_ -= k;
    }
    uint32_t Take(unsigned k) {
        const uint32_t v = Peek(k);
        Consume(k);
        return v;
    }
    // True when every bit consumed so far was a real input bit.
    bool InBounds() const { return bitcnt_ >= vbits_; }
    // Drops the rest of the current byte and hands the buffered whole bytes back to the input.
    bool AlignToByte() {
        if (!InBounds()) return Truncated();
        bitcnt_ -= bitcnt_ & 7;
        pos_ -= (bitcnt_ - vbits_) >> 3;
        bitbuf_ = 0;
        bitcnt_ = 0;
        vbits_ = 0;
        return true;
    }

    static uint32_t Decode(const uint32_t* table, int primary_bits, uint64_t bits) {
        uint32_t e = table[bits & ((uint64_t{1} << primary_bits) - 1)];
        if (EntryKind(e) == kLink)
            e = table[EntryValue(e) + ((bits >> primary_bits) & ((uint64_t{1} << EntryLength(e)) - 1))];
        return e;
    }

    bool Grow(size_t need);
    bool Member();
    bool Header();
    bool Stored();
    bool DynamicTables();
    bool Codes(const uint32_t* litlen, const uint32_t* dist);

    const uint8_t* in_;
    size_t n_;
    size_t pos_ = 0;
    uint64_t bitbuf_ = 0;
    unsigned bitcnt_ = 0;
    unsigned vbits_ = 0;  // zero bits fed past the end of the input, the top bits of bitbuf_

    std::vector<uint8_t>& out_;
    uint8_t* o_ = nullptr;  // out_.data(), out_.size() bytes usable
    size_t osize_ = 0;
    size_t op_ = 0;
    size_t member_start_ = 0;
    size_t limit_;

    std::unique_ptr<uint32_t[]> litlen_{new uint32_t[kLitLenTableSize]};
    std::unique_ptr<uint32_t[]> dist_{new uint32_t[kDistTableSize]};
    std::string error_;
};

bool Inflater::Grow(size_t need) {
    if (need > limit_ - op_) {
        error_ = "decompressed data larger than " + std::to_string(limit_) + " bytes";
        return false;
    }
    size_t size = std::max(op_ + need, osize_ > limit_ / 2 ? limit_ : std::max<size_t>(2 * osize_, 4096));
    size = std::min(size, limit_);
    out_.reserve(size);  // exactly this much: the doubling is capped at the limit
    out_.resize(size);
    o_ = out_.data();
    osize_ = size;
    return true;
}

bool Inflater::Run() {
    // The last member's size field is a good first guess of the output size (exact for a file of
    // one member), but it is not checked before the end, so the guess is bounded by a generous
    // ratio for sequence text; larger outputs grow by doubling.
    if (n_ >= 18) {
        const size_t hint = Load32(in_ + n_ - 4);
        const size_t bound = n_ < limit_ / 32 ? 16 * n_ + (size_t{1} << 16) : limit_;
        const size_t first = std::min({hint, bound, limit_});
        if (first > 0 && !Grow(first)) return false;
    }
    int members = 0;
    while (pos_ < n_ || members == 0) {
        if (n_ - pos_ >= 2 && in_[pos_] == 0x1f && in_[pos_ + 1] == 0x8b) {
            if (!Member()) return false;
            ++members;
            continue;
        }
        if (members == 0) {
            error_ = n_ == 0 ? "empty input" : "not in gzip format";
            return false;
        }
        // Zero bytes after the last member are block padding from tape-era tools; anything else
        // is not gzip data and is refused rather than silently dropped.
        if (n_ - pos_ == 1 && in_[pos_] == 0x1f) return Truncated();
        for (size_t p = pos_; p < n_; ++p)
            if (in_[p] != 0) {
                error_ = "trailing garbage after gzip data";
                return false;
            }
        break;
    }
    out_.resize(op_);
    return true;
}

bool Inflater::Header() {
    const size_t start = pos_;
    if (n_ - pos_ < 10) return Truncated();
    const uint8_t method = in_[pos_ + 2];
    const uint8_t flags = in_[pos_ + 3];
    if (method != 8) return Fail("unknown compression method");
    if (flags & 0xe0) return Fail("reserved header flags set");
    pos_ += 10;
    if (flags & 0x04) {  // FEXTRA
        if (n_ - pos_ < 2) return Truncated();
        const size_t xlen = static_cast<size_t>(in_[pos_]) | static_cast<size_t>(in_[pos_ + 1]) << 8;
        pos_ += 2;
        if (n_ - pos_ < xlen) return Truncated();
        pos_ += xlen;
    }
    for (uint8_t field : {uint8_t{0x08}, uint8_t{0x10}}) {  // FNAME, FCOMMENT: zero-terminated
        if (!(flags & field)) continue;
        const void* end = std::memchr(in_ + pos_, 0, n_ - pos_);
        if (end == nullptr) return Truncated();
        pos_ = static_cast<size_t>(static_cast<const uint8_t*>(end) - in_) + 1;
    }
    if (flags & 0x02) {  // FHCRC: the low half of the CRC-32 of the header so far
        if (n_ - pos_ < 2) return Truncated();
        const uint32_t stored = static_cast<uint32_t>(in_[pos_]) | static_cast<uint32_t>(in_[pos_ + 1]) << 8;
        if ((Crc32(0, in_ + start, pos_ - start) & 0xffff) != stored) return Fail("header CRC mismatch");
        pos_ += 2;
    }
    return true;
}

bool Inflater::Member() {
    if (!Header()) return false;
    member_start_ = op_;
    bool last = false;
    while (!last) {
        Refill();
        last = Take(1) != 0;
        const uint32_t type = Take(2);
        if (!InBounds()) return Truncated();
        bool ok = false;
        switch (type) {
            case 0:
                ok = Stored();
                break;
            case 1:
                ok = Codes(Fixed().litlen.get(), Fixed().dist.get());
                break;
            case 2:
                ok = DynamicTables() && Codes(litlen_.get(), dist_.get());
                break;
            default:
                return Fail("invalid block type");
        }
        if (!ok) return false;
    }
    if (!AlignToByte()) return false;
    if (n_ - pos_ < 8) return Truncated();
    const uint32_t crc = Load32(in_ + pos_);
    const uint32_t isize = Load32(in_ + pos_ + 4);
    pos_ += 8;
    const size_t size = op_ - member_start_;
    if (Crc32(0, o_ + member_start_, size) != crc) return Fail("CRC-32 mismatch");
    if (static_cast<uint32_t>(size) != isize) return Fail("length (ISIZE) mismatch");
    return true;
}

bool Inflater::Stored() {
    if (!AlignToByte()) return false;
    if (n_ - pos_ < 4) return Truncated();
    const uint32_t len = static_cast<uint32_t>(in_[pos_]) | static_cast<uint32_t>(in_[pos_ + 1]) << 8;
    const uint32_t nlen = static_cast<uint32_t>(in_[pos_ + 2]) | static_cast<uint32_t>(in_[pos_ + 3]) << 8;
    if (len != (~nlen & 0xffff)) return Fail("invalid stored block lengths");
    pos_ += 4;
    if (n_ - pos_ < len) return Truncated();
    if (osize_ - op_ < len && !Grow(len)) return false;
    if (len > 0) std::memcpy(o_ + op_, in_ + pos_, len);
    op_ += len;
    pos_ += len;
    return true;
}

bool Inflater::DynamicTables() {
    static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    Refill();
    const int nlit = static_cast<int>(Take(5)) + 257;
    const int ndist = static_cast<int>(Take(5)) + 1;
    const int nclen = static_cast<int>(Take(4)) + 4;
    if (nlit > 286 || ndist > 30) return Fail("too many length or distance symbols");
    uint8_t clens[19] = {};
    for (int i = 0; i < nclen; ++i) {
        Refill();
        clens[kOrder[i]] = static_cast<uint8_t>(Take(3));
    }
    if (!InBounds()) return Truncated();
    uint32_t cltable[kCodeLenTableSize];
    if (!BuildTable(clens, 19, kSymbols.codelen, kCodeLenBits, CodeSet::kCodeLengths, cltable, kCodeLenTableSize))
        return Fail("invalid code lengths set");

    uint8_t lengths[286 + 30] = {};
    const int total = nlit + ndist;
    int i = 0;
    while (i < total) {
        Refill();
        const uint32_t e = Decode(cltable, kCodeLenBits, bitbuf_);
        if (EntryKind(e) == kInvalid) return Fail("invalid code lengths set");
        Consume(EntryLength(e));
        const uint32_t sym = EntryValue(e);
        if (sym < 16) {
            lengths[i++] = static_cast<uint8_t>(sym);
        } else {
            uint8_t value = 0;
            int repeat;
            if (sym == 16) {
                if (i == 0) return Fail("invalid bit length repeat");
                value = lengths[i - 1];
                repeat = 3 + static_cast<int>(Take(2));
            } else if (sym == 17) {
                repeat = 3 + static_cast<int>(Take(3));
            } else {
                repeat = 11 + static_cast<int>(Take(7));
            }
            if (repeat > total - i) return Fail("invalid bit length repeat");
            std::fill(lengths + i, lengths + i + repeat, value);
            i += repeat;
        }
        if (!InBounds()) return Truncated();
    }
    if (lengths[256] == 0) return Fail("invalid code -- missing end-of-block");
    if (!BuildTable(lengths, nlit, kSymbols.litlen, kLitLenBits, CodeSet::kLitLen, litlen_.get(), kLitLenTableSize))
        return Fail("invalid literal/lengths set");
    if (!BuildTable(lengths + nlit, ndist, kSymbols.dist, kDistBits, CodeSet::kDistances, dist_.get(),
                    kDistTableSize))
        return Fail("invalid distances set");
    return true;
}

bool Inflater::Codes(const uint32_t* litlen, const uint32_t* dist) {
    for (;;) {
        // One refill covers the longest symbol: 15 + 5 bits of length, 15 + 13 bits of distance.
        Refill();
        uint32_t e = Decode(litlen, kLitLenBits, bitbuf_);
        Consume(EntryLength(e));
        const uint32_t kind = EntryKind(e);
        if (kind == kLiteral) {
            if (!InBounds()) return Truncated();
            if (op_ == osize_ && !Grow(1)) return false;
            o_[op_++] = static_cast<uint8_t>(EntryValue(e));
            continue;
        }
        if (kind == kEndOfBlock) return InBounds() ? true : Truncated();
        if (kind != kBase) return Fail("invalid literal/length code");
        const size_t length = EntryValue(e) + Take(EntryExtra(e));
        e = Decode(dist, kDistBits, bitbuf_);
        if (EntryKind(e) != kBase) return Fail("invalid distance code");
        Consume(EntryLength(e));
        const size_t distance = EntryValue(e) + Take(EntryExtra(e));
        if (!InBounds()) return Truncated();
        if (distance > op_ - member_start_) return Fail("invalid distance too far back");
        if (osize_ - op_ < length && !Grow(length)) return false;
        uint8_t* dst = o_ + op_;
        const uint8_t* src = dst - distance;
        if (distance >= length) {
            std::memcpy(dst, src, length);
        } else if (distance == 1) {
            std::memset(dst, *src, length);
        } else {
            for (size_t k = 0; k < length; ++k) dst[k] = src[k];
        }
        op_ += length;
    }
}

}  // namespace

bool gunzip(const uint8_t* in, size_t n, std::vector<uint8_t>& out, std::string& error, uint64_t max_output) {
    out.clear();
    error.clear();
    const size_t limit = static_cast<size_t>(std::min<uint64_t>(max_output, std::numeric_limits<size_t>::max()));
    try {
        Inflater inflater(in, n, out, limit);
        if (inflater.Run()) return true;
        error = inflater.error();
    } catch (const std::bad_alloc&) {
        error = "not enough memory for the decompressed data";
    } catch (const std::length_error&) {
        error = "not enough memory for the decompressed data";
    }
    std::vector<uint8_t>().swap(out);  // a refused stream keeps no memory
    return false;
}
