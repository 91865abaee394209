// gzip members decompressed to memory through zlib.
//
// zlib decodes each member (header, DEFLATE data, CRC-32 and size checks); this file adds what
// a sequence reader needs around it: members one after the other, zero padding after the last
// one, a cap on the decompressed size, and short, stable reasons for a refusal (the messages do
// not depend on the zlib version).
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "input/input.h"

namespace {

inline uint32_t Load32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

constexpr const char* kTruncated = "unexpected end of compressed data";

// zlib's reasons, in the project's words where they differ; the DEFLATE ones are kept as they are.
std::string Reason(const char* msg) {
    if (msg == nullptr) return "corrupt compressed data";
    static const struct {
        const char* zlib;
        const char* ours;
    } kRenamed[] = {
        {"incorrect data check", "CRC-32 mismatch"},
        {"incorrect length check", "length (ISIZE) mismatch"},
        {"header crc mismatch", "header CRC mismatch"},
        {"unknown header flags set", "reserved header flags set"},
        {"incorrect header check", "not in gzip format"},
    };
    for (const auto& r : kRenamed)
        if (std::strcmp(msg, r.zlib) == 0) return r.ours;
    return msg;
}

class Inflater {
public:
    Inflater(const uint8_t* in, size_t n, std::vector<uint8_t>& out, size_t limit)
        : in_(in), n_(n), out_(out), limit_(limit) {}
    ~Inflater() {
        if (ready_) inflateEnd(&z_);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    bool Run();
    const std::string& error() const { return error_; }

private:
    bool Fail(std::string why) {
        error_ = std::move(why);
        return false;
    }
    bool Member();
    // Room for more output: doubles the buffer, capped one byte past the limit so that a stream
    // larger than the limit is seen as such.
    bool Grow();

    const uint8_t* in_;
    size_t n_;
    size_t pos_ = 0;
    std::vector<uint8_t>& out_;
    size_t used_ = 0;
    size_t limit_;
    z_stream z_{};
    bool ready_ = false;
    std::string error_;
};

bool Inflater::Grow() {
    const size_t cap = limit_ == std::numeric_limits<size_t>::max() ? limit_ : limit_ + 1;
    if (out_.size() >= cap) return false;
    const size_t size = out_.size() > cap / 2 ? cap : std::max<size_t>(2 * out_.size(), 4096);
    out_.reserve(std::min(size, cap));  // exactly this much: the doubling is capped
    out_.resize(std::min(size, cap));
    return true;
}

bool Inflater::Member() {
    if (inflateReset(&z_) != Z_OK) return Fail("corrupt compressed data");
    for (;;) {
        if (used_ == out_.size() && !Grow()) break;
        // zlib counts in 32 bits: very large buffers are handed over in pieces.
        constexpr size_t kPiece = size_t{1} << 30;
        const size_t in_piece = std::min(n_ - pos_, kPiece);
        const size_t out_piece = std::min(out_.size() - used_, kPiece);
        z_.next_in = const_cast<Bytef*>(in_ + pos_);
        z_.avail_in = static_cast<uInt>(in_piece);
        z_.next_out = out_.data() + used_;
        z_.avail_out = static_cast<uInt>(out_piece);
        const int rc = inflate(&z_, Z_NO_FLUSH);
        pos_ += in_piece - z_.avail_in;
        used_ += out_piece - z_.avail_out;
        if (used_ > limit_) break;
        if (rc == Z_STREAM_END) return true;
        if (rc == Z_MEM_ERROR) return Fail("not enough memory for the decompressed data");
        if (rc != Z_OK && rc != Z_BUF_ERROR) return Fail(Reason(z_.msg));
        // No progress possible: the input is used up before the end of the member.
        if (z_.avail_in == 0 && z_.avail_out != 0 && pos_ == n_) return Fail(kTruncated);
    }
    return Fail("decompressed data larger than " + std::to_string(limit_) + " bytes");
}

bool Inflater::Run() {
    if (n_ == 0) return Fail("empty input");
    if (!HasGzipMagic(in_, n_)) return Fail("not in gzip format");
    // The last member's size field is a good first guess of the output size (exact for a file
    // of one member), but it is not checked before the end, so the guess is bounded by a
    // generous ratio for sequence text; larger outputs grow by doubling.
    if (n_ >= 18) {
        const size_t hint = Load32(in_ + n_ - 4);
        const size_t bound = n_ < limit_ / 32 ? 16 * n_ + (size_t{1} << 16) : limit_;
        const size_t first = std::min({hint, bound, limit_});
        if (first > 0) {
            out_.reserve(first);
            out_.resize(first);
        }
    }
    // 16 + 15: gzip wrapping only, the largest window.
    switch (inflateInit2(&z_, 16 + MAX_WBITS)) {
        case Z_OK: break;
        case Z_MEM_ERROR: return Fail("not enough memory for the decompressed data");
        default: return Fail("zlib could not be initialised");
    }
    ready_ = true;
    while (pos_ < n_) {
        if (n_ - pos_ >= 2 && in_[pos_] == 0x1f && in_[pos_ + 1] == 0x8b) {
            if (!Member()) return false;
            continue;
        }
        // Zero bytes after the last member are block padding from tape-era tools; anything else
        // is not gzip data and is refused rather than silently dropped.
        if (n_ - pos_ == 1 && in_[pos_] == 0x1f) return Fail(kTruncated);
        for (size_t p = pos_; p < n_; ++p)
            if (in_[p] != 0) return Fail("trailing garbage after gzip data");
        break;
    }
    out_.resize(used_);
    return true;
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
