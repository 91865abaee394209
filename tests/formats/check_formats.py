#!/usr/bin/env python3
"""Reads kofa's interchange formats back with other tools and checks every record against the PSL
lines (-d 5) of the same run: strand, coordinates, counts and blocks.

    check_formats.py MODE KOFA SOURCE_DIR

MODE: biopython (BLAST tabular, PSL and MAF with Biopython), bedtools (BED12), samtools (SAM),
paf (PAF, by walking its CIGAR along both sequences), blastn (kofa's BLAST tabular against
blastn's on the same pair). Exit status 77 when the tool a mode needs is missing.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
COMPLEMENT = str.maketrans("ACGTRYNUKWSMVHDBacgtrynukwsmvhdb", "TGCAYRNAMWSKBDHVtgcayrnamwskbdhv")
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        if len(failures) <= 30:
            print("FAIL:", what)


def revcomp(s):
    return s.translate(COMPLEMENT)[::-1]


def read_fasta(path):
    """(id, name, letters) per record: id the first word, name the header with blanks as '_'."""
    records = []
    for line in open(path):
        line = line.rstrip("\n")
        if line.startswith(">"):
            header = line[1:]
            words = header.split()
            records.append([words[0] if words else "", header.replace(" ", "_").replace("\t", "_"), []])
        elif records:
            records[-1][2].append(line.strip())
    return [(i, n, "".join(s)) for i, n, s in records]


def run_kofa(kofa, display, files, extra=()):
    out = subprocess.run([kofa, "-d", str(display), *extra, *files], capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit("kofa -d %s failed: %s" % (display, out.stderr[-2000:]))
    return out.stdout


class Psl:
    """One PSL line with the letters it covers."""

    def __init__(self, line, query, subject):
        f = line.rstrip("\n").split("\t")
        (self.matches, self.mismatches, self.rep, self.ncount, self.qnuminsert, self.qbaseinsert,
         self.tnuminsert, self.tbaseinsert) = map(int, f[0:8])
        self.strand = f[8]
        self.qname, self.qsize, self.qstart, self.qend = f[9], int(f[10]), int(f[11]), int(f[12])
        self.tname, self.tsize, self.tstart, self.tend = f[13], int(f[14]), int(f[15]), int(f[16])
        self.blockcount = int(f[17])
        lists = [[int(x) for x in f[k].split(",") if x] for k in (18, 19, 20)]
        self.sizes, self.qstarts, self.tstarts = lists
        self.qid, _, qletters = next(r for r in query if r[1] == self.qname)
        self.tid, _, self.tletters = next(r for r in subject if r[1] == self.tname)
        # Query letters on the strand of the alignment; PSL's minus-strand qStarts count on it.
        self.qletters = revcomp(qletters) if self.strand == "-" else qletters
        self.columns = sum(self.sizes) + self.qbaseinsert + self.tbaseinsert

    def pairs(self):
        for size, q, t in zip(self.sizes, self.qstarts, self.tstarts):
            for k in range(size):
                yield self.qletters[q + k], self.tletters[t + k]

    def forward_blocks(self):
        """The blocks as (start, size) on the query's forward strand, increasing."""
        if self.strand == "+":
            return list(zip(self.qstarts, self.sizes))
        return sorted((self.qsize - (q + s), s) for q, s in zip(self.qstarts, self.sizes))


def fold(c):
    c = c.upper()
    return "T" if c == "U" else c


def identical(a, b):
    return fold(a) == fold(b)


def edit_match(a, b):
    # As samtools calmd compares letters: the same letter, case aside, other than N and U.
    return a.upper() == b.upper() and a.upper() not in "NU"


