// kofa-gen: deterministic generator of multi-FASTA inputs for the examples, the tests and the
// benchmarks. The same arguments always give the same bytes (own PRNG, no library
// distributions).
//
//   kofa-gen pair [key=value ...]    a query and a subject file with planted similar regions
//   kofa-gen random [key=value ...]  one file of random sequence
//   kofa-gen self [key=value ...]    one single-record file holding an inverted repeat and a
//                                    tandem copy of one segment
//   kofa-gen reads [key=value ...]   reads sampled from a genome file (or from a generated
//                                    genome), with substitutions, on both strands
//
// Keys (defaults in brackets):
//   pair:   seed[1] qlen[30000] slen[30000] regions[6] minlen[400] maxlen[1500] minid[70]
//           maxid[90] indel[2] (per mille of positions) revcomp[2] (every n-th region reversed,
//           0 none) qrecords[1] srecords[1] query[query.fa] subject[subject.fa] truth[]
//           (optional file: one line per region: qstart qend sstart send strand identity,
//           0-based half-open, subject coordinates on the forward strand, whole-file offsets)
//   random: seed[1] len[10000] records[1] gc[50] out[random.fa] name[seq]
//   self:   seed[1] len[20000] seglen[800] gap[5000] id[90] out[self.fa]
//   reads:  seed[1] genome[] (FASTA to sample from; empty: a random genome is generated from
//           the seed first, of glen[1000000] letters in grecords[1] records, gc[50], written to
//           genome_out[] when given) n[1000] len[150] minlen[len] maxlen[len] (read lengths,
//           uniform in the range) sub[2] (substitutions, per cent, decimals allowed; two
//           transitions for one transversion) indel[0] (per mille of positions) revcomp[50]
//           (per cent of reads reverse-complemented) nowhere[0] (per cent of reads of random
//           sequence) out[reads.fa]. Names: "read<i> pos=<record>:<start>-<end> strand=<+|->"
//           (1-based inclusive, forward strand of the genome record) or "read<i> pos=none".
//           The first k reads are the same whatever n, so smaller sets are prefixes of larger ones.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, n).
    uint64_t below(uint64_t n) { return n ? next() % n : 0; }
    // Uniform in [lo, hi].
    int64_t range(int64_t lo, int64_t hi) { return lo + static_cast<int64_t>(below(static_cast<uint64_t>(hi - lo + 1))); }
    // True with probability num / den.
    bool chance(uint64_t num, uint64_t den) { return below(den) < num; }
};

const char kBases[] = "ACGT";

char random_base(Rng& r, int gc) {
    // gc percent of G and C.
    if (r.chance(static_cast<uint64_t>(gc), 100)) return r.chance(1, 2) ? 'C' : 'G';
    return r.chance(1, 2) ? 'A' : 'T';
}

std::string random_seq(Rng& r, int64_t n, int gc = 50) {
    std::string s;
    s.reserve(static_cast<std::size_t>(n));
    for (int64_t i = 0; i < n; ++i) s += random_base(r, gc);
    return s;
}

char complement(char c) {
    switch (c) {
        case 'A': return 'T';
        case 'C': return 'G';
        case 'G': return 'C';
        case 'T': return 'A';
        default: return 'N';
    }
}

std::string revcomp(const std::string& s) {
    std::string r(s.rbegin(), s.rend());
    for (char& c : r) c = complement(c);
    return r;
}

// A copy of s at the given identity (percent): substitutions (two transitions for one
// transversion) and, at indel per mille of the positions, single-letter insertions or deletions.
std::string mutate(Rng& r, const std::string& s, int identity, int indel_per_mille) {
    std::string out;
    out.reserve(s.size() + s.size() / 10);
    for (char c : s) {
        if (r.chance(static_cast<uint64_t>(indel_per_mille), 1000)) {
            if (r.chance(1, 2)) continue;  // deletion
            out += kBases[r.below(4)];     // insertion before the letter
        }
        if (r.chance(static_cast<uint64_t>(100 - identity), 100)) {
            const char* p = std::strchr(kBases, c);
            int v = p ? static_cast<int>(p - kBases) : 0;
            int w = r.chance(2, 3) ? (v ^ 2) : ((v + 1 + 2 * static_cast<int>(r.below(2))) & 3);
            out += kBases[w];
        } else {
            out += c;
        }
    }
    return out;
}

