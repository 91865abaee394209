// gzip decompression (zlib behind gunzip): stored, fixed and dynamic Huffman blocks, members and
// headers, and every way a stream can be cut, corrupted or made hostile. Streams are either
// fixtures written by zlib (tests/data/gzip_fixtures.py) or built here with a small independent
// encoder.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "input/input.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadFixture(const std::string& name) {
    std::ifstream f(std::string(KOFA_TEST_DATA) + "/" + name, std::ios::binary);
    EXPECT_TRUE(f.good()) << name;
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The fixture script's generator.
Bytes LcgLetters(uint32_t seed, size_t n) {
    Bytes out;
    uint32_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        x = (x * 1103515245u + 12345u) & 0x7fffffffu;
        out.push_back(static_cast<uint8_t>("ACGT"[(x >> 16) & 3]));
    }
    return out;
}

// Bit-at-a-time CRC-32, independent of the decoder's table-driven one.
uint32_t SlowCrc32(const Bytes& data) {
    uint32_t crc = 0xffffffffu;
    for (uint8_t b : data) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

struct Result {
    bool ok;
    Bytes out;
    std::string error;
};

Result Gunzip(const Bytes& in, uint64_t limit = kGunzipMaxOutput) {
    Result r;
    r.out = ToBytes("stale contents");
    r.ok = gunzip(in.data(), in.size(), r.out, r.error, limit);
    return r;
}

// Expects a clean refusal: false, a reason, no output.
void ExpectFailure(const Bytes& in, const std::string& reason_part, const std::string& what) {
    const Result r = Gunzip(in);
    EXPECT_FALSE(r.ok) << what;
    EXPECT_TRUE(r.out.empty()) << what;
    EXPECT_FALSE(r.error.empty()) << what;
    if (!reason_part.empty()) {
        EXPECT_NE(r.error.find(reason_part), std::string::npos) << what << ": " << r.error;
    }
}

// ---------------------------------------------------------------------------------------------
// A small DEFLATE writer: bits least significant first, Huffman codes most significant first.

class BitWriter {
public:
    void Bits(uint32_t value, int count) {
        for (int i = 0; i < count; ++i) Bit((value >> i) & 1u);
    }
    void Code(uint32_t code, int length) {
        for (int i = length - 1; i >= 0; --i) Bit((code >> i) & 1u);
    }
    void AlignToByte() {
        while (nbits_ != 0) Bit(0);
    }
    void Byte(uint8_t b) {
        AlignToByte();
        bytes_.push_back(b);
    }
    Bytes Finish() {
        AlignToByte();
        return bytes_;
    }

private:
    void Bit(uint32_t b) {
        if (nbits_ == 0) bytes_.push_back(0);
        bytes_.back() |= static_cast<uint8_t>(b << nbits_);
        nbits_ = (nbits_ + 1) & 7;
    }
    Bytes bytes_;
    int nbits_ = 0;
};

constexpr int kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr int kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr int kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                               193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr int kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// A literal (length 0) or a copy of `length` bytes from `distance` back.
struct Token {
    int literal = 0;
    int length = 0;
    int distance = 0;
};

Bytes Expand(const std::vector<Token>& tokens) {
    Bytes out;
    for (const Token& t : tokens) {
        if (t.length == 0) {
            out.push_back(static_cast<uint8_t>(t.literal));
        } else {
            for (int k = 0; k < t.length; ++k) out.push_back(out[out.size() - t.distance]);
        }
    }
    return out;
}

// Canonical codes from code lengths, as the format defines them.
std::vector<uint32_t> CanonicalCodes(const std::vector<int>& lengths) {
    int count[16] = {};
    for (int l : lengths) ++count[l];
    count[0] = 0;
    uint32_t next[16] = {};
    uint32_t code = 0;
    for (int l = 1; l < 16; ++l) {
        code = (code + count[l - 1]) << 1;
        next[l] = code;
    }
    std::vector<uint32_t> codes(lengths.size());
    for (size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s] != 0) codes[s] = next[lengths[s]]++;
    return codes;
}

