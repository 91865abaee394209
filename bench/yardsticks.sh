#!/usr/bin/env bash
# kofa next to blastn and lastz on the generated query/subject pair of bench/whole_process.sh
# (one record each, planted homologies at 65-85% identity): wall time, peak memory, result lines
# and planted regions found (an alignment on the region's strand overlapping it on both sides),
# with kofa's one-hit criterion and four seeds next to its defaults.
#
#   bench/yardsticks.sh                 (all runs below)
#   TOOLS="kofa blastn lastz kofa-c1 kofa-p4" ...   the runs, in this order
#   BUILD=dir ...                       build directory (default build)
#   SIZE=n ...                          letters of each file (default 5000000)
#   DATA=dir ...                        inputs and the last outputs (default /tmp/kofa-yardsticks-data)
#   GEN=path/kofa-gen ...               the generator (default BUILD/kofa-gen)
#   THREADS=n ...                       kofa's -j (default 1: every run on one core)
#
# kofa -j 1 -d 3 (THREADS); blastn -task blastn -query q.fa -subject s.fa -outfmt 6 (one thread); lastz with its
# defaults (seed 12of19 with a transition, gapped, HSP and gapped thresholds 3000), both strands,
# subject as target: lastz s.fa[multiple] q.fa. Ratios: this run / kofa with its defaults.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
[[ $build == /* ]] || build=$PWD/$build
gen=${GEN:-$build/kofa-gen}
tools=${TOOLS:-kofa blastn lastz kofa-c1 kofa-p4}
n=${SIZE:-5000000}
data=${DATA:-/tmp/kofa-yardsticks-data}
j=${THREADS:-1}
p4="###-#@-##@##,###--#-#--#-###,#@#-##--#-#@##,##-#@--#-#-###"
mkdir -p "$data/out"
q=$data/q$n.fa s=$data/s$n.fa truth=$data/t$n.tsv
[ -s "$q" ] && [ -s "$s" ] && [ -s "$truth" ] ||
    "$gen" pair seed=3 qlen="$n" slen="$n" regions=$((n / 25000 + 4)) minid=65 maxid=85 \
        minlen=300 maxlen=2000 query="$q" subject="$s" truth="$truth"

# Prints the results as: q.start q.end (1-based, inclusive) s.start s.end strand (f or r).
normalise() {
    case $1 in
        kofa*) awk -F'\t' '!/^#/ { print $1, $2, $3, $4, $7 }' "$2" ;;
        blastn) awk -F'\t' '!/^#/ { if ($9 <= $10) print $7, $8, $9, $10, "f"; else print $7, $8, $10, $9, "r" }' "$2" ;;
        lastz) awk -F'\t' '!/^#/ { print $6 + 1, $7, $2 + 1, $3, ($5 == "-" ? "r" : "f") }' "$2" ;;
    esac
}

found() {  # normalised results, truth -> found/total
    awk 'NR==FNR { qs[++n]=$1; qe[n]=$2; ss[n]=$3; se[n]=$4; st[n]=$5; next }
        { want = ($5 == "+") ? "f" : "r"; hit = 0
          for (i = 1; i <= n; i++)
              if (st[i] == want && qs[i] <= $2 && qe[i] > $1 && ss[i] <= $4 && se[i] > $3) { hit = 1; break }
          found += hit; total++ }
        END { printf "%d/%d", found, total }' "$1" "$2"
}

printf '%-8s %9s %11s %9s %9s %8s %8s  %s\n' run wall_s peak_kB results found wall_x mem_x command
base_wall="" base_mem=""
for t in $tools; do
    out=$data/out/$t.txt err=$data/out/$t.err tf=$data/out/$t.time
    case $t in
        kofa) cmd=("$build/kofa" -j "$j" -d 3 "$q" "$s") ;;
        kofa-c1) cmd=("$build/kofa" -j "$j" -d 3 -c 1 "$q" "$s") ;;
        kofa-p4) cmd=("$build/kofa" -j "$j" -d 3 -p "$p4" "$q" "$s") ;;
        blastn) cmd=(blastn -task blastn -query "$q" -subject "$s" -outfmt 6) ;;
        lastz) cmd=(lastz "$s[multiple]" "$q" --format=general-:name1,zstart1,end1,name2,strand2,zstart2+,end2+) ;;
        *) echo "yardsticks.sh: unknown run $t" >&2; exit 2 ;;
    esac
    if ! command -v "${cmd[0]}" >/dev/null; then
        echo "yardsticks.sh: ${cmd[0]} not installed, $t skipped" >&2
        continue
    fi
    /usr/bin/time -f "%e %M" -o "$tf" "${cmd[@]}" >"$out" 2>"$err" ||
        { echo "$t failed"; tail -3 "$err"; exit 1; }
    read -r wall mem < <(tail -1 "$tf")
    normalise "$t" "$out" >"$data/out/$t.norm"
    lines=$(wc -l <"$data/out/$t.norm")
    hits=$(found "$data/out/$t.norm" "$truth")
    if [ "$t" = kofa ]; then base_wall=$wall base_mem=$mem; fi
    ratios=$(awk -v w="$wall" -v m="$mem" -v bw="$base_wall" -v bm="$base_mem" \
        'BEGIN { if (bw == "" || bw == 0) printf "%8s %8s", "-", "-"; else printf "%8.2f %8.2f", w / bw, m / bm }')
    printf '%-8s %9s %11s %9s %9s %s  %s\n' "$t" "$wall" "$mem" "$lines" "$hits" "$ratios" "${cmd[*]##*/}"
done
