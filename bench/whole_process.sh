#!/usr/bin/env bash
# Whole-process wall time and peak memory of kofa on generated query/subject pairs of growing
# size with planted homologies at 65-85% identity, and how many planted regions were found
# (a planted region counts as found when an alignment on its strand overlaps it on both sides).
#
#   bench/whole_process.sh [sizes...]     (default: 100000 1000000 5000000)
#   BUILD=build-x bench/whole_process.sh  (another build directory)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100000 1000000 5000000)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf '%10s %10s %12s %8s %s\n' size wall_s peak_kB found options
for n in "${sizes[@]}"; do
    regions=$(( n / 25000 + 4 ))
    "$build/kofa-gen" pair seed=3 qlen="$n" slen="$n" regions="$regions" minid=65 maxid=85 \
        minlen=300 maxlen=2000 query="$dir/q.fa" subject="$dir/s.fa" truth="$dir/t.tsv"
    for opts in "-j 1 -d 3"; do
        /usr/bin/time -f "%e %M" -o "$dir/time.txt" "$build/kofa" $opts "$dir/q.fa" "$dir/s.fa" \
            >"$dir/out.txt" 2>"$dir/err.txt" || { echo "kofa failed on size $n"; tail -5 "$dir/err.txt"; exit 1; }
        read -r wall mem <"$dir/time.txt"
        # Format 3: q.start q.end s.start s.end (1-based), then lengths and f/r.
        found=$(awk -F'\t' 'NR==FNR { if ($0 !~ /^#/) { qs[++n]=$1; qe[n]=$2; ss[n]=$3; se[n]=$4; st[n]=$7 } next }
            { want = ($5 == "+") ? "f" : "r"; hit = 0
              for (i = 1; i <= n; i++)
                  if (st[i] == want && qs[i] <= $2 && qe[i] > $1 && ss[i] <= $4 && se[i] > $3) { hit = 1; break }
              found += hit; total++ }
            END { printf "%d/%d", found, total }' "$dir/out.txt" "$dir/t.tsv")
        printf '%10s %10s %12s %8s %s\n' "$n" "$wall" "$mem" "$found" "$opts"
    done
done