struct HuffmanCode {
    std::vector<int> lengths;
    std::vector<uint32_t> codes;
    void Write(BitWriter& w, int symbol) const { w.Code(codes[symbol], lengths[symbol]); }
};

HuffmanCode MakeCode(std::vector<int> lengths) {
    HuffmanCode c;
    c.codes = CanonicalCodes(lengths);
    c.lengths = std::move(lengths);
    return c;
}

HuffmanCode FixedLitLen() {
    std::vector<int> l(288);
    for (int s = 0; s < 288; ++s) l[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    return MakeCode(l);
}
HuffmanCode FixedDist() { return MakeCode(std::vector<int>(32, 5)); }

void WriteTokens(BitWriter& w, const std::vector<Token>& tokens, const HuffmanCode& litlen, const HuffmanCode& dist) {
    for (const Token& t : tokens) {
        if (t.length == 0) {
            litlen.Write(w, t.literal);
            continue;
        }
        int lc = 28;
        while (kLengthBase[lc] > t.length) --lc;
        // 258 has its own code; 227 + 31 would reach it too, but the format says 285.
        litlen.Write(w, 257 + lc);
        w.Bits(static_cast<uint32_t>(t.length - kLengthBase[lc]), kLengthExtra[lc]);
        int dc = 29;
        while (kDistBase[dc] > t.distance) --dc;
        dist.Write(w, dc);
        w.Bits(static_cast<uint32_t>(t.distance - kDistBase[dc]), kDistExtra[dc]);
    }
    litlen.Write(w, 256);
}

// The code-length code used by every hand-made dynamic header: complete, covering all 19
// symbols (0..12 four bits, 13..18 five bits).
HuffmanCode CodeLengthCode() {
    std::vector<int> l(19);
    for (int s = 0; s < 19; ++s) l[s] = s < 13 ? 4 : 5;
    return MakeCode(l);
}

// A dynamic block header; `code_lengths` are the symbols of the code-length alphabet with their
// extra bits already folded in as (symbol, extra value) pairs.
void WriteDynamicHeader(BitWriter& w, int nlit, int ndist, const std::vector<std::pair<int, int>>& code_lengths,
                        const HuffmanCode& clcode = CodeLengthCode()) {
    static const int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    w.Bits(static_cast<uint32_t>(nlit - 257), 5);
    w.Bits(static_cast<uint32_t>(ndist - 1), 5);
    w.Bits(19 - 4, 4);
    for (int i = 0; i < 19; ++i) w.Bits(static_cast<uint32_t>(clcode.lengths[kOrder[i]]), 3);
    for (auto [sym, extra] : code_lengths) {
        clcode.Write(w, sym);
        if (sym == 16) w.Bits(static_cast<uint32_t>(extra), 2);
        if (sym == 17) w.Bits(static_cast<uint32_t>(extra), 3);
        if (sym == 18) w.Bits(static_cast<uint32_t>(extra), 7);
    }
}

std::vector<std::pair<int, int>> Plain(const std::vector<int>& lengths) {
    std::vector<std::pair<int, int>> v;
    for (int l : lengths) v.push_back({l, 0});
    return v;
}

// A gzip member around a raw deflate body, with the CRC and size of `content`.
Bytes Member(const Bytes& body, const Bytes& content, uint8_t flags = 0, const Bytes& after_header = {}) {
    const uint8_t header[10] = {0x1f, 0x8b, 8, flags, 0, 0, 0, 0, 0, 3};
    Bytes m;
    m.reserve(sizeof header + after_header.size() + body.size() + 8);
    m.insert(m.end(), header, header + sizeof header);
    m.insert(m.end(), after_header.begin(), after_header.end());
    m.insert(m.end(), body.begin(), body.end());
    const uint32_t crc = SlowCrc32(content);
    const uint32_t size = static_cast<uint32_t>(content.size());
    for (int i = 0; i < 4; ++i) m.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    for (int i = 0; i < 4; ++i) m.push_back(static_cast<uint8_t>(size >> (8 * i)));
    return m;
}

Bytes FixedMember(const std::vector<Token>& tokens) {
    BitWriter w;
    w.Bits(1, 1);
    w.Bits(1, 2);
    WriteTokens(w, tokens, FixedLitLen(), FixedDist());
    return Member(w.Finish(), Expand(tokens));
}

// A final block with a bad body, wrapped as if it decoded to nothing.
Bytes BadBlock(const std::function<void(BitWriter&)>& write) {
    BitWriter w;
    write(w);
    return Member(w.Finish(), {});
}

// ---------------------------------------------------------------------------------------------
// Streams written by zlib.

struct FixtureCase {
    const char* file;
    int first_block_type;  // -1: not checked (the header has a file name)
};

const FixtureCase kPlainFixtures[] = {
    {"gzip_plain_stored.fa.gz", 0},
    {"gzip_plain_fixed.fa.gz", 1},
    {"gzip_plain_dynamic.fa.gz", 2},
    {"gzip_named.fa.gz", -1},
};

TEST(InputGzip, FixturesOfEachBlockTypeGiveThePlainFile) {
    const Bytes plain = ReadFixture("gzip_plain.fa");
    ASSERT_GT(plain.size(), 3000u);
    for (const FixtureCase& c : kPlainFixtures) {
        const Bytes gz = ReadFixture(c.file);
        ASSERT_GT(gz.size(), 18u) << c.file;
        // The fixture really exercises the block type it is named after.
        if (c.first_block_type >= 0) {
            EXPECT_EQ((gz[10] >> 1) & 3, c.first_block_type) << c.file;
        }
        const Result r = Gunzip(gz);
        EXPECT_TRUE(r.ok) << c.file << ": " << r.error;
        EXPECT_EQ(r.out, plain) << c.file;
        EXPECT_TRUE(r.error.empty());
    }
}

TEST(InputGzip, LongDistancesAndOverlappingCopies) {
    // 30,000 letters twice (copies reach back 30,000 bytes) and a run of 1,000 'A' (distance 1).
    Bytes expected = LcgLetters(7, 30000);
    expected = Concat({expected, expected, Bytes(1000, 'A')});
    const Result r = Gunzip(ReadFixture("gzip_far.gz"));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out, expected);
}

