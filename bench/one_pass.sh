#!/usr/bin/env bash
# Many query records against one subject: wall time and peak memory of kofa next to blastn, on
# generated inputs (kept in a data directory between runs).
#
#   bench/one_pass.sh [case ...]     cases (default: all of them, in this order):
#     reads10k   10,000 reads of 150 bp (2% substitutions, both strands) against a 5 Mb genome
#     reads1k    the first 1,000 of those reads against the same genome
#     pair64x77  a 64-record 5 Mb query against a 77-record 5 Mb subject (204 planted regions)
#   BUILD=dir ...             build directory of kofa and kofa-gen (default build)
#   TOOLS="kofa blastn" ...   the tools to run (a missing blastn is skipped)
#   KOFA_OPTS="-d 3" ...      kofa's options (default -j 1 -d 3: one core, like blastn)
#   DATA=dir ...              inputs and the last outputs (default /tmp/kofa-onepass-data)
#   GEN=path/kofa-gen ...     the generator (default BUILD/kofa-gen; the reads need its reads mode)
#
# blastn runs as `blastn -task blastn -query Q -subject S -outfmt 6`, one thread. The table gives
# wall seconds, peak resident kB, result lines, query records with at least one result (when the
# output names them: blastn, kofa with -d 2) and, per case, kofa / blastn.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
[[ $build == /* ]] || build=$PWD/$build
gen=${GEN:-$build/kofa-gen}
tools=${TOOLS:-kofa blastn}
kofa_opts=${KOFA_OPTS:--j 1 -d 3}
data=${DATA:-/tmp/kofa-onepass-data}
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(reads10k reads1k pair64x77)
for c in "${cases[@]}"; do
    case $c in reads10k | reads1k | pair64x77) ;; *) echo "one_pass.sh: unknown case $c" >&2; exit 2 ;; esac
done
mkdir -p "$data/out"
if [[ " $tools " == *" blastn "* ]] && ! command -v blastn >/dev/null; then
    echo "one_pass.sh: blastn not installed (apt-get install ncbi-blast+), skipped" >&2
    tools=${tools//blastn/}
fi

inputs() {  # case -> Q and S, generating them once
    local g=$gen
    case $1 in
        reads10k | reads1k)
            if [ ! -s "$data/reads10k.fa" ] || [ ! -s "$data/genome5m.fa" ]; then
                "$g" reads seed=5 glen=5000000 grecords=1 genome_out="$data/genome5m.fa" n=10000 len=150 sub=2 \
                    revcomp=50 out="$data/reads10k.fa"
            fi
            # One read is two lines; the first 1,000 reads of the larger set.
            [ -s "$data/reads1k.fa" ] || head -n 2000 "$data/reads10k.fa" >"$data/reads1k.fa"
            Q=$data/$1.fa S=$data/genome5m.fa
            ;;
        pair64x77)
            [ -s "$data/q64x5m.fa" ] && [ -s "$data/s77x5m.fa" ] ||
                "$g" pair seed=3 qlen=5000000 slen=5000000 regions=204 minid=65 maxid=85 minlen=300 maxlen=2000 \
                    qrecords=64 srecords=77 query="$data/q64x5m.fa" subject="$data/s77x5m.fa" truth="$data/t64x77.tsv"
            Q=$data/q64x5m.fa S=$data/s77x5m.fa
            ;;
    esac
}

# tool case query subject -> W (wall s), M (peak kB), L (result lines), N (query records with a result)
run_tool() {
    local tool=$1 name=$2 q=$3 s=$4 out="$data/out/$2.$1.txt" err="$data/out/$2.$1.err" t="$data/out/$2.$1.time"
    local qcol=0
    case $tool in
        kofa)
            # shellcheck disable=SC2086
            /usr/bin/time -f "%e %M" -o "$t" "$build/kofa" $kofa_opts "$q" "$s" >"$out" 2>"$err" ||
                { echo "kofa failed on $name" >&2; tail -3 "$err" >&2; return 1; }
            [[ " $kofa_opts " == *" -d 2 "* ]] && qcol=1
            ;;
        blastn)
            /usr/bin/time -f "%e %M" -o "$t" blastn -task blastn -query "$q" -subject "$s" -outfmt 6 >"$out" 2>"$err" ||
                { echo "blastn failed on $name" >&2; tail -3 "$err" >&2; return 1; }
            qcol=1
            ;;
    esac
    read -r W M < <(tail -1 "$t")
    L=$(grep -vc '^#' "$out" || true)
    N=-
    [ $qcol -eq 0 ] || N=$(awk -F'\t' '!/^#/ && !seen[$1]++ { n++ } END { print n + 0 }' "$out")
}

printf '%-10s %-7s %9s %11s %9s %8s  %s\n' case tool wall_s peak_kB results queries notes
for c in "${cases[@]}"; do
    inputs "$c"
    declare -A wall=() mem=()
    for tool in $tools; do
        run_tool "$tool" "$c" "$Q" "$S"
        wall[$tool]=$W
        mem[$tool]=$M
        note=""
        [ "$tool" = kofa ] && note="$kofa_opts"
        printf '%-10s %-7s %9s %11s %9s %8s  %s\n' "$c" "$tool" "$W" "$M" "$L" "$N" "$note"
    done
    if [ -n "${wall[kofa]:-}" ] && [ -n "${wall[blastn]:-}" ]; then
        awk -v c="$c" -v kw="${wall[kofa]}" -v bw="${wall[blastn]}" -v km="${mem[kofa]}" -v bm="${mem[blastn]}" \
            'BEGIN { printf "%-10s %-7s %9s %11s\n", c, "k/b", (bw > 0 ? sprintf("%.2f", kw / bw) : "-"),
                     (bm > 0 ? sprintf("%.2f", km / bm) : "-") }'
    fi
    unset wall mem
done