def psl_records(kofa, files, query, subject):
    text = run_kofa(kofa, 5, files)
    recs = [Psl(l, query, subject) for l in text.splitlines() if l and not l.startswith("track")]
    check(len(recs) >= 5, "at least five records on %s (got %d)" % (files, len(recs)))
    for i, p in enumerate(recs):
        # The PSL counts themselves, from the letters of the blocks.
        n = [0, 0, 0, 0]
        for a, b in p.pairs():
            if a in "Nn":
                n[3] += 1
            elif identical(a, b):
                n[2 if a.islower() else 0] += 1
            else:
                n[1] += 1
        check(n == [p.matches, p.mismatches, p.rep, p.ncount],
              "PSL %d counts %s, from the letters %s" % (i, [p.matches, p.mismatches, p.rep, p.ncount], n))
        check(sum(p.sizes) == p.matches + p.mismatches + p.rep + p.ncount, "PSL %d counts add up" % i)
        check(p.qend - p.qstart == sum(p.sizes) + p.qbaseinsert, "PSL %d query span" % i)
        check(p.tend - p.tstart == sum(p.sizes) + p.tbaseinsert, "PSL %d subject span" % i)
    return recs


def cigar_ops(cigar):
    return [(int(n), op) for n, op in re.findall(r"(\d+)([MIDNSHP=X])", cigar)]


def blocks_of_ops(ops, q, t):
    """(qstart, tstart, size) of the M runs of a CIGAR started at q, t."""
    out = []
    for n, op in ops:
        if op == "M":
            out.append((q, t, n))
            q, t = q + n, t + n
        elif op == "I":
            q += n
        elif op == "D":
            t += n
    return out, q, t


def psl_blocks(p):
    return list(zip(p.qstarts, p.tstarts, p.sizes))


# ---------------------------------------------------------------------------------------------


def mode_biopython(kofa, pairs, tmp):
    try:
        from Bio import AlignIO, SearchIO
    except ImportError:
        print("SKIPPED: Biopython is not installed")
        return SKIP
    import warnings

    warnings.simplefilter("ignore")
    for files, query, subject in pairs:
        recs = psl_records(kofa, files, query, subject)
        # PSL.
        # Biopython reads a track line only at the top of a file; kofa opens one per query record.
        path = os.path.join(tmp, "r.psl")
        open(path, "w").write("".join(l for l in run_kofa(kofa, 5, files).splitlines(True)
                                      if not l.startswith("track ")))
        hsps = [h for qr in SearchIO.parse(path, "blat-psl") for hit in qr for h in hit]
        check(len(hsps) == len(recs), "Biopython reads every PSL line")
        got = sorted((h.query_id, h.hit_id, h.query_start, h.query_end, h.hit_start, h.hit_end, len(h)) for h in hsps)
        want = sorted((p.qname, p.tname, p.qstart, p.qend, p.tstart, p.tend, p.blockcount) for p in recs)
        check(got == want, "PSL lines as Biopython reads them")
        # BLAST tabular.
        path = os.path.join(tmp, "r.tsv")
        text = run_kofa(kofa, 6, files)
        open(path, "w").write(text)
        check(not text.startswith("#"), "BLAST tabular has no header line")
        hsps = [h for qr in SearchIO.parse(path, "blast-tab") for hit in qr for h in hit]
        check(len(hsps) == len(recs), "Biopython reads every BLAST tabular line (%d of %d)" % (len(hsps), len(recs)))
        got = sorted((h.query_id, h.hit_id, h.query_start, h.query_end, h.hit_start, h.hit_end, h.hit_strand,
                      h.aln_span, h.mismatch_num, h.gapopen_num, round(h.ident_pct * h.aln_span / 100.0))
                     for h in hsps)
        want = []
        for p in recs:
            ident = sum(1 for a, b in p.pairs() if identical(a, b))
            want.append((p.qid, p.tid, p.qstart, p.qend, p.tstart, p.tend, -1 if p.strand == "-" else 1, p.columns,
                         sum(p.sizes) - ident, p.qnuminsert + p.tnuminsert, ident))
        check(got == sorted(want), "BLAST tabular against the PSL blocks and the letters")
        for line, p in zip(text.splitlines(), recs):
            f = line.split("\t")
            check(len(f) == 12, "twelve BLAST columns")
            qs, qe, ss, se = map(int, f[6:10])
            check(qs < qe and (ss > se) == (p.strand == "-"), "BLAST direction conventions: " + line)
        # MAF.
        path = os.path.join(tmp, "r.maf")
        text = run_kofa(kofa, 9, files)
        open(path, "w").write(text)
        check(text.startswith("##maf version=1\n"), "MAF header line")
        alignments = list(AlignIO.parse(path, "maf"))
        check(len(alignments) == len(recs), "Biopython reads every MAF block")
        for i, (a, p) in enumerate(zip(alignments, recs)):
            s, q = a[0], a[1]
            sa, qa = s.annotations, q.annotations
            check((s.id, sa["start"], sa["size"], sa["strand"], sa["srcSize"]) ==
                  (p.tid, p.tstart, p.tend - p.tstart, 1, p.tsize), "MAF %d subject line" % i)
            qstart = p.qsize - p.qend if p.strand == "-" else p.qstart
            check((q.id, qa["start"], qa["size"], qa["strand"], qa["srcSize"]) ==
                  (p.qid, qstart, p.qend - p.qstart, -1 if p.strand == "-" else 1, p.qsize), "MAF %d query line" % i)
            st, qt = str(s.seq), str(q.seq)
            check(st.replace("-", "") == p.tletters[p.tstart:p.tend], "MAF %d subject letters" % i)
            first = p.qstart if p.strand == "+" else p.qsize - p.qend
            check(qt.replace("-", "") == p.qletters[first:first + p.qend - p.qstart], "MAF %d query letters" % i)
            # The columns with two letters make the PSL blocks.
            blocks, qpos, tpos, run = [], first, p.tstart, None
            for x, y in zip(qt, st):
                if x != "-" and y != "-":
                    if run is None:
                        run = [qpos, tpos, 0]
                        blocks.append(run)
                    run[2] += 1
                else:
                    run = None
                qpos += x != "-"
                tpos += y != "-"
            check([tuple(b) for b in blocks] == psl_blocks(p), "MAF %d blocks" % i)
    return 0