TEST(InputGzip, EmptyMemberAndMultipleMembers) {
    const Bytes plain = ReadFixture("gzip_plain.fa");
    const Bytes empty = ReadFixture("gzip_empty.gz");
    const Bytes stored = ReadFixture("gzip_plain_stored.fa.gz");
    const Bytes fixed = ReadFixture("gzip_plain_fixed.fa.gz");
    const Bytes dynamic = ReadFixture("gzip_plain_dynamic.fa.gz");

    Result r = Gunzip(empty);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.out.empty());

    r = Gunzip(Concat({stored, empty, fixed, dynamic, empty}));
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out, Concat({plain, plain, plain}));

    // Copies never reach into an earlier member.
    const Bytes reaches_back = FixedMember({{'x', 0, 0}, {0, 3, 1}});
    ASSERT_TRUE(Gunzip(reaches_back).ok);
    BitWriter w;
    w.Bits(1, 1);
    w.Bits(1, 2);
    WriteTokens(w, {{0, 3, 1}}, FixedLitLen(), FixedDist());
    ExpectFailure(Concat({reaches_back, Member(w.Finish(), ToBytes("xxx"))}), "too far back", "copy across members");
}

TEST(InputGzip, PaddingAndTrailingBytes) {
    const Bytes plain = ReadFixture("gzip_plain.fa");
    const Bytes gz = ReadFixture("gzip_plain_dynamic.fa.gz");
    const Result padded = Gunzip(Concat({gz, Bytes(512, 0)}));
    EXPECT_TRUE(padded.ok) << padded.error;
    EXPECT_EQ(padded.out, plain);

    ExpectFailure(Concat({gz, ToBytes("x")}), "trailing garbage", "one trailing byte");
    ExpectFailure(Concat({gz, Bytes(20, 0), ToBytes("\1")}), "trailing garbage", "garbage after padding");
    ExpectFailure(Concat({gz, Bytes{0x1f}}), "unexpected end", "half a magic");
    ExpectFailure(Concat({gz, Bytes{0x1f, 0x8b}}), "unexpected end", "a bare magic");
}