bool write_fasta(const std::string& path, const std::string& seq, int records, const std::string& name) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "kofa-gen: cannot create %s\n", path.c_str());
        return false;
    }
    const std::size_t n = seq.size();
    const std::size_t per = records > 0 ? (n + records - 1) / static_cast<std::size_t>(records) : n;
    int rec = 0;
    for (std::size_t start = 0; start < n || rec == 0; start += per) {
        std::fprintf(f, ">%s_%d\n", name.c_str(), ++rec);
        std::size_t end = std::min(n, start + per);
        for (std::size_t i = start; i < end; i += 60) {
            std::size_t len = std::min<std::size_t>(60, end - i);
            std::fwrite(seq.data() + i, 1, len, f);
            std::fputc('\n', f);
        }
        if (per == 0) break;
    }
    bool ok = std::fclose(f) == 0;
    if (!ok) std::fprintf(stderr, "kofa-gen: cannot write %s\n", path.c_str());
    return ok;
}

using Args = std::map<std::string, std::string>;

int64_t num(const Args& a, const char* key, int64_t def) {
    auto it = a.find(key);
    return it == a.end() ? def : std::strtoll(it->second.c_str(), nullptr, 10);
}

std::string str(const Args& a, const char* key, const char* def) {
    auto it = a.find(key);
    return it == a.end() ? def : it->second;
}

// Picks n non-overlapping intervals of the given lengths in [0, total), separated by at least
// margin letters; returns starts in increasing order, or empty when they do not fit.
std::vector<int64_t> place(Rng& r, int64_t total, const std::vector<int64_t>& lens, int64_t margin) {
    int64_t used = margin;
    for (int64_t l : lens) used += l + margin;
    if (used > total) return {};
    int64_t slack = total - used;
    // Distribute the slack at random among the n + 1 spaces.
    std::vector<int64_t> cuts;
    for (std::size_t i = 0; i < lens.size(); ++i) cuts.push_back(static_cast<int64_t>(r.below(static_cast<uint64_t>(slack) + 1)));
    std::sort(cuts.begin(), cuts.end());
    std::vector<int64_t> starts;
    int64_t pos = margin;
    int64_t prev_cut = 0;
    for (std::size_t i = 0; i < lens.size(); ++i) {
        pos += cuts[i] - prev_cut;
        prev_cut = cuts[i];
        starts.push_back(pos);
        pos += lens[i] + margin;
    }
    return starts;
}