def mode_paf(kofa, pairs, tmp):
    for files, query, subject in pairs:
        recs = psl_records(kofa, files, query, subject)
        lines = run_kofa(kofa, 8, files).splitlines()
        check(len(lines) == len(recs), "one PAF line per record")
        for i, (line, p) in enumerate(zip(lines, recs)):
            f = line.split("\t")
            check(len(f) >= 12, "PAF %d has twelve columns" % i)
            tags = dict((t[:2], t[5:]) for t in f[12:])
            check(set(tags) >= {"NM", "AS", "cg", "ZE", "ZB"}, "PAF %d tags" % i)
            check(f[:9] == [p.qid, str(p.qsize), str(p.qstart), str(p.qend), p.strand, p.tid, str(p.tsize),
                            str(p.tstart), str(p.tend)], "PAF %d columns 1-9: %s" % (i, f[:9]))
            check(f[11] == "255", "PAF %d mapping quality" % i)
            # The CIGAR along the target's forward strand, that is along the query's strand letters.
            ops = cigar_ops(tags["cg"])
            check(all(op in "MID" for _, op in ops), "PAF %d CIGAR of M, I and D" % i)
            q0 = p.qstart if p.strand == "+" else p.qsize - p.qend
            blocks, q1, t1 = blocks_of_ops(ops, q0, p.tstart)
            check(q1 - q0 == p.qend - p.qstart and t1 == p.tend, "PAF %d CIGAR spans the coordinates" % i)
            check(blocks == psl_blocks(p), "PAF %d CIGAR blocks against the PSL blocks" % i)
            matches = sum(1 for q, t, n in blocks for k in range(n)
                          if edit_match(p.qletters[q + k], p.tletters[t + k]))
            columns = sum(n for n, _ in ops)
            indels = sum(n for n, op in ops if op != "M")
            mism = sum(n for _, _, n in blocks) - matches
            check((int(f[9]), int(f[10]), int(tags["NM"])) == (matches, columns, mism + indels),
                  "PAF %d matches, columns and NM" % i)
            check(columns == p.columns, "PAF %d alignment columns against PSL" % i)
    return 0