// ---------------------------------------------------------------------------------------------
// Streams built here.

TEST(InputGzip, StoredBlocksOfEveryBoundaryLength) {
    std::mt19937 rng(11);
    BitWriter w;
    Bytes content;
    const size_t lengths[] = {0, 1, 65535, 7, 0};
    for (size_t i = 0; i < std::size(lengths); ++i) {
        w.Bits(i + 1 == std::size(lengths) ? 1 : 0, 1);
        w.Bits(0, 2);
        w.AlignToByte();
        const uint32_t len = static_cast<uint32_t>(lengths[i]);
        for (uint32_t v : {len & 0xff, len >> 8, ~len & 0xff, (~len >> 8) & 0xff}) w.Byte(static_cast<uint8_t>(v));
        for (size_t k = 0; k < lengths[i]; ++k) {
            const auto b = static_cast<uint8_t>(rng());
            w.Byte(b);
            content.push_back(b);
        }
    }
    const Result r = Gunzip(Member(w.Finish(), content));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out, content);
}

TEST(InputGzip, EveryLengthAndDistanceCodeRoundTrips) {
    std::vector<Token> tokens;
    std::mt19937 rng(5);
    for (int i = 0; i < 40000; ++i) tokens.push_back({static_cast<int>(rng() & 0xff), 0, 0});
    // Every length 3..258 and, for each distance code, its lowest and highest distance.
    for (int len = 3; len <= 258; ++len) tokens.push_back({0, len, 1 + static_cast<int>(rng() % 32768)});
    for (int dc = 0; dc < 30; ++dc) {
        const int lo = kDistBase[dc];
        const int hi = lo + (1 << kDistExtra[dc]) - 1;
        tokens.push_back({0, 3 + dc, lo});
        tokens.push_back({0, 258, hi});
    }
    for (int i = 0; i < 2000; ++i)
        tokens.push_back({0, 3 + static_cast<int>(rng() % 256), 1 + static_cast<int>(rng() % 32768)});
    const Bytes expected = Expand(tokens);

    Result r = Gunzip(FixedMember(tokens));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out, expected);

    // Tokens through a dynamic block whose codes reach 15 bits (second-level table entries) on
    // both alphabets. Literals take 9 bits (half the code space); symbols 256..269 take 2..15
    // bits and 270 closes the set with a second 15-bit code, so lengths 3..26 are encodable.
    // Distance code 0 takes 1 bit, 1..13 take 2..14 bits, 14 and 15 take 15: distances 1..256.
    std::vector<int> litlen(286, 0), dist(30, 0);
    for (int s = 0; s < 256; ++s) litlen[s] = 9;
    for (int s = 256; s <= 269; ++s) litlen[s] = s - 254;
    litlen[270] = 15;
    dist[0] = 1;
    for (int d = 1; d <= 13; ++d) dist[d] = d + 1;
    dist[14] = dist[15] = 15;
    std::vector<Token> dyn_tokens;
    for (int i = 0; i < 300; ++i) dyn_tokens.push_back({static_cast<int>(rng() & 0xff), 0, 0});
    for (int i = 0; i < 3000; ++i)
        dyn_tokens.push_back({0, 3 + static_cast<int>(rng() % 24), 1 + static_cast<int>(rng() % 256)});
    std::vector<int> all = litlen;
    all.insert(all.end(), dist.begin(), dist.end());
    BitWriter w;
    w.Bits(1, 1);
    w.Bits(2, 2);
    WriteDynamicHeader(w, 286, 30, Plain(all));
    WriteTokens(w, dyn_tokens, MakeCode(litlen), MakeCode(dist));
    r = Gunzip(Member(w.Finish(), Expand(dyn_tokens)));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out, Expand(dyn_tokens));
}

