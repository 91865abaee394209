// Shared set-up of the re-alignment and rendering tests: letters, hand-built records, a fixed score
// table, captured result output and a column collector.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "align/align.h"
#include "align/align_internal.h"
#include "driver/driver.h"

namespace realign_test {

using Seq = std::vector<uint8_t>;

inline Seq codes(const std::string& letters) {
    Seq s;
    for (char c : letters) {
        const char* p = std::strchr(kCodeLetters, c);
        EXPECT_NE(p, nullptr) << "no code for " << c;
        s.push_back(p ? static_cast<uint8_t>(p - kCodeLetters) : 0);
    }
    return s;
}

inline std::string letters(const Seq& s, int32_t from, int32_t to) {
    std::string out;
    for (int32_t p = from; p < to; ++p) out += kCodeLetters[s[p] & 31];
    return out;
}

// Match 5, transition -3 (A/G, C/T), transversion -4, any ambiguity code -4; U counts as T and
// lower case as upper case.
inline void fill_test_score_table() {
    for (int a = 0; a < 32; ++a)
        for (int b = 0; b < 32; ++b) {
            int fa = a & 15, fb = b & 15;
            if (fa == 7) fa = 3;
            if (fb == 7) fb = 3;
            int v = -4;
            if (fa <= 3 && fb <= 3) v = fa == fb ? 5 : ((fa ^ fb) == 2 ? -3 : -4);
            gp_score_table[a][b] = v;
        }
}

// Settings every test starts from: the table above, gaps -16 / -4, gv_delta 3.
class RealignFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ResetSettings();
        fill_test_score_table();
        gv_gap_open = -16;
        gv_gap_extend = -4;
        gv_delta = 3;
        realign_test_hook = nullptr;
    }
    void TearDown() override {
        realign_test_hook = nullptr;
        ResetSettings();
    }
};

// A tuple given by its starts on seq1 and seq2.
struct anchor {
    int32_t start1, start2, size;
};

struct record_deleter {
    void operator()(MA* ma) const { free_MA(ma); }
};
using record_ptr = std::unique_ptr<MA, record_deleter>;

inline record_ptr make_record(int32_t begin1, int32_t begin2, int32_t end1, int32_t end2,
                              const std::vector<anchor>& anchors, uint8_t reverse = 0, int32_t chunk1 = 0) {
    MA* ma = checked_new<MA>("ma", "make_record");
    ma->begin1 = begin1;
    ma->begin2 = begin2;
    ma->end1 = end1;
    ma->end2 = end2;
    ma->reverse = reverse;
    ma->chunk1 = chunk1;
    tuple* last = nullptr;
    for (const anchor& a : anchors) {
        // diag = position on seq2 minus position on seq1
        tuple* t = CreateTuple(a.start2 + a.size, a.start2 - a.start1, a.size);
        if (last)
            last->succ = t;
        else
            ma->tuples = t;
        last = t;
    }
    return record_ptr(ma);
}

inline std::unique_ptr<feature> make_feature() {
    auto f = std::make_unique<feature>();
    f->tri_pair = int_directtable(64, 64);
    f->tri_pair.clear();
    return f;
}

// Runs body with results going to a temporary file and returns what it wrote.
template <class Body>
std::string capture_results(Body body) {
    FILE* tmp = std::tmpfile();
    EXPECT_NE(tmp, nullptr);
    FILE* saved = gv_output;
    gv_output = tmp;
    body();
    gv_output = saved;
    std::fflush(tmp);
    std::rewind(tmp);
    std::string out;
    for (int ch; (ch = std::fgetc(tmp)) != EOF;) out += static_cast<char>(ch);
    std::fclose(tmp);
    return out;
}

struct column_record {
    int32_t code, p1, p2;
};

inline void collect_column(void* ctx, int32_t code, int32_t p1, int32_t p2) {
    static_cast<std::vector<column_record>*>(ctx)->push_back({code, p1, p2});
}

inline std::vector<column_record> piece_columns(piece_kind kind, const uint8_t* seq1, int32_t pos1, int32_t len1,
                                                const uint8_t* seq2, int32_t pos2, int32_t len2) {
    std::vector<column_record> cols;
    realign_piece(kind, seq1, pos1, len1, seq2, pos2, len2, {"test()", "test"}, {collect_column, &cols});
    return cols;
}

inline std::vector<int32_t> codes_of(const std::vector<column_record>& cols) {
    std::vector<int32_t> out;
    for (const auto& c : cols) out.push_back(c.code);
    return out;
}

}  // namespace realign_test
