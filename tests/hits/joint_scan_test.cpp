// Several query records indexed together and scanned in one pass give, record by record, the
// alignment records and counters of a scan of each record alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hits/hits.h"
#include "hits_world.h"
#include "seeds/seeds.h"

namespace {

using namespace hits_test;

// Checks a joint scan against separate scans, once per hit criterion. Query records cut from a
// random three-chunk subject, plus a few that are not, are laid end to end in one store and
// scanned together; then each record is scanned in a fresh World. Alignment lists are turned into
// text and compared record by record, while counters are summed over the separate scans and
// compared as totals. Settings are global and every new World resets them, so they must be applied
// again before each scan.
std::vector<uint8_t> Mutated(std::vector<uint8_t> v, uint32_t seed, int per_mille) {
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 7;
    for (auto& c : v) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        // Adding 1 to 3 modulo 4 always gives a different base: code 3 with a draw of 2 becomes 6
        // & 3 = 2. Only substitutions occur, so length and diagonals are kept; input codes must be
        // 0 to 3.
        if (static_cast<int>((x >> 40) % 1000) < per_mille) c = static_cast<uint8_t>((c + 1 + (x >> 20) % 3) & 3u);
    }
    return v;
}

// The caller must keep from + n within v; nothing is checked here.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, std::size_t from, std::size_t n) {
    return {v.begin() + static_cast<std::ptrdiff_t>(from), v.begin() + static_cast<std::ptrdiff_t>(from + n)};
}

// Tuples are written in list order, so two records give equal text only if their chains also agree
// in order.
std::string Describe(const MA* m) {
    std::string s = std::to_string(m->chunk1) + "/" + std::to_string(m->chunk2) + " " + std::to_string(m->begin1) +
                    "-" + std::to_string(m->end1) + " " + std::to_string(m->begin2) + "-" + std::to_string(m->end2) +
                    " score " + std::to_string(m->score) + " tuples";
    for (const tuple* t = m->tuples; t; t = t->succ)
        s += " (" + std::to_string(t->end2) + "," + std::to_string(t->diag) + "," + std::to_string(t->size) + ")";
    return s;
}

std::vector<std::string> DescribeList(const MA* head) {
    std::vector<std::string> v;
    for (; head; head = head->succ) v.push_back(Describe(head));
    return v;
}

struct Counters {
    int64_t removed = 0, hits = 0, tests = 0, ext = 0, tested = 0, built = 0, detected = 0;
    void add(const feature& f) {
        removed += f.keys_removed;
        hits += f.single_hit;
        tests += f.single_hit_tests;
        ext += f.single_hit_ext;
        tested += f.align_tested;
        built += f.chains_built;
        detected += f.align_detected;
    }
    bool operator==(const Counters&) const = default;
};

TEST(JointScan, EveryRecordGetsWhatItsOwnScanGives) {
    for (int criterion : {2, 1}) {
        SCOPED_TRACE("criterion " + std::to_string(criterion));
        // A World resets the settings: these go on after each one.
        auto settings = [criterion] {
            gv_hit_criterion = criterion;
            gv_rho = 40;
            gv_delta = 3;
            // Derived from the two lines above, 40 + 3 + 1 = 44, so it must be set again whenever
            // either changes.
            gv_rho_delta = gv_rho + gv_delta + 1;
            initialise_deltashift();
        };
        World w;
        settings();
        // Subject: three chunks.
        const std::vector<uint8_t> a = RandomCodes(6000, 1), b = RandomCodes(4000, 2), c = RandomCodes(5000, 3);
        std::vector<uint8_t> subject = a;
        subject.insert(subject.end(), b.begin(), b.end());
        subject.insert(subject.end(), c.begin(), c.end());
        const int32_t ssizes[] = {6000, 4000, 5000};
        // Running sums of the sizes: 6000, then 6000 + 4000 = 10000.
        const int32_t sstarts[] = {0, 6000, 10000};
        // Query records: reads, two pieces that follow each other in chunk b (one diagonal runs on
        // across their boundary), a reverse read, a repeat, a record shorter than the longer seed,
        // an all-N record and unrelated sequence.
        std::vector<std::vector<uint8_t>> recs = {
            Mutated(Slice(a, 500, 300), 11, 20),
            Mutated(Slice(b, 1000, 700), 12, 40),
            Mutated(Slice(b, 1700, 900), 13, 40),
            ReverseComplement(Mutated(Slice(c, 2000, 400), 14, 30)),
            Slice(a, 3000, 13),
            std::vector<uint8_t>(200, 6),
            RandomCodes(500, 9),
            Mutated(Slice(a, 500, 300), 15, 60),
            Mutated(Slice(c, 4000, 1000), 16, 80),
        };
        std::vector<uint8_t> store;
        std::vector<int32_t> starts, sizes;
        for (const auto& r : recs) {
            // No separator is stored between records. Records 1 and 2 start at 300 and 1000 here
            // and come from subject positions 7000 and 7700, so both lie on difference 6700.
            starts.push_back(static_cast<int32_t>(store.size()));
            sizes.push_back(static_cast<int32_t>(r.size()));
            store.insert(store.end(), r.begin(), r.end());
        }
        const int32_t n = static_cast<int32_t>(recs.size());
        const int32_t threshold = 45;

        w.f->score_threshold = threshold;
        w.f->count_only = true;
        std::vector<record_results> joint(static_cast<std::size_t>(n));
        ScanRecords(store.data(), n, starts.data(), sizes.data(), subject.data(), 15000, 3, ssizes, sstarts, w.f,
                    joint.data());
        EXPECT_FALSE(w.f->diagnostic_held);
        Counters together;
        together.add(*w.f);

        Counters alone;
        int found = 0;
        for (int32_t r = 0; r < n; ++r) {
            World one;
            settings();
            one.f->score_threshold = threshold;
            // The text includes chunk1, so the lone scan must carry the record's index in the
            // joint scan.
            one.f->chunk1 = r;
            ScanTwoSequences(store.data() + starts[r], sizes[r], subject.data(), 15000, 3, ssizes, sstarts, one.f);
            alone.add(*one.f);
            const auto want = DescribeList(one.f->ma_head);
            found += static_cast<int>(want.size());
            EXPECT_EQ(DescribeList(joint[static_cast<std::size_t>(r)].head), want) << "record " << r;
            // These lists hang on the results, not on w.f, so World's destructor does not reach
            // them.
            free_MA_list(joint[static_cast<std::size_t>(r)].head);
        }
        // Without this, two scans that both found nothing would pass as equal.
        EXPECT_GT(found, 5);
        EXPECT_TRUE(together == alone);
    }
}

}  // namespace