TEST(InputGzip, HeaderFields) {
    const Bytes plain = ReadFixture("gzip_plain.fa");
    const Bytes gz = ReadFixture("gzip_plain_dynamic.fa.gz");
    const Bytes body(gz.begin() + 10, gz.end() - 8);

    // FEXTRA, FNAME, FCOMMENT and a correct FHCRC.
    Bytes extras = {5, 0, 'a', 'b', 'c', 'd', 'e'};
    extras.insert(extras.end(), {'n', 'a', 'm', 'e', 0, 'c', 'o', 'm', 0});
    Bytes header = {0x1f, 0x8b, 8, 0x1e, 0, 0, 0, 0, 0, 3};
    header.insert(header.end(), extras.begin(), extras.end());
    const uint32_t hcrc = SlowCrc32(header) & 0xffff;
    Bytes with_crc = extras;
    with_crc.push_back(static_cast<uint8_t>(hcrc));
    with_crc.push_back(static_cast<uint8_t>(hcrc >> 8));
    Result r = Gunzip(Member(body, plain, 0x1e, with_crc));
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out, plain);

    with_crc[with_crc.size() - 2] ^= 1;
    ExpectFailure(Member(body, plain, 0x1e, with_crc), "header CRC", "header CRC");

    // Fields that run past the end of the input.
    ExpectFailure(Bytes{0x1f, 0x8b, 8, 0x04, 0, 0, 0, 0, 0, 3, 0xff, 0xff, 1, 2, 3}, "unexpected end", "FEXTRA");
    ExpectFailure(Bytes{0x1f, 0x8b, 8, 0x08, 0, 0, 0, 0, 0, 3, 'n', 'a', 'm', 'e'}, "unexpected end", "FNAME");
    ExpectFailure(Bytes{0x1f, 0x8b, 8, 0x10, 0, 0, 0, 0, 0, 3, 'c'}, "unexpected end", "FCOMMENT");
    ExpectFailure(Bytes{0x1f, 0x8b, 8, 0x02, 0, 0, 0, 0, 0, 3, 0}, "unexpected end", "FHCRC");

    Bytes bad = gz;
    bad[2] = 7;
    ExpectFailure(bad, "compression method", "method 7");
    for (uint8_t flag : {0x20, 0x40, 0x80}) {
        bad = gz;
        bad[3] = flag;
        ExpectFailure(bad, "reserved", "reserved flag");
    }
    ExpectFailure({}, "empty", "empty input");
    ExpectFailure(ToBytes(">plain FASTA\nACGT\n"), "not in gzip format", "plain text");
    ExpectFailure(Bytes{0x1f}, "not in gzip format", "one byte");
}

TEST(InputGzip, CorruptChecksumsAndSizes) {
    const Bytes gz = ReadFixture("gzip_plain_dynamic.fa.gz");
    const size_t crc_at = gz.size() - 8;
    for (size_t i = 0; i < 4; ++i) {
        Bytes bad = gz;
        bad[crc_at + i] ^= 0x01;
        ExpectFailure(bad, "CRC-32", "CRC byte " + std::to_string(i));
        bad = gz;
        bad[crc_at + 4 + i] ^= 0x80;
        ExpectFailure(bad, "ISIZE", "ISIZE byte " + std::to_string(i));
    }
    // A size field that is only 2^32 more (or less) than the true size is still wrong.
    Bytes bad = gz;
    bad[gz.size() - 1] ^= 0x01;
    ExpectFailure(bad, "ISIZE", "ISIZE high byte");
}