def mode_bedtools(kofa, pairs, tmp):
    if shutil.which("bedtools") is None:
        print("SKIPPED: bedtools is not installed")
        return SKIP

    def bedtools(*args):
        out = subprocess.run(["bedtools", *args], capture_output=True, text=True)
        # Any message but the note that getfasta builds the FASTA index is a complaint.
        said = [l for l in out.stderr.splitlines() if l.strip() and not re.match(r"index file .* not found, generating", l)]
        check(out.returncode == 0 and not said, "bedtools %s: %s" % (args[0], out.stderr[:500]))
        return out.stdout

    for n, (files, query, subject) in enumerate(pairs):
        recs = psl_records(kofa, files, query, subject)
        bed = os.path.join(tmp, "r%d.bed" % n)
        text = run_kofa(kofa, 7, files)
        open(bed, "w").write(text)
        lines = text.splitlines()
        check(len(lines) == len(recs), "one BED line per record")
        for i, (line, p) in enumerate(zip(lines, recs)):
            f = line.split("\t")
            check(len(f) == 12, "BED %d has twelve columns" % i)
            fb = p.forward_blocks()
            sizes = ",".join(str(s) for _, s in fb)
            starts = ",".join(str(s - p.qstart) for s, _ in fb)
            check(f[0:4] == [p.qid, str(p.qstart), str(p.qend), "%s:%d-%d" % (p.tid, p.tstart + 1, p.tend)],
                  "BED %d chrom, start, end, name: %s" % (i, f[:4]))
            check(0 <= int(f[4]) <= 1000 and f[5] == p.strand and f[6:9] == [f[1], f[2], "0"], "BED %d columns 5-9" % i)
            check(f[9:12] == [str(p.blockcount), sizes, starts], "BED %d blocks against the PSL blocks" % i)
        # The files the tools need, with their indexes, in the scratch directory.
        fasta = os.path.join(tmp, "q%d.fa" % n)
        shutil.copyfile(files[0], fasta)
        sorted_bed = bed + ".sorted"
        open(sorted_bed, "w").write(bedtools("sort", "-i", bed))
        check(sorted(open(sorted_bed).read().splitlines()) == sorted(lines), "bedtools sort keeps every line")
        # Merged intervals per strand cover exactly the union of the lines' intervals.
        merged = [l.split("\t") for l in bedtools("merge", "-s", "-c", "6", "-o", "distinct", "-i", sorted_bed).splitlines()]
        covered = {(p.qid, p.strand, x) for p in recs for x in range(p.qstart, p.qend)}
        check({(f[0], f[3], x) for f in merged for x in range(int(f[1]), int(f[2]))} == covered,
              "bedtools merge -s covers the records' intervals")
        six = [l.split("\t") for l in bedtools("bed12tobed6", "-i", bed).splitlines()]
        want = [(p.qid, s, s + size, p.strand) for p in recs for s, size in p.forward_blocks()]
        check(sorted((f[0], int(f[1]), int(f[2]), f[5]) for f in six) == sorted(want), "bed12tobed6 gives the blocks")
        got = bedtools("getfasta", "-split", "-s", "-tab", "-fi", fasta, "-bed", bed).splitlines()
        check(len(got) == len(recs), "bedtools getfasta -split -s: one sequence per line")
        for i, (g, p) in enumerate(zip(got, recs)):
            letters = "".join(p.qletters[q:q + s] for q, _, s in psl_blocks(p))
            check(g.split("\t")[1].upper() == letters.upper(), "getfasta %d: the aligned query letters" % i)
    return 0


