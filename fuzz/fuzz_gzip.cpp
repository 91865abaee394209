// Fuzz target: the reader's gzip decompression (zlib behind gunzip, with the members, the zero
// padding and the output cap handled around it), with plain zlib use as the reference. The first input byte
// picks the mode:
//   even: the rest is taken as a gzip file as it is; gunzip must accept it exactly when zlib
//         does (zero bytes after the last member allowed, as gunzip documents) and give the
//         same bytes;
//   odd:  the rest is data that zlib compresses (level, memory level and strategy from the next
//         two bytes, one or two members); gunzip must give the data back.
// A stream that would decompress to more than the limit must be refused.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "input/input.h"

namespace {

constexpr uint64_t kLimit = uint64_t{1} << 20;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "gzip target: %s\n", what);
    std::abort();
}

bool all_zero(const uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

enum class Ref { kOk, kBad, kTooLarge };

// zlib's reading of the same bytes: members one after the other, zero bytes after the last one.
Ref zlib_gunzip(const uint8_t* in, std::size_t n, std::vector<uint8_t>& out) {
    out.clear();
    if (n == 0) return Ref::kBad;
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) fail("inflateInit2");
    std::size_t pos = 0;
    Ref result = Ref::kOk;
    uint8_t buf[16384];
    for (bool member = true; member;) {
        z.next_in = const_cast<uint8_t*>(in + pos);
        z.avail_in = static_cast<uInt>(n - pos);
        int rc = Z_OK;
        do {
            z.next_out = buf;
            z.avail_out = sizeof buf;
            rc = inflate(&z, Z_NO_FLUSH);
            out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
            if (out.size() > kLimit) {
                result = Ref::kTooLarge;
                break;
            }
        } while (rc == Z_OK);
        if (result != Ref::kOk) break;
        if (rc != Z_STREAM_END) {
            result = Ref::kBad;
            break;
        }
        pos = n - z.avail_in;
        if (pos == n || all_zero(in + pos, n - pos)) {
            member = false;
        } else if (inflateReset(&z) != Z_OK) {
            fail("inflateReset");
        }
    }
    inflateEnd(&z);
    if (result != Ref::kOk) out.clear();
    return result;
}

std::vector<uint8_t> zlib_gzip(const uint8_t* data, std::size_t n, int level, int mem, int strategy) {
    std::vector<uint8_t> out;
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, 16 + MAX_WBITS, mem, strategy) != Z_OK) fail("deflateInit2");
    out.resize(deflateBound(&z, n) + 64);
    z.next_in = const_cast<uint8_t*>(data);
    z.avail_in = static_cast<uInt>(n);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) fail("deflate");
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in, std::size_t n) {
    if (n < 1) return 0;
    std::vector<uint8_t> got;
    std::string error;
    if (in[0] & 1) {
        if (n < 3) return 0;
        const int level = in[1] % 10;
        const int mem = 1 + (in[1] >> 4) % 9;
        const int strategy = in[2] % 5;  // default, filtered, Huffman only, RLE, fixed
        const uint8_t* data = in + 3;
        const std::size_t len = n - 3;
        std::vector<uint8_t> gz = zlib_gzip(data, len, level, mem, strategy);
        if (in[0] & 2) {  // a second member holding the first half again
            const std::vector<uint8_t> more = zlib_gzip(data, len / 2, level, mem, strategy);
            gz.insert(gz.end(), more.begin(), more.end());
        }
        std::vector<uint8_t> want(data, data + len);
        if (in[0] & 2) want.insert(want.end(), data, data + len / 2);
        if (!gunzip(gz.data(), gz.size(), got, error, kLimit)) {
            std::fprintf(stderr, "gunzip refused zlib's stream: %s\n", error.c_str());
            fail("round trip refused");
        }
        if (got != want) fail("round trip gives other bytes");
        return 0;
    }
    const uint8_t* gz = in + 1;
    const std::size_t len = n - 1;
    std::vector<uint8_t> want;
    const Ref ref = zlib_gunzip(gz, len, want);
    const bool ok = gunzip(gz, len, got, error, kLimit);
    if (ok && !got.empty() && got.size() > kLimit) fail("output past the limit");
    if (!ok && !got.empty()) fail("output left after a refusal");
    if (ok && error.size()) fail("error text after success");
    if (!ok && error.empty()) fail("refusal without a reason");
    switch (ref) {
        case Ref::kOk:
            if (!ok) {
                std::fprintf(stderr, "gunzip: %s\n", error.c_str());
                fail("refused a stream zlib accepts");
            }
            if (got != want) fail("other bytes than zlib");
            break;
        case Ref::kBad:
            if (ok) fail("accepted a stream zlib refuses");
            break;
        case Ref::kTooLarge:
            if (ok) fail("accepted a stream larger than the limit");
            break;
    }
    return 0;
}