TEST(InputGzip, MalformedDeflateData) {
    struct Case {
        const char* what;
        const char* reason;
        std::function<void(BitWriter&)> write;
    };
    const HuffmanCode litlen = FixedLitLen();
    const HuffmanCode dist = FixedDist();
    std::vector<int> ok_lengths(286 + 30, 0);
    for (int s = 0; s < 256; ++s) ok_lengths[s] = 9;  // half the code space
    ok_lengths[256] = ok_lengths[257] = 2;             // the other half: complete
    ok_lengths[286] = 1;                               // one distance code of one bit: allowed
    auto dynamic = [](BitWriter& w) {
        w.Bits(1, 1);
        w.Bits(2, 2);
    };
    const std::vector<Case> cases = {
        {"block type 3", "block type", [](BitWriter& w) { w.Bits(7, 3); }},
        {"stored length complement", "stored block",
         [](BitWriter& w) {
             w.Bits(1, 3);
             w.AlignToByte();
             for (uint8_t b : {5, 0, 0xfa, 0xfe}) w.Byte(b);
             for (int i = 0; i < 5; ++i) w.Byte('x');
         }},
        {"copy before the start", "too far back",
         [&](BitWriter& w) {
             w.Bits(3, 3);
             litlen.Write(w, 'a');
             litlen.Write(w, 257);
             dist.Write(w, 1);  // distance 2 after one byte
             litlen.Write(w, 256);
         }},
        {"length symbol 286", "literal/length code",
         [&](BitWriter& w) {
             w.Bits(3, 3);
             litlen.Write(w, 286);
         }},
        {"length symbol 287", "literal/length code",
         [&](BitWriter& w) {
             w.Bits(3, 3);
             litlen.Write(w, 287);
         }},
        {"distance symbol 30", "distance code",
         [&](BitWriter& w) {
             w.Bits(3, 3);
             litlen.Write(w, 'a');
             litlen.Write(w, 257);
             dist.Write(w, 30);
         }},
        {"distance symbol 31", "distance code",
         [&](BitWriter& w) {
             w.Bits(3, 3);
             litlen.Write(w, 'a');
             litlen.Write(w, 257);
             dist.Write(w, 31);
         }},
        {"287 length codes", "too many",
         [&](BitWriter& w) {
             dynamic(w);
             w.Bits(30, 5);
             w.Bits(0, 5);
             w.Bits(15, 4);
         }},
        {"31 distance codes", "too many",
         [&](BitWriter& w) {
             dynamic(w);
             w.Bits(0, 5);
             w.Bits(30, 5);
             w.Bits(15, 4);
         }},
        {"over-subscribed code-length code", "code lengths set",
         [&](BitWriter& w) {
             dynamic(w);
             w.Bits(0, 5);
             w.Bits(0, 5);
             w.Bits(15, 4);
             for (int i = 0; i < 19; ++i) w.Bits(1, 3);
         }},
        {"incomplete code-length code", "code lengths set",
         [&](BitWriter& w) {
             dynamic(w);
             w.Bits(0, 5);
             w.Bits(0, 5);
             w.Bits(0, 4);
             for (int i = 0; i < 4; ++i) w.Bits(i == 3 ? 1 : 0, 3);  // only symbol 0, one bit
         }},
        // zlib reads an empty code-length code as all lengths 0 and refuses the block only once
        // the lengths are read (here the data ends first), so any reason will do.
        {"empty code-length code", "",
         [&](BitWriter& w) {
             dynamic(w);
             w.Bits(0, 5);
             w.Bits(0, 5);
             w.Bits(0, 4);
             w.Bits(0, 12);
         }},
        {"repeat with nothing to repeat", "repeat",
         [&](BitWriter& w) {
             dynamic(w);
             WriteDynamicHeader(w, 257, 1, {{16, 0}});
         }},
        {"repeat past the last length", "repeat",
         [&](BitWriter& w) {
             dynamic(w);
             WriteDynamicHeader(w, 257, 1, {{18, 127}, {18, 127}, {18, 10}});
         }},
        {"no end-of-block code", "end-of-block",
         [&](BitWriter& w) {
             dynamic(w);
             std::vector<int> l = ok_lengths;
             l[256] = 0;
             l[0] = 1;
             WriteDynamicHeader(w, 286, 30, Plain(l));
         }},
        {"over-subscribed literal/length code", "literal/lengths set",
         [&](BitWriter& w) {
             dynamic(w);
             std::vector<int> l = ok_lengths;
             l[0] = 1;
             WriteDynamicHeader(w, 286, 30, Plain(l));
         }},
        {"incomplete literal/length code", "literal/lengths set",
         [&](BitWriter& w) {
             dynamic(w);
             std::vector<int> l = ok_lengths;
             l[0] = 0;
             WriteDynamicHeader(w, 286, 30, Plain(l));
         }},
        {"incomplete distance code", "distances set",
         [&](BitWriter& w) {
             dynamic(w);
             std::vector<int> l = ok_lengths;
             l[286] = 2;
             WriteDynamicHeader(w, 286, 30, Plain(l));
         }},
        {"unused pattern of a one-code distance set", "distance code",
         [&](BitWriter& w) {
             dynamic(w);
             WriteDynamicHeader(w, 286, 30, Plain(ok_lengths));
             const HuffmanCode ll = MakeCode(std::vector<int>(ok_lengths.begin(), ok_lengths.begin() + 286));
             ll.Write(w, 'a');
             ll.Write(w, 257);
             w.Bits(1, 1);  // the distance code is 0; 1 is unused
         }},
        {"literals only with an empty distance set", "distance code",
         [&](BitWriter& w) {
             dynamic(w);
             std::vector<int> l = ok_lengths;
             l[286] = 0;
             WriteDynamicHeader(w, 286, 30, Plain(l));
             const HuffmanCode ll = MakeCode(std::vector<int>(l.begin(), l.begin() + 286));
             ll.Write(w, 'a');
             ll.Write(w, 257);
         }},
    };
    for (const Case& c : cases) ExpectFailure(BadBlock(c.write), c.reason, c.what);

    // The same two special sets are accepted when used as intended.
    for (bool empty_dist : {false, true}) {
        std::vector<int> l = ok_lengths;
        if (empty_dist) l[286] = 0;
        BitWriter w;
        dynamic(w);
        WriteDynamicHeader(w, 286, 30, Plain(l));
        const HuffmanCode ll = MakeCode(std::vector<int>(l.begin(), l.begin() + 286));
        ll.Write(w, 'a');
        if (!empty_dist) {
            ll.Write(w, 257);
            w.Bits(0, 1);
        }
        ll.Write(w, 256);
        const Bytes content = ToBytes(empty_dist ? "a" : "aaaa");
        const Result r = Gunzip(Member(w.Finish(), content));
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.out, content);
    }
}