def mode_samtools(kofa, pairs, tmp):
    if shutil.which("samtools") is None:
        print("SKIPPED: samtools is not installed")
        return SKIP

    def samtools(*args, text=True):
        out = subprocess.run(["samtools", *args], capture_output=True, text=text)
        check(out.returncode == 0, "samtools %s: %s" % (args[0], out.stderr[:500]))
        return out

    for n, (files, query, subject) in enumerate(pairs):
        recs = psl_records(kofa, files, query, subject)
        sam = os.path.join(tmp, "r%d.sam" % n)
        text = run_kofa(kofa, 10, files)
        open(sam, "w").write(text)
        head = [l for l in text.splitlines() if l.startswith("@")]
        body = [l.split("\t") for l in text.splitlines() if not l.startswith("@")]
        check(head[0] == "@HD\tVN:1.6", "@HD line")
        check(head[1:1 + len(subject)] == ["@SQ\tSN:%s\tLN:%d" % (i, len(s)) for i, _, s in subject], "@SQ lines")
        check(head[-1].startswith("@PG\tID:kofa\tPN:kofa\tVN:") and "\tCL:kofa -d 10 " in head[-1], "@PG line")
        check(len(body) == len(recs), "one SAM line per record")
        best = {}
        for i, p in enumerate(recs):
            if p.qid not in best or score_of(body[i]) > score_of(body[best[p.qid]]):
                best[p.qid] = i
        for i, (f, p) in enumerate(zip(body, recs)):
            flag = (16 if p.strand == "-" else 0) | (0 if best[p.qid] == i else 256)
            check(f[0:5] == [p.qid, str(flag), p.tid, str(p.tstart + 1), "255"], "SAM %d columns 1-5: %s" % (i, f[:5]))
            check(f[6:9] == ["*", "0", "0"] and f[10] == "*", "SAM %d mate and quality columns" % i)
            ops = cigar_ops(f[5])
            lead = p.qstart if p.strand == "+" else p.qsize - p.qend
            trail = p.qsize - p.qend if p.strand == "+" else p.qstart
            check(ops[0] == (lead, "H") if lead else ops[0][1] != "H", "SAM %d leading hard clip" % i)
            check(ops[-1] == (trail, "H") if trail else ops[-1][1] != "H", "SAM %d trailing hard clip" % i)
            inner = [o for o in ops if o[1] != "H"]
            blocks, q1, t1 = blocks_of_ops(inner, lead, p.tstart)
            check(blocks == psl_blocks(p) and t1 == p.tend and q1 == p.qsize - trail, "SAM %d CIGAR blocks" % i)
            check(f[9] == p.qletters[lead:p.qsize - trail].upper(), "SAM %d SEQ along the subject" % i)
            tags = dict((t[:2], t[5:]) for t in f[11:])
            check(set(tags) >= {"AS", "NM", "ZE", "ZB"}, "SAM %d tags" % i)
        bam = os.path.join(tmp, "r%d.bam" % n)
        samtools("view", "-b", "-o", bam, sam)
        back = samtools("view", bam).stdout.splitlines()
        check(len(back) == len(recs), "samtools view reads every record")
        sorted_bam = os.path.join(tmp, "r%d.sorted.bam" % n)
        samtools("sort", "-o", sorted_bam, bam)
        samtools("index", sorted_bam)
        flagstat = samtools("flagstat", sorted_bam).stdout
        secondary = sum(1 for f in body if int(f[1]) & 256)
        check(re.search(r"^%d \+ 0 in total" % len(recs), flagstat, re.M) is not None, "flagstat total")
        check(re.search(r"^%d \+ 0 secondary" % secondary, flagstat, re.M) is not None, "flagstat secondary")
        check(re.search(r"^%d \+ 0 primary$" % len(best), flagstat, re.M) is not None, "flagstat primary")
        # The index answers a region query on every subject record that has records.
        for tid in {p.tid for p in recs}:
            count = int(samtools("view", "-c", sorted_bam, tid).stdout.strip() or 0)
            check(count == sum(1 for p in recs if p.tid == tid), "indexed region query on " + tid)
        reference = os.path.join(tmp, "s%d.fa" % n)
        shutil.copyfile(files[1], reference)
        calmd = samtools("calmd", sam, reference)
        check("different NM" not in calmd.stderr, "samtools calmd finds every NM consistent: " + calmd.stderr[:500])
        check(len([l for l in calmd.stdout.splitlines() if not l.startswith("@")]) == len(recs), "calmd records")
    return 0


def score_of(fields):
    return int(next(t for t in fields[11:] if t.startswith("AS:i:"))[5:])