int cmd_pair(const Args& a) {
    Rng r(static_cast<uint64_t>(num(a, "seed", 1)));
    const int64_t qlen = num(a, "qlen", 30000), slen = num(a, "slen", 30000);
    const int64_t nreg = num(a, "regions", 6);
    const int64_t minlen = num(a, "minlen", 400), maxlen = num(a, "maxlen", 1500);
    const int minid = static_cast<int>(num(a, "minid", 70)), maxid = static_cast<int>(num(a, "maxid", 90));
    const int indel = static_cast<int>(num(a, "indel", 2));
    const int64_t rc_every = num(a, "revcomp", 2);
    std::string q = random_seq(r, qlen);
    std::string s = random_seq(r, slen);
    std::vector<int64_t> lens;
    for (int64_t i = 0; i < nreg; ++i) lens.push_back(r.range(minlen, maxlen));
    std::vector<int64_t> qstarts = place(r, qlen, lens, 50);
    if (qstarts.empty() && nreg > 0) {
        std::fprintf(stderr, "kofa-gen: regions do not fit in the query\n");
        return 1;
    }
    // Mutated copies may be longer than the originals: leave room for them in the subject.
    std::vector<std::string> copies;
    std::vector<int> ids;
    std::vector<bool> reversed;
    std::vector<int64_t> clens;
    for (int64_t i = 0; i < nreg; ++i) {
        int id = static_cast<int>(r.range(minid, maxid));
        std::string c = mutate(r, q.substr(static_cast<std::size_t>(qstarts[i]), static_cast<std::size_t>(lens[i])), id, indel);
        bool rev = rc_every > 0 && (i % rc_every) == rc_every - 1;
        if (rev) c = revcomp(c);
        copies.push_back(c);
        ids.push_back(id);
        reversed.push_back(rev);
        clens.push_back(static_cast<int64_t>(c.size()));
    }
    // Subject order is shuffled so that planted regions do not all lie on one diagonal.
    std::vector<int64_t> order;
    for (int64_t i = 0; i < nreg; ++i) order.push_back(i);
    for (int64_t i = nreg - 1; i > 0; --i) std::swap(order[i], order[r.below(static_cast<uint64_t>(i + 1))]);
    std::vector<int64_t> olens;
    for (int64_t i : order) olens.push_back(clens[i]);
    std::vector<int64_t> sstarts_ordered = place(r, slen, olens, 50);
    if (sstarts_ordered.empty() && nreg > 0) {
        std::fprintf(stderr, "kofa-gen: regions do not fit in the subject\n");
        return 1;
    }
    std::vector<int64_t> sstarts(nreg);
    for (int64_t k = 0; k < nreg; ++k) {
        int64_t i = order[k];
        sstarts[i] = sstarts_ordered[k];
        s.replace(static_cast<std::size_t>(sstarts[i]), copies[i].size(), copies[i]);
    }
    if (!write_fasta(str(a, "query", "query.fa"), q, static_cast<int>(num(a, "qrecords", 1)), "query")) return 1;
    if (!write_fasta(str(a, "subject", "subject.fa"), s, static_cast<int>(num(a, "srecords", 1)), "subject")) return 1;
    std::string truth = str(a, "truth", "");
    if (!truth.empty()) {
        FILE* f = std::fopen(truth.c_str(), "wb");
        if (!f) return 1;
        for (int64_t i = 0; i < nreg; ++i)
            std::fprintf(f, "%lld\t%lld\t%lld\t%lld\t%c\t%d\n", static_cast<long long>(qstarts[i]),
                         static_cast<long long>(qstarts[i] + lens[i]), static_cast<long long>(sstarts[i]),
                         static_cast<long long>(sstarts[i] + clens[i]), reversed[i] ? '-' : '+', ids[i]);
        std::fclose(f);
    }
    return 0;
}

int cmd_random(const Args& a) {
    Rng r(static_cast<uint64_t>(num(a, "seed", 1)));
    std::string s = random_seq(r, num(a, "len", 10000), static_cast<int>(num(a, "gc", 50)));
    return write_fasta(str(a, "out", "random.fa"), s, static_cast<int>(num(a, "records", 1)), str(a, "name", "seq")) ? 0 : 1;
}

