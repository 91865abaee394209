#!/usr/bin/env bash
# One run against the same run cut into shards and put back together by the Snakemake workflow:
# wall times, the workflow's overhead, and a byte-for-byte check of the merged result.
#
#   bench/shards.sh
#   BUILD=dir ...       build directory of kofa and kofa-gen (default build)
#   QLEN=n SLEN=n ...   first file (20 records) and second file sizes (default 50000000, 5000000)
#   SHARDS=n CORES=n    shards and snakemake --cores (default 8 and 8)
#   OPTIONS="-d 2" ...  kofa's options (default -d 2)
#   DATA=dir ...        inputs and outputs (default /tmp/kofa-shards-bench)
#   REGIONS=n ...       planted similar regions (default 200)
#
# Reported: the single run's wall time; the workflow's wall time; the sum and the longest of the
# shard jobs' wall times and the merge's (from each job's own timing), and the workflow's
# overhead: its wall time minus the longest shard and the merge.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
build=${BUILD:-build}
[[ $build == /* ]] || build=$PWD/$build
qlen=${QLEN:-50000000}
slen=${SLEN:-5000000}
shards=${SHARDS:-8}
cores=${CORES:-8}
options=${OPTIONS:--d 2}
data=${DATA:-/tmp/kofa-shards-bench}
command -v snakemake >/dev/null || { echo "shards.sh: snakemake is not installed" >&2; exit 1; }
mkdir -p "$data"
cd "$data"
[ -s q.fa ] || "$build/kofa-gen" pair seed=29 qlen="$qlen" slen="$slen" qrecords=20 regions=${REGIONS:-200} minlen=300 \
    maxlen=3000 minid=65 maxid=90 query=q.fa subject=s.fa truth=t.tsv >/dev/null
now() { date +%s.%N; }
t0=$(now)
# shellcheck disable=SC2086
"$build/kofa" $options q.fa s.fa >single.out 2>single.err
t1=$(now)
rm -rf shards merged.txt merged.txt.log .snakemake
# A wrapper that times each job of the workflow.
cat >timed-kofa <<EOF
#!/bin/sh
start=\$(date +%s.%N)
"$build/kofa" "\$@"
rc=\$?
echo "\$(date +%s.%N) \$start \$*" >>"$data/jobs.txt"
exit \$rc
EOF
chmod +x timed-kofa
: >jobs.txt
t2=$(now)
snakemake -s "$src/workflow/Snakefile" --cores "$cores" -q --config first=q.fa second=s.fa shards="$shards" \
    options="$options" out=merged.txt kofa="$data/timed-kofa" >snake.txt 2>&1
t3=$(now)
cmp -s single.out merged.txt && echo "merged result: identical to the single run" ||
    { echo "merged result: DIFFERENT from the single run"; exit 1; }
awk -v t0="$t0" -v t1="$t1" -v t2="$t2" -v t3="$t3" '
    BEGIN { single = t1 - t0; flow = t3 - t2 }
    { t = $1 - $2; if ($3 == "merge") merge = t; else { sum += t; if (t > longest) longest = t; n++ } }
    END {
        printf "single run:       %8.1f s\n", single
        printf "workflow:         %8.1f s (%d shards: longest %.1f s, sum %.1f s; merge %.1f s)\n", flow, n, longest, sum, merge
        printf "overhead:         %8.1f s (workflow - longest shard - merge)\n", flow - longest - merge
        printf "speed-up:         %8.2f\n", single / flow
    }' jobs.txt
