#!/usr/bin/env bash
# Byte-for-byte regression check of whole runs, for work on the search's speed: runs a fixed set
# of searches on generated inputs and keeps stdout and stderr (cpu-time and real-time lines
# removed). Record the outputs of a reference build once, then compare another build with them.
#
#   bench/compare.sh record REF_DIR  [BUILD]   (BUILD: build directory, default build)
#   bench/compare.sh check  REF_DIR  [BUILD]   (exit 1 on any difference)
#   QUICK=1 ...                                (leave out the slowest runs)
#   DATA=dir ...                               (where the inputs are generated, kept between runs)
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:?record or check}
ref=${2:?reference directory}
build=${3:-build}
data=${DATA:-/tmp/kofa-compare-data}
mkdir -p "$data"
(
    cd "$data"
    g="$OLDPWD/$build/kofa-gen"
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
)
quick_skip=" pair2_d1 pair2_d5 pair015_pattern "
bin="$PWD/$build/kofa"
out=$ref
[ "$mode" = record ] || out=$(mktemp -d)
mkdir -p "$out"
status=0
for c in "${cases[@]}"; do
    name=${c%%|*}
    args=${c#*|}
    if [ -n "${QUICK:-}" ] && [[ $quick_skip == *" $name "* ]]; then continue; fi
    set -f
    # shellcheck disable=SC2086
    (cd "$data" && "$bin" $args >"$out/$name.out" 2>"$out/$name.err.raw") && rc=0 || rc=$?
    set +f
    echo "$rc" >"$out/$name.rc"
    grep -v -e 'cpu-time =' -e 'real-time spent' "$out/$name.err.raw" >"$out/$name.err" || true
    rm -f "$out/$name.err.raw"
    if [ "$mode" = check ]; then
        same=1
        for x in out err rc; do
            if ! cmp -s "$ref/$name.$x" "$out/$name.$x"; then
                echo "DIFFERENT: $name.$x"
                same=0
                status=1
            fi
        done
        [ $same -eq 0 ] || echo "same: $name"
    else
        echo "recorded: $name (exit $rc)"
    fi
done
[ "$mode" = record ] || rm -rf "$out"
exit $status