int cmd_self(const Args& a) {
    Rng r(static_cast<uint64_t>(num(a, "seed", 1)));
    const int64_t len = num(a, "len", 20000), seglen = num(a, "seglen", 800), gap = num(a, "gap", 5000);
    const int id = static_cast<int>(num(a, "id", 90));
    if (1000 + 3 * seglen + 2 * gap + 1000 > len) {
        std::fprintf(stderr, "kofa-gen: the segments do not fit\n");
        return 1;
    }
    std::string s = random_seq(r, len);
    const std::size_t a0 = 1000;
    std::string seg = s.substr(a0, static_cast<std::size_t>(seglen));
    std::string tandem = mutate(r, seg, id, 0);
    std::string inverted = revcomp(mutate(r, seg, id, 0));
    const std::size_t t0 = a0 + static_cast<std::size_t>(seglen + gap);
    const std::size_t i0 = t0 + static_cast<std::size_t>(seglen + gap);
    s.replace(t0, tandem.size(), tandem);
    s.replace(i0, inverted.size(), inverted);
    std::fprintf(stdout, "segment %zu %zu tandem %zu %zu inverted %zu %zu\n", a0, a0 + seg.size(), t0,
                 t0 + tandem.size(), i0, i0 + inverted.size());
    return write_fasta(str(a, "out", "self.fa"), s, 1, "self") ? 0 : 1;
}

struct Record {
    std::string name;
    std::string seq;
};

// Reads a multi-FASTA file: the name is the header up to the first blank, the sequence every
// other non-blank byte.
bool read_fasta(const std::string& path, std::vector<Record>& recs) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        std::fprintf(stderr, "kofa-gen: cannot open %s\n", path.c_str());
        return false;
    }
    bool at_line_start = true, in_header = false, in_name = false;
    for (int c; (c = std::fgetc(f)) != EOF;) {
        if (at_line_start && c == '>') {
            recs.push_back({});
            in_header = in_name = true;
        } else if (c == '\n') {
            in_header = in_name = false;
        } else if (in_header) {
            if (c == ' ' || c == '\t' || c == '\r') in_name = false;
            if (in_name) recs.back().name += static_cast<char>(c);
        } else if (c > ' ') {
            if (recs.empty()) recs.push_back({"seq", ""});
            recs.back().seq += static_cast<char>(c);
        }
        at_line_start = c == '\n';
    }
    std::fclose(f);
    return true;
}

// Substitutions at sub_ppm per million of the A, C, G, T letters (either case kept; two
// transitions for one transversion) and single-letter insertions or deletions at indel per mille.
std::string sprinkle(Rng& r, const std::string& s, uint64_t sub_ppm, int indel_per_mille) {
    std::string out;
    out.reserve(s.size() + s.size() / 10);
    for (char c : s) {
        if (indel_per_mille > 0 && r.chance(static_cast<uint64_t>(indel_per_mille), 1000)) {
            if (r.chance(1, 2)) continue;
            out += kBases[r.below(4)];
        }
        const bool lower = c >= 'a' && c <= 'z';
        const char u = lower ? static_cast<char>(c - 'a' + 'A') : c;
        const char* p = std::strchr(kBases, u);
        if (p && u && r.chance(sub_ppm, 1000000)) {
            int v = static_cast<int>(p - kBases);
            int w = r.chance(2, 3) ? (v ^ 2) : ((v + 1 + 2 * static_cast<int>(r.below(2))) & 3);
            out += lower ? static_cast<char>(kBases[w] - 'A' + 'a') : kBases[w];
        } else {
            out += c;
        }
    }
    return out;
}

char complement_keep_case(char c) {
    const bool lower = c >= 'a' && c <= 'z';
    char u = complement(lower ? static_cast<char>(c - 'a' + 'A') : c);
    return lower ? static_cast<char>(u - 'A' + 'a') : u;
}

