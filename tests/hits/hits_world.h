// Shared set-up of the hit-detection tests: settings, a score table of known values, coded
// sequences and a strand context.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "input/input.h"

namespace hits_test {

// Scores used throughout: +5 for equal nucleotides, -3 for a transition (A/G, C/T), -4 for a
// transversion; every other code pair -4. The largest absolute cost is 5.
constexpr int32_t kMatch = 5;
constexpr int32_t kTransition = -3;
constexpr int32_t kTransversion = -4;

inline void InstallScores() {
    gp_score_table = int_directtable(32, 32);
    for (int a = 0; a < 32; ++a)
        for (int b = 0; b < 32; ++b) {
            int32_t v = kTransversion;
            if (a < 4 && b < 4) v = a == b ? kMatch : ((a ^ b) == 2 ? kTransition : kTransversion);
            gp_score_table[a][b] = v;
        }
    gv_max_cost = 5;
    gv_gap_open = -16;
    gv_gap_extend = -4;
}

inline uint8_t Code(char c) {
    const char* p = std::strchr(kCodeLetters, c);
    EXPECT_NE(p, nullptr) << c;
    return static_cast<uint8_t>(p - kCodeLetters);
}

inline std::vector<uint8_t> Codes(const std::string& letters) {
    std::vector<uint8_t> v;
    for (char c : letters) v.push_back(Code(c));
    return v;
}

// Deterministic pseudo-random A, C, G, T codes.
inline std::vector<uint8_t> RandomCodes(std::size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    uint64_t x = seed * 2654435761u + 12345u;
    for (auto& c : v) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        c = static_cast<uint8_t>((x >> 33) & 3u);
    }
    return v;
}

// Reverse complement of A, C, G, T codes (A 0 <-> T 3, C 1 <-> G 2).
inline std::vector<uint8_t> ReverseComplement(const std::vector<uint8_t>& v) {
    std::vector<uint8_t> r(v.size());
    for (std::size_t k = 0; k < v.size(); ++k) r[k] = static_cast<uint8_t>(3 - v[v.size() - 1 - k]);
    return r;
}

// A strand context with settings reset; rho, delta and the extension window are set by each test.
struct World {
    feature* f = nullptr;
    std::unique_ptr<feature> owner;

    World() {
        ResetSettings();
        InstallScores();
        gv_xdrop = 25;
        gv_rho = 10;
        gv_delta = 2;
        gv_rho_delta = gv_rho + gv_delta + 1;
        InitFeature(&f);
        owner.reset(f);
        f->progress_dots = 0;
    }
    ~World() {
        tuple_list* tl = f->tl_head;
        while (tl) {
            tuple_list* next = tl->succ;
            free_tuples(tl->tuples);
            release_tuple_list(tl);
            tl = next;
        }
        free_MA_list(f->ma_head);
    }

    std::vector<MA*> Records() const {
        std::vector<MA*> v;
        for (MA* m = f->ma_head; m; m = m->succ) v.push_back(m);
        return v;
    }
    int32_t Candidates() const {
        int32_t n = 0;
        for (int32_t c : f->MAcount) n += c;
        return n;
    }
};

inline int TupleCount(const tuple* t) {
    int n = 0;
    for (; t; t = t->succ) ++n;
    return n;
}

}  // namespace hits_test