// ---------------------------------------------------------------------------------------------
// Hostile input: cut, random, flipped, oversized.

TEST(InputGzip, TruncatedAtEveryOffsetFailsCleanly) {
    const Bytes stored = ReadFixture("gzip_plain_stored.fa.gz");
    const Bytes fixed = ReadFixture("gzip_plain_fixed.fa.gz");
    const Bytes dynamic = ReadFixture("gzip_plain_dynamic.fa.gz");
    const Bytes named = ReadFixture("gzip_named.fa.gz");
    const Bytes empty = ReadFixture("gzip_empty.gz");
    for (const Bytes* gz : {&stored, &fixed, &dynamic, &named, &empty}) {
        for (size_t cut = 0; cut < gz->size(); ++cut) {
            const Bytes part(gz->begin(), gz->begin() + static_cast<std::ptrdiff_t>(cut));
            ExpectFailure(part, cut < 2 ? "" : "unexpected end", "cut at " + std::to_string(cut));
        }
    }
    // In a file of several members, every cut but the member boundaries fails.
    const Bytes multi = Concat({fixed, empty, dynamic});
    for (size_t cut = 1; cut < multi.size(); ++cut) {
        if (cut == fixed.size() || cut == fixed.size() + empty.size()) continue;
        const Bytes part(multi.begin(), multi.begin() + static_cast<std::ptrdiff_t>(cut));
        const Result r = Gunzip(part);
        EXPECT_FALSE(r.ok) << "multi-member cut at " << cut;
        EXPECT_FALSE(r.error.empty());
    }
}

