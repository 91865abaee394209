#!/usr/bin/env bash
# kofa at several thread counts on the three workloads of the thread issue: wall time, peak
# memory and the speed-up over -j 1, with the check that every run printed the bytes of -j 1
# (stdout; stderr without its timing lines). On the 5 Mb pair, single-threaded blastn runs
# beside it (when installed).
#
#   bench/threads.sh [case ...]   cases (default all): pair5m, pair64x77, reads10k
#   THREADS="1 2 4 8" ...         thread counts (the first is the reference; default 1 8)
#   BUILD=dir ...                 build directory of kofa and kofa-gen (default build)
#   DATA=dir ...                  inputs and outputs (default /tmp/kofa-threads-data)
#   TOOLS="kofa blastn" ...       blastn -task blastn -outfmt 6 on pair5m (one thread)
#
# The inputs are those of bench/yardsticks.sh (pair5m) and bench/one_pass.sh (the others).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
[[ $build == /* ]] || build=$PWD/$build
gen=$build/kofa-gen
data=${DATA:-/tmp/kofa-threads-data}
threads=${THREADS:-1 8}
tools=${TOOLS:-kofa blastn}
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(pair5m pair64x77 reads10k)
mkdir -p "$data/out"
if [[ " $tools " == *" blastn "* ]] && ! command -v blastn >/dev/null; then
    echo "threads.sh: blastn not installed (apt-get install ncbi-blast+), skipped" >&2
    tools=${tools//blastn/}
fi

inputs() {
    case $1 in
        pair5m)
            [ -s "$data/q5m.fa" ] || "$gen" pair seed=3 qlen=5000000 slen=5000000 regions=204 minid=65 maxid=85 \
                minlen=300 maxlen=2000 query="$data/q5m.fa" subject="$data/s5m.fa" truth="$data/t5m.tsv" >/dev/null
            Q=$data/q5m.fa S=$data/s5m.fa ;;
        pair64x77)
            [ -s "$data/q64x5m.fa" ] || "$gen" pair seed=3 qlen=5000000 slen=5000000 regions=204 minid=65 maxid=85 \
                minlen=300 maxlen=2000 qrecords=64 srecords=77 query="$data/q64x5m.fa" subject="$data/s77x5m.fa" \
                truth="$data/t64x77.tsv" >/dev/null
            Q=$data/q64x5m.fa S=$data/s77x5m.fa ;;
        reads10k)
            [ -s "$data/reads10k.fa" ] || "$gen" reads seed=5 glen=5000000 grecords=1 genome_out="$data/genome5m.fa" \
                n=10000 len=150 sub=2 revcomp=50 out="$data/reads10k.fa" >/dev/null
            Q=$data/reads10k.fa S=$data/genome5m.fa ;;
        *) echo "threads.sh: unknown case $1" >&2; exit 2 ;;
    esac
}

echo "processors: $(nproc) (nproc), load before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-10s %-9s %9s %11s %8s %8s  %s\n' case run wall_s peak_kB speedup mem_x same_bytes
for c in "${cases[@]}"; do
    inputs "$c"
    ref_wall="" ref_mem="" ref=""
    for j in $threads; do
        o=$data/out/$c.j$j
        /usr/bin/time -f "%e %M" -o "$o.time" "$build/kofa" -j "$j" -d 3 "$Q" "$S" >"$o.out" 2>"$o.err"
        grep -v -e 'cpu-time =' -e 'real-time spent' "$o.err" >"$o.errm" || true
        read -r W M <"$o.time"
        same=reference
        if [ -z "$ref" ]; then
            ref=$o ref_wall=$W ref_mem=$M
        else
            cmp -s "$ref.out" "$o.out" && cmp -s "$ref.errm" "$o.errm" && same=yes || same=NO
        fi
        awk -v c="$c" -v j="-j $j" -v w="$W" -v m="$M" -v rw="$ref_wall" -v rm="$ref_mem" -v s="$same" \
            'BEGIN { printf "%-10s %-9s %9s %11s %8.2f %8.2f  %s\n", c, j, w, m, rw / w, m / rm, s }'
    done
    if [ "$c" = pair5m ] && [[ " $tools " == *" blastn "* ]]; then
        /usr/bin/time -f "%e %M" -o "$data/out/blastn.time" blastn -task blastn -query "$Q" -subject "$S" -outfmt 6 \
            >"$data/out/blastn.txt" 2>"$data/out/blastn.err"
        read -r W M <"$data/out/blastn.time"
        printf '%-10s %-9s %9s %11s\n' "$c" blastn "$W" "$M"
    fi
done