def mode_blastn(kofa, pairs, tmp, source):
    if shutil.which("blastn") is None:
        print("SKIPPED: blastn is not installed")
        return SKIP
    q = os.path.join(source, "examples", "query.fa")
    s = os.path.join(source, "examples", "subject.fa")
    ours = [l.split("\t") for l in run_kofa(kofa, 6, [q, s]).splitlines()]
    out = subprocess.run(["blastn", "-task", "blastn", "-query", q, "-subject", s, "-outfmt", "6", "-evalue", "10"],
                         capture_output=True, text=True, cwd=tmp)
    check(out.returncode == 0, "blastn runs: " + out.stderr[:300])
    theirs = [l.split("\t") for l in out.stdout.splitlines()]
    check(len(ours) >= 5 and len(theirs) >= 3, "both find alignments")
    # Every column in the same style: text shapes of the numbers and their ranges.
    styles = [r"\S+", r"\S+", r"\d+\.\d{3}", r"\d+", r"\d+", r"\d+", r"\d+", r"\d+", r"\d+", r"\d+", None, None]

    def evalue_ok(text):
        v = float(text)
        for pattern, lo, hi in ((r"0\.0", 0, 1e-180), (r"\d\.\d\de-\d+", 1e-180, 0.0009),
                                (r"\d\.\d{3}", 0.0009, 0.1), (r"\d\.\d\d", 0.1, 1.0), (r"\d\.\d", 1.0, 10.0),
                                (r"\d+", 10.0, 1e300)):
            if re.fullmatch(pattern, text):
                return lo <= v <= hi * 1.0001 or text == "0.0"
        return False

    def bits_ok(text):
        if re.fullmatch(r"\d+\.\d", text):
            return float(text) <= 99.95
        if re.fullmatch(r"\d+", text):
            return 99 <= int(text) <= 99999
        return re.fullmatch(r"\d\.\d{3}e\+\d+", text) is not None

    for who, rows in (("kofa", ours), ("blastn", theirs)):
        for f in rows:
            check(len(f) == 12, "%s: twelve columns" % who)
            for text, style in zip(f, styles):
                check(style is None or re.fullmatch(style, text), "%s: column style of %s in %s" % (who, text, f))
            check(evalue_ok(f[10]), "%s: E-value style %s" % (who, f[10]))
            check(bits_ok(f[11]), "%s: bit score style %s" % (who, f[11]))
            qs, qe, ss, se = map(int, f[6:10])
            check(qs < qe and ss != se, "%s: query start below its end" % who)
    # The strong alignments both find point the same way on both sequences.
    shared = 0
    for f in ours:
        if float(f[11].replace("e+", "e")) < 100:
            continue
        qs, qe, ss, se = map(int, f[6:10])
        for g in theirs:
            gqs, gqe, gss, gse = map(int, g[6:10])
            if gqs <= qe and qs <= gqe and min(gss, gse) <= max(ss, se) and min(ss, se) <= max(gss, gse):
                check((ss > se) == (gss > gse), "same subject direction: %s / %s" % (f, g))
                shared += 1
                break
    check(shared >= 3, "at least three strong alignments found by both (%d)" % shared)
    return 0


def main():
    mode, kofa, source = sys.argv[1], os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
    data = os.path.join(source, "tests", "data")
    pair_files = [[os.path.join(data, "formats_query.fa"), os.path.join(data, "formats_subject.fa")],
                  [os.path.join(source, "examples", "query.fa"), os.path.join(source, "examples", "subject.fa")]]
    pairs = [(f, read_fasta(f[0]), read_fasta(f[1])) for f in pair_files]
    with tempfile.TemporaryDirectory() as tmp:
        if mode == "blastn":
            status = mode_blastn(kofa, pairs, tmp, source)
        else:
            status = {"biopython": mode_biopython, "paf": mode_paf, "bedtools": mode_bedtools,
                      "samtools": mode_samtools}[mode](kofa, pairs, tmp)
    if status == SKIP:
        return SKIP
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("ok: %s" % mode)
    return 0


if __name__ == "__main__":
    sys.exit(main())