TEST(InputGzip, RandomBytesAfterTheMagicFailCleanly) {
    std::mt19937 rng(2024);
    int decoded_blocks = 0;
    for (int i = 0; i < 3000; ++i) {
        // Half of the streams get a valid header, so the random bytes reach the block decoder.
        Bytes in = i % 2 ? Bytes{0x1f, 0x8b} : Bytes{0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};
        const size_t extra = rng() % 600;
        for (size_t k = 0; k < extra; ++k) in.push_back(static_cast<uint8_t>(rng()));
        const Result r = Gunzip(in);
        EXPECT_FALSE(r.ok) << "stream " << i;
        EXPECT_FALSE(r.error.empty());
        if (r.error != "not in gzip format" && r.error.find("method") == std::string::npos &&
            r.error.find("reserved") == std::string::npos)
            ++decoded_blocks;
    }
    EXPECT_GT(decoded_blocks, 1000);
}

TEST(InputGzip, EveryFlippedBitFailsOrGivesTheSameBytes) {
    // A flip can land in bits the decoder never reads (the time stamp, the OS field, the padding
    // of the last byte) or turn a copy into another copy of the same letters; anything else
    // must be refused, and nothing may decode to different bytes.
    const Bytes plain = ReadFixture("gzip_plain.fa");
    for (const char* file : {"gzip_plain_dynamic.fa.gz"}) {
        const Bytes gz = ReadFixture(file);
        int accepted = 0;
        for (size_t bit = 0; bit < 8 * gz.size(); ++bit) {
            Bytes bad = gz;
            bad[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
            const Result r = Gunzip(bad);
            if (r.ok) {
                EXPECT_EQ(r.out, plain) << file << " bit " << bit;
                ++accepted;
            } else {
                EXPECT_TRUE(r.out.empty());
                EXPECT_FALSE(r.error.empty());
            }
        }
        EXPECT_GE(accepted, 32) << file;  // at least the time stamp is never checked
        EXPECT_LT(accepted, static_cast<int>(gz.size())) << file;
    }
}

TEST(InputGzip, OutputLimit) {
    // One literal and 10,000 copies of 258 bytes: 2,580,001 bytes from about 16 kB.
    std::vector<Token> tokens = {{'A', 0, 0}};
    for (int i = 0; i < 10000; ++i) tokens.push_back({0, 258, 1});
    const Bytes bomb = FixedMember(tokens);
    const size_t size = 1 + 10000u * 258u;

    Result r = Gunzip(bomb);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out.size(), size);
    EXPECT_EQ(r.out, Bytes(size, 'A'));

    r = Gunzip(bomb, size);
    EXPECT_TRUE(r.ok) << r.error;
    r = Gunzip(bomb, size - 1);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.error.find("larger than " + std::to_string(size - 1) + " bytes"), std::string::npos) << r.error;
    r = Gunzip(bomb, 1 << 20);
    EXPECT_FALSE(r.ok);
    // The limit holds over all members together, and for stored data too.
    const Bytes stored = ReadFixture("gzip_plain_stored.fa.gz");
    const size_t plain_size = ReadFixture("gzip_plain.fa").size();
    EXPECT_TRUE(Gunzip(Concat({stored, stored}), 2 * plain_size).ok);
    EXPECT_FALSE(Gunzip(Concat({stored, stored}), 2 * plain_size - 1).ok);
    EXPECT_FALSE(Gunzip(stored, 10).ok);
    EXPECT_TRUE(Gunzip(ReadFixture("gzip_empty.gz"), 0).ok);
}

TEST(InputGzip, MisleadingSizeFieldIsOnlyAHint) {
    // A huge size field in the last member must not cause a huge allocation or a failure
    // before the data is checked; the mismatch is reported at the end of the member.
    Bytes gz = ReadFixture("gzip_plain_fixed.fa.gz");
    for (int i = 1; i <= 4; ++i) gz[gz.size() - static_cast<size_t>(i)] = 0xff;
    ExpectFailure(gz, "ISIZE", "size field 2^32-1");
}

}  // namespace
