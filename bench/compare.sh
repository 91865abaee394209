#!/usr/bin/env bash
# Byte-for-byte regression check of whole runs, for work on the search's speed: runs a fixed set
# of searches on generated inputs and keeps stdout and stderr (cpu-time and real-time lines, and
# the -j entry of the help text, removed). Record the outputs of a reference build once, then
# compare another build with them.
#
#   bench/compare.sh record REF_DIR  [BUILD]   (BUILD: build directory, absolute or relative to
#                                               the source tree, default build)
#   bench/compare.sh add    REF_DIR  [BUILD]   (record only the cases REF_DIR does not hold yet)
#   bench/compare.sh check  REF_DIR  [BUILD]   (exit 1 on any difference)
#   QUICK=1 ...                                (leave out the slowest runs)
#   CASES="name name ..." ...                  (only these cases)
#   DATA=dir ...                               (where the inputs are generated, kept between runs)
#   GEN=path/kofa-gen ...                      (the generator, default BUILD/kofa-gen; the reads
#                                               inputs need one with the reads mode)
#   KOFA_EXTRA="-j 8" ...                      (options put before every case's own, e.g. to
#                                               check other thread counts against one record)
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:?record, add or check}
case $mode in record | add | check) ;; *) echo "compare.sh: mode must be record, add or check" >&2; exit 2 ;; esac
ref=${2:?reference directory}
build=${3:-build}
[[ $build == /* ]] || build=$PWD/$build
data=${DATA:-/tmp/kofa-compare-data}
gen=${GEN:-$build/kofa-gen}
[[ $gen == /* ]] || gen=$PWD/$gen
mkdir -p "$data"
(
    cd "$data"
    g=$gen
    build_gen() { [ -s "$1" ] || { shift; "$g" "$@" >/dev/null; }; }
    build_gen q2.fa pair seed=3 qlen=2000000 slen=2000000 regions=84 minid=65 maxid=85 minlen=300 maxlen=2000 \
        query=q2.fa subject=s2.fa truth=t2.tsv
    build_gen q1.fa pair seed=3 qlen=1000000 slen=1000000 regions=44 minid=65 maxid=85 minlen=300 maxlen=2000 \
        query=q1.fa subject=s1.fa truth=t1.tsv
    build_gen q05.fa pair seed=5 qlen=500000 slen=500000 regions=24 minid=65 maxid=85 minlen=300 maxlen=2000 \
        query=q05.fa subject=s05.fa
    build_gen q015.fa pair seed=11 qlen=150000 slen=150000 regions=10 minid=65 maxid=90 minlen=300 maxlen=2000 \
        query=q015.fa subject=s015.fa
    build_gen qm.fa pair seed=9 qlen=300000 slen=400000 regions=20 minid=65 maxid=90 minlen=300 maxlen=3000 \
        qrecords=3 srecords=4 query=qm.fa subject=sm.fa
    build_gen self300.fa self seed=2 len=300000 seglen=3000 gap=20000 id=85 out=self300.fa
    build_gen multi7.fa random seed=4 len=400000 records=7 out=multi7.fa
    [ -s qsm.fa ] || cat qm.fa sm.fa >qsm.fa
    # Lower-case stretches for -l.
    [ -s q05l.fa ] || awk 'NR%7==3 || NR%7==4 {print tolower($0); next} {print}' q05.fa >q05l.fa
    [ -s s05l.fa ] || awk 'NR%5==2 {print tolower($0); next} {print}' s05.fa >s05l.fa
    # Many query records: a 64-record query against a 77-record subject, and a 16 x 20 pair
    # small enough for sweeps over the options.
    build_gen q64.fa pair seed=13 qlen=600000 slen=600000 regions=30 minid=65 maxid=90 minlen=300 maxlen=2000 \
        qrecords=64 srecords=77 query=q64.fa subject=s77.fa
    build_gen q16.fa pair seed=17 qlen=200000 slen=250000 regions=40 minid=65 maxid=92 minlen=200 maxlen=1500 \
        qrecords=16 srecords=20 query=q16.fa subject=s20.fa
    [ -s q16l.fa ] || awk 'NR%7==3 || NR%7==4 {print tolower($0); next} {print}' q16.fa >q16l.fa
    [ -s s20l.fa ] || awk 'NR%5==2 {print tolower($0); next} {print}' s20.fa >s20l.fa
    # Reads as the first file: 100-300 bp, 2% substitutions, both strands, some from nowhere.
    if [ ! -s reads300.fa ] || [ ! -s reads120.fa ]; then
        "$g" reads seed=21 glen=300000 grecords=3 genome_out=rg300.fa n=300 minlen=100 maxlen=300 sub=2 \
            revcomp=50 nowhere=10 out=reads300.fa &&
            "$g" reads seed=23 glen=200000 grecords=2 genome_out=rg200.fa n=120 minlen=100 maxlen=300 sub=2 \
                revcomp=50 nowhere=15 out=reads120.fa || {
            echo "compare.sh: $g cannot make reads; give GEN= a kofa-gen with the reads mode" >&2
            rm -f reads300.fa reads120.fa
            exit 1
        }
    fi
    # Reads of one length (their records are found by arithmetic), reads shorter than 64 letters,
    # and reads with lower-case ends and ambiguity codes (read with -l).
    if [ ! -s r150.fa ] || [ ! -s rshort.fa ]; then
        "$g" reads seed=31 glen=300000 grecords=3 genome_out=g3.fa n=400 minlen=150 maxlen=150 sub=2 \
            revcomp=50 nowhere=10 out=r150.fa >/dev/null &&
            "$g" reads seed=33 glen=200000 grecords=2 genome_out=g2.fa n=400 minlen=20 maxlen=70 sub=2 \
                revcomp=50 nowhere=10 out=rshort.fa >/dev/null || {
            echo "compare.sh: $g cannot make reads; give GEN= a kofa-gen with the reads mode" >&2
            rm -f r150.fa rshort.fa
            exit 1
        }
    fi
    [ -s reads300l.fa ] || awk '/^>/ { n++; print; next }
        n % 3 == 1 { k = length($0); print tolower(substr($0, 1, 20)) substr($0, 21, k - 40) tolower(substr($0, k - 19)); next }
        n % 3 == 2 { k = length($0); print substr($0, 1, 30) "R" substr($0, 32, k - 62) "Y" substr($0, k - 29); next }
        { print }' reads300.fa >reads300l.fa
    # Records shorter than the smallest seed span (12) end the run; records of 12 and 13 letters,
    # an all-N record, an N-rich record and an empty header do not.
    if [ ! -s qedge.fa ]; then
        awk '/^>/ { n++ } n >= 1 && n <= 4' q16.fa | awk '
            function rec(name, seq) { print ">" name; while (length(seq) > 0) { print substr(seq, 1, 60); seq = substr(seq, 61) } }
            /^>/ { n++
                   if (n == 3) { rec("span13", "ACGTTGCAAGCTA"); s = ""; while (length(s) < 700) s = s "N"; rec("allN", s); print ">empty" }
                   if (n == 4) { rec("span12", "GATTACAGATTA"); s = ""; for (i = 0; i < 5; i++) s = s "ACGTNNNNNNNNNNNNNNNNNNNNACGTACGGATCCA"; rec("mixedN", s) } }
            { print }' >qedge.fa
    fi
    [ -s qshort.fa ] || awk '/^>/ { n++; if (n == 2) { print ">tiny"; print "ACGTACGTAC" } } n <= 2' q16.fa >qshort.fa
    # Tandem copies and microsatellite stretches (periods 2 to 18), one record and three records.
    if [ ! -s selfm.fa ] || [ ! -s selfsat.fa ]; then
        for s in 31 32 33; do "$g" self seed=$s len=60000 seglen=1500 gap=3000 id=88 out=self$s.fa >/dev/null; done
        sat='BEGIN { split("AC AGT ACGTT ACGTTGCA AACCGGTTAC ACGTACGGTTCAGT ACGTTGCAAGCTAGGATC", u, " ") }
            /^>/ { print ">" name "_" (++r); next }
            NR % 101 == 50 || NR % 101 == 51 { k = int(NR / 101) % 7 + 1; s = ""; while (length(s) < 60) s = s u[k]; print substr(s, 1, 60); next }
            { print }'
        cat self31.fa self32.fa self33.fa | awk -v name=selfm "$sat" >selfm.fa
        awk -v name=sat "$sat" self31.fa >selfsat.fa
        rm -f self31.fa self32.fa self33.fa
    fi
)
# name|arguments (file names relative to the data directory)
cases=(
    "pair2_d1|-d 1 q2.fa s2.fa"
    "pair2_d3|-d 3 q2.fa s2.fa"
    "pair2_d5|-d 5 q2.fa s2.fa"
    "pair1_d0|-d 0 q1.fa s1.fa"
    "pair1_d2_r1|-d 2 -r 1 q1.fa s1.fa"
    "pair1_d4_r0|-d 4 -r 0 q1.fa s1.fa"
    "pair1_m10_i0|-d 3 -m 10 -i 0 q1.fa s1.fa"
    "pair1_O3|-d 3 -O 3 q1.fa s1.fa"
    "pair05_c1|-d 1 -c 1 q05.fa s05.fa"
    "pair05_lower|-d 1 -l q05l.fa s05l.fa"
    "pair05_nolower|-d 3 q05l.fa s05l.fa"
    "pair05_X10_e0|-d 3 -X 10 -e 0 q05.fa s05.fa"
    "pair015_pattern|-d 3 -p #@#-#@#-##,##-#@@# q015.fa s015.fa"
    "self300_d1|-d 1 self300.fa"
    "self300_T0|-d 3 -T 0 self300.fa"
    "self300_c1|-d 3 -c 1 self300.fa"
    "multi7_self|-d 3 multi7.fa"
    "qsm_self|-d 1 qsm.fa"
    "qsm_S2|-d 3 -S 2 qsm.fa"
    "qm_sm|-d 1 qm.fa sm.fa"
    "qm_sm_c1|-d 3 -c 1 qm.fa sm.fa"
    # Many query records against one subject.
    "reads300_d2|-d 2 reads300.fa rg300.fa"
    "reads300_d1|-d 1 reads300.fa rg300.fa"
    "reads120_r0|-d 2 -r 0 reads120.fa rg200.fa"
    "reads120_r1|-d 2 -r 1 reads120.fa rg200.fa"
    "reads120_r2|-d 2 -r 2 reads120.fa rg200.fa"
    "reads120_O5_c1|-d 3 -O 5 -c 1 reads120.fa rg200.fa"
    "reads120_O2_c2|-d 3 -O 2 -c 2 reads120.fa rg200.fa"
    "reads120_s0|-d 3 -s 0 reads120.fa rg200.fa"
    "reads120_s40|-d 3 -s 40 reads120.fa rg200.fa"
    "reads120_S5|-d 1 -S 5 reads120.fa rg200.fa"
    "r150_d2|-d 2 r150.fa g3.fa"
    "r150_O5_c1|-d 3 -O 5 -c 1 r150.fa g3.fa"
    "rshort_r1|-d 2 -r 1 rshort.fa g2.fa"
    "reads300_lower|-d 2 -l reads300l.fa rg300.fa"
    "reads300_nolower|-d 3 reads300l.fa rg300.fa"
    "reads120_p4_c1_X100|-d 3 -c 1 -X 100 -p ###-#@-##@##,###--#-#--#-###,#@#-##--#-#@##,##-#@--#-#-### reads120.fa rg200.fa"
    "q64_s77_d0|-d 0 q64.fa s77.fa"
    "q64_s77_d1|-d 1 q64.fa s77.fa"
    "q64_s77_d2|-d 2 q64.fa s77.fa"
    "q64_s77_d3|-d 3 q64.fa s77.fa"
    "q64_s77_d4|-d 4 q64.fa s77.fa"
    "q64_s77_d5|-d 5 q64.fa s77.fa"
    "q64_s77_s0|-d 3 -s 0 q64.fa s77.fa"
    "q64_s77_s80|-d 3 -s 80 q64.fa s77.fa"
    "q64_s77_O5|-d 3 -O 5 q64.fa s77.fa"
    "q64_s77_S64|-d 1 -S 64 q64.fa s77.fa"
    "q16_s20_d0|-d 0 q16.fa s20.fa"
    "q16_s20_d1|-d 1 q16.fa s20.fa"
    "q16_s20_d2|-d 2 q16.fa s20.fa"
    "q16_s20_d3|-d 3 q16.fa s20.fa"
    "q16_s20_d4|-d 4 q16.fa s20.fa"
    "q16_s20_d5|-d 5 q16.fa s20.fa"
    "q16_s20_r0|-d 1 -r 0 q16.fa s20.fa"
    "q16_s20_r1|-d 1 -r 1 q16.fa s20.fa"
    "q16_s20_S7|-d 1 -S 7 q16.fa s20.fa"
    "q16_s20_lower|-d 1 -l q16l.fa s20l.fa"
    "q16_s20_nolower|-d 5 q16l.fa s20l.fa"
    "q16_s20_O1_c1|-d 3 -O 1 -c 1 q16.fa s20.fa"
    "q16_s20_O2_c1|-d 3 -O 2 -c 1 q16.fa s20.fa"
    "q16_s20_O5_c1|-d 3 -O 5 -c 1 q16.fa s20.fa"
    "q16_s20_O2_c2|-d 3 -O 2 -c 2 q16.fa s20.fa"
    "q16_s20_O5_c2|-d 3 -O 5 -c 2 q16.fa s20.fa"
    "q16_s20_c1|-d 3 -c 1 q16.fa s20.fa"
    "q16_s20_X100|-d 3 -X 100 q16.fa s20.fa"
    "q16_s20_p4|-d 3 -p ###-#@-##@##,###--#-#--#-###,#@#-##--#-#@##,##-#@--#-#-### q16.fa s20.fa"
    "q16_s20_p4_c1|-d 3 -c 1 -p ###-#@-##@##,###--#-#--#-###,#@#-##--#-#@##,##-#@--#-#-### q16.fa s20.fa"
    # Sort codes: no grouping, grouping by first, second or both chunks, blocks sorted again.
    "q16_s20_s0|-d 3 -s 0 q16.fa s20.fa"
    "q16_s20_s4|-d 3 -s 4 q16.fa s20.fa"
    "q16_s20_s10|-d 3 -s 10 q16.fa s20.fa"
    "q16_s20_s15|-d 3 -s 15 q16.fa s20.fa"
    "q16_s20_s23|-d 3 -s 23 q16.fa s20.fa"
    "q16_s20_s36|-d 3 -s 36 q16.fa s20.fa"
    "q16_s20_s40|-d 3 -s 40 q16.fa s20.fa"
    "q16_s20_s47|-d 3 -s 47 q16.fa s20.fa"
    "q16_s20_s50|-d 3 -s 50 q16.fa s20.fa"
    "q16_s20_s58|-d 3 -s 58 q16.fa s20.fa"
    "q16_s20_s60|-d 3 -s 60 q16.fa s20.fa"
    "q16_s20_s66|-d 3 -s 66 q16.fa s20.fa"
    "q16_s20_s78|-d 3 -s 78 q16.fa s20.fa"
    "q16_s20_s80|-d 3 -s 80 q16.fa s20.fa"
    "q16_s20_s85|-d 3 -s 85 q16.fa s20.fa"
    "q16_s20_s88|-d 3 -s 88 q16.fa s20.fa"
    # Large costs: scores beyond 16 bits, beyond 32 bits in long alignments (given lambda and K,
    # which could not be computed for them), and a full 4x4 table.
    "q16_s20_costs500|-d 3 -C 500,-400,-300,-400 -G -1600,-400 q16.fa s20.fa"
    "q16_s20_costs500_X100|-d 1 -X 100 -C 500,-400,-300,-400 -G -1600,-400 q16.fa s20.fa"
    "q16_s20_costs1e5|-d 3 -C 100000,-80000,-60000,-80000 -G -100000,-100000 q16.fa s20.fa"
    "q16_s20_costs16|-d 2 -C 90000,-90000,-60000,-90000,-90000,90000,-90000,-60000,-60000,-90000,90000,-90000,-90000,-60000,-90000,90000 -G -100000,-40000 q16.fa s20.fa"
    "q16_s20_costs1e8|-d 3 -C 100000000,-80000000,-60000000,-80000000 -G -100000,-100000 -L 1e-7,0.1 q16.fa s20.fa"
    "q16_s20_costs1e9|-d 2 -C 1000000000,-800000000,-600000000,-800000000 -G -100000,-100000 -L 1e-8,0.1 q16.fa s20.fa"
    # Where the 16-bit kernels give way to the wide routines: pair scores of 127 and 128, a
    # gap extension of 512 and 513, and a low floor with -c 1, four seeds and -X 100.
    "q16_s20_costs127|-d 3 -C 127,-100,-90,-127 -G -127,-60 q16.fa s20.fa"
    "q16_s20_costs128|-d 3 -C 128,-100,-90,-128 -G -128,-60 q16.fa s20.fa"
    "q16_s20_ext512|-d 3 -G -600,-512 q16.fa s20.fa"
    "q16_s20_ext513|-d 3 -G -600,-513 q16.fa s20.fa"
    "pair05_p4_c1_X100|-d 3 -c 1 -X 100 -p ###-#@-##@##,###--#-#--#-###,#@#-##--#-#@##,##-#@--#-#-### q05.fa s05.fa"
    "q16_s20_X0|-d 3 -X 0 q16.fa s20.fa"
    # The one-hit test on its narrow lanes and past them: pair scores of 500 and 512, huge
    # scores, a full 4x4 table, no X-drop, lower-case letters, self comparisons and records
    # searched together.
    "q16_s20_costs500_c1|-d 3 -c 1 -C 500,-400,-300,-400 -G -1600,-400 q16.fa s20.fa"
    "q16_s20_costs512_c1|-d 3 -c 1 -C 512,-400,-300,-400 -G -1600,-400 q16.fa s20.fa"
    "q16_s20_costs1e9_c1|-d 2 -c 1 -C 1000000000,-800000000,-600000000,-800000000 -G -100000,-100000 -L 1e-8,0.1 q16.fa s20.fa"
    "q16_s20_full16_c1|-d 3 -c 1 -C 5,-4,-3,-4,-4,6,-4,-3,-3,-4,4,-4,-4,-3,-4,5 q16.fa s20.fa"
    "q16_s20_X0_c1|-d 3 -X 0 -c 1 q16.fa s20.fa"
    "q16_s20_lower_c1|-d 1 -l -c 1 q16l.fa s20l.fa"
    "q16_s20_nolower_c1|-d 3 -c 1 q16l.fa s20l.fa"
    "qsm_self_c1|-d 3 -c 1 qsm.fa"
    "multi7_self_c1|-d 3 -c 1 multi7.fa"
    "q64_s77_c1|-d 3 -c 1 q64.fa s77.fa"
    "pair1_c1|-d 3 -c 1 q1.fa s1.fa"
    # Short, empty and all-N records.
    "qedge_s20|-d 1 qedge.fa s20.fa"
    "s20_qedge|-d 3 s20.fa qedge.fa"
    "qedge_self|-d 3 qedge.fa"
    "qedge_S4|-d 3 -S 4 qedge.fa s20.fa"
    "qedge_S6|-d 3 -S 6 qedge.fa s20.fa"
    "qshort_s20|-d 3 qshort.fa s20.fa"
    # Self comparisons with tandem copies and microsatellites, one and three records.
    "selfm_d3|-d 3 selfm.fa"
    "selfm_T0|-d 3 -T 0 selfm.fa"
    "selfm_T5|-d 1 -T 5 selfm.fa"
    "selfsat_d3|-d 3 selfsat.fa"
    "selfsat_T0|-d 3 -T 0 selfsat.fa"
    "selfsat_T5|-d 3 -T 5 selfsat.fa"
)
quick_skip=" q16_s20_costs1e9_c1 pair2_d1 pair2_d5 pair015_pattern reads300_d1 reads120_p4_c1_X100 q64_s77_d0 q64_s77_d2 q64_s77_d4 q64_s77_s80 q64_s77_O5 "
bin="$build/kofa"
out=$ref
[ "$mode" = check ] && out=$(mktemp -d)
mkdir -p "$out"
status=0
for c in "${cases[@]}"; do
    name=${c%%|*}
    args=${c#*|}
    if [ -n "${QUICK:-}" ] && [[ $quick_skip == *" $name "* ]]; then continue; fi
    if [ -n "${CASES:-}" ] && [[ " $CASES " != *" $name "* ]]; then continue; fi
    if [ "$mode" = add ] && [ -e "$ref/$name.rc" ]; then continue; fi
    t0=$(date +%s.%N)
    set -f
    # shellcheck disable=SC2086
    (cd "$data" && "$bin" ${KOFA_EXTRA:-} $args >"$out/$name.out" 2>"$out/$name.err.raw") && rc=0 || rc=$?
    set +f
    echo "$rc" >"$out/$name.rc"
    # The help text's -j entry shows the thread count (the processors of the machine by default).
    grep -v -e 'cpu-time =' -e 'real-time spent' -e 'number of threads (Jobs)' -e 'the results do not depend on it' \
        "$out/$name.err.raw" >"$out/$name.err" || true
    rm -f "$out/$name.err.raw"
    secs=$(echo "$t0 $(date +%s.%N)" | awk '{ printf "%.2f s", $2 - $1 }')
    if [ "$mode" = check ]; then
        same=1
        for x in out err rc; do
            if ! cmp -s "$ref/$name.$x" "$out/$name.$x"; then
                echo "DIFFERENT: $name.$x"
                same=0
                status=1
            fi
        done
        [ $same -eq 0 ] || echo "same: $name ($secs)"
    else
        echo "recorded: $name (exit $rc, $secs)"
    fi
done
[ "$mode" = check ] && rm -rf "$out"
exit $status