int cmd_reads(const Args& a) {
    Rng r(static_cast<uint64_t>(num(a, "seed", 1)));
    std::vector<Record> genome;
    const std::string gpath = str(a, "genome", "");
    if (!gpath.empty()) {
        if (!read_fasta(gpath, genome)) return 1;
    } else {
        const int records = static_cast<int>(num(a, "grecords", 1));
        std::string g = random_seq(r, num(a, "glen", 1000000), static_cast<int>(num(a, "gc", 50)));
        const std::string gout = str(a, "genome_out", "");
        if (!gout.empty() && !write_fasta(gout, g, records, "genome")) return 1;
        // The same cut as write_fasta, so that positions name the records written.
        const std::size_t per = records > 0 ? (g.size() + records - 1) / static_cast<std::size_t>(records) : g.size();
        for (std::size_t start = 0; start < g.size(); start += per)
            genome.push_back({"genome_" + std::to_string(genome.size() + 1), g.substr(start, per)});
    }
    const int64_t n = num(a, "n", 1000), len = num(a, "len", 150);
    const int64_t minlen = num(a, "minlen", len), maxlen = num(a, "maxlen", len);
    const double sub = std::strtod(str(a, "sub", "2").c_str(), nullptr);
    const auto sub_ppm = static_cast<uint64_t>(std::llround(std::clamp(sub, 0.0, 100.0) * 10000.0));
    const int indel = static_cast<int>(num(a, "indel", 0));
    const auto rc_pct = static_cast<uint64_t>(num(a, "revcomp", 50));
    const auto nowhere_pct = static_cast<uint64_t>(num(a, "nowhere", 0));
    if (minlen < 1 || maxlen < minlen) {
        std::fprintf(stderr, "kofa-gen: need 1 <= minlen <= maxlen\n");
        return 1;
    }
    const std::string out = str(a, "out", "reads.fa");
    FILE* f = std::fopen(out.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "kofa-gen: cannot create %s\n", out.c_str());
        return 1;
    }
    for (int64_t i = 1; i <= n; ++i) {
        const int64_t l = r.range(minlen, maxlen);
        // Starts where a read of this length fits, over all records.
        uint64_t places = 0;
        for (const Record& rec : genome)
            if (static_cast<int64_t>(rec.seq.size()) >= l) places += rec.seq.size() - static_cast<uint64_t>(l) + 1;
        std::string seq, where;
        if (places == 0 || r.chance(nowhere_pct, 100)) {
            seq = random_seq(r, l);
            where = "none";
        } else {
            uint64_t k = r.below(places);
            std::size_t ri = 0;
            for (;; ++ri) {
                const auto sz = static_cast<int64_t>(genome[ri].seq.size());
                if (sz < l) continue;
                const uint64_t here = static_cast<uint64_t>(sz - l) + 1;
                if (k < here) break;
                k -= here;
            }
            seq = genome[ri].seq.substr(static_cast<std::size_t>(k), static_cast<std::size_t>(l));
            const bool rev = r.chance(rc_pct, 100);
            if (rev) {
                std::reverse(seq.begin(), seq.end());
                for (char& c : seq) c = complement_keep_case(c);
            }
            where = genome[ri].name + ":" + std::to_string(k + 1) + "-" + std::to_string(k + static_cast<uint64_t>(l)) +
                    (rev ? " strand=-" : " strand=+");
        }
        seq = sprinkle(r, seq, sub_ppm, indel);
        std::fprintf(f, ">read%lld pos=%s\n%s\n", static_cast<long long>(i), where.c_str(), seq.c_str());
    }
    if (std::fclose(f) != 0) {
        std::fprintf(stderr, "kofa-gen: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: kofa-gen {pair|random|self|reads} [key=value ...]\n");
        return 2;
    }
    Args a;
    for (int i = 2; i < argc; ++i) {
        const char* eq = std::strchr(argv[i], '=');
        if (!eq) {
            std::fprintf(stderr, "kofa-gen: expected key=value, got %s\n", argv[i]);
            return 2;
        }
        a[std::string(argv[i], static_cast<std::size_t>(eq - argv[i]))] = eq + 1;
    }
    std::string cmd = argv[1];
    if (cmd == "pair") return cmd_pair(a);
    if (cmd == "random") return cmd_random(a);
    if (cmd == "self") return cmd_self(a);
    if (cmd == "reads") return cmd_reads(a);
    std::fprintf(stderr, "kofa-gen: unknown command %s\n", cmd.c_str());
    return 2;
}
