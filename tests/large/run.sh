#!/usr/bin/env bash
# Large input: a generated 50 Mb single-record file searched against itself, forward strand only
# (-r 0). The run must finish with status 0; its wall time and peak memory are printed, and the
# peak memory must stay within the bound below, derived from the data structures the run holds.
#
# With L letters in the record (one file, one chunk, -r 0, so ScanSelfForward and no reverse
# image), the largest moment is the scan, when these are all alive:
#   codes of the sequence store                      L                       bytes
#   two seed indexes (the default seeds, 18 bits):   2 x (4 x (2^18 + 1)     first
#                                                         + 4 x (L + 1))     listcompress
#   per-diagonal arrays, M entries each:             M x (4 + 8)             last position, last tuple
#     M = the power of two above L + 16388 + rho + delta (rho and delta read from the report)
#   two extension buffers (buffer01, pair 0):        2 x 16 MiB              (untouched pages cost
#                                                                             nothing; counted fully)
#   alignment records, tuples and chains:            64 MiB allowance        (a random sequence
#                                                                             yields a handful)
#   program, libraries, stack, reader buffer, the small tables (scores, counts, word
#   probabilities, contexts):                         16 MiB allowance
# Earlier moments hold less: while the second index is built, its count array (4 x 2^18) and the
# key of every window (4 x (L + 1)) are alive but the diagonal arrays are not yet; the reader holds
# the codes and a 1 MiB buffer. For L = 50,000,000 (rho 135, delta 6: M = 2^26) the bound is
# 1,374,844,048 bytes (1,342,621 KiB); the index and diagonal terms are 88% of it.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${BUILD:-build}
LEN=${LARGE_LEN:-50000000}
TIME=/usr/bin/time
[ -x "$TIME" ] || { echo "test-large: $TIME (Debian package 'time') is needed for the peak memory" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kofa-large-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$BUILD/kofa-gen" random seed=50 len="$LEN" out="$work/large.fa" name=large >/dev/null

echo "test-large: $LEN letters, kofa -r 0 large.fa (one record against itself)"
status=0
"$TIME" -f "%e %M" -o "$work/time.txt" "$BUILD/kofa" -r 0 "$work/large.fa" >"$work/out.txt" 2>"$work/err.txt" || status=$?
read -r wall peak_kib <"$work/time.txt"
if [ "$status" -ne 0 ]; then
    tail -20 "$work/err.txt" >&2
    echo "test-large: FAILED, exit status $status" >&2
    exit 1
fi

rho=$(sed -n 's/^  rho    = \([0-9]*\)$/\1/p' "$work/err.txt")
delta=$(sed -n 's/^  delta  = \([0-9]*\)$/\1/p' "$work/err.txt")
if [ -z "$rho" ] || [ -z "$delta" ]; then
    echo "test-large: FAILED, no rho/delta in the report" >&2
    exit 1
fi
need=$((LEN + 16388 + rho + delta))
M=1
while [ $((M - 1)) -le "$need" ]; do M=$((M * 2)); done
MIB=$((1024 * 1024))
codes=$LEN
indexes=$((2 * (4 * (262144 + 1) + 4 * (LEN + 1))))
diagonals=$((M * 12))
buffers=$((2 * 16 * MIB))
records=$((64 * MIB))
base=$((16 * MIB))
bound=$((codes + indexes + diagonals + buffers + records + base))
bound_kib=$((bound / 1024))
alignments=$(grep -c '^\*(' "$work/out.txt" || true)

echo "  wall time        : ${wall} s"
echo "  peak memory      : ${peak_kib} KiB ($((peak_kib / 1024)) MiB)"
echo "  bound            : ${bound_kib} KiB ($((bound / MIB)) MiB) = codes $((codes / MIB)) + indexes $((indexes / MIB))" \
     "+ diagonals $((diagonals / MIB)) (M = $M) + buffers $((buffers / MIB)) + records $((records / MIB))" \
     "+ base $((base / MIB)) MiB"
echo "  rho, delta       : $rho, $delta"
echo "  alignments       : $alignments"
if [ "$peak_kib" -gt "$bound_kib" ]; then
    echo "test-large: FAILED, peak memory above the bound" >&2
    exit 1
fi

# The weight limit indexed for real: one 30-bit seed over a 2 kb query, one strand. Its first array
# holds 2^30 + 1 entries and, while it is built, its count array 2^30 (calloc: only the pages of
# keys that occur are touched), so the bound is 8 GiB of key arrays, the per-place arrays
# 2 x 4 x (2043 + 1), the diagonal arrays (M x 12 bytes, M from rho and delta as above) and the
# allowances above.
echo "test-large: a 30-bit seed (the weight limit), kofa -p '###############' -r 0 -S 1 query subject"
status=0
"$TIME" -f "%e %M" -o "$work/time30.txt" "$BUILD/kofa" -p '###############' -r 0 -S 1 -d 2 tests/data/hostile_query.fa \
    tests/data/hostile_subject.fa >"$work/out30.txt" 2>"$work/err30.txt" || status=$?
read -r wall30 peak30_kib <"$work/time30.txt"
if [ "$status" -ne 0 ]; then
    tail -5 "$work/err30.txt" >&2
    echo "test-large: FAILED, the 30-bit seed run ended with status $status" >&2
    exit 1
fi
rho30=$(sed -n 's/^  rho    = \([0-9]*\)$/\1/p' "$work/err30.txt")
delta30=$(sed -n 's/^  delta  = \([0-9]*\)$/\1/p' "$work/err30.txt")
M30=1
while [ $((M30 - 1)) -le $((2043 + 16388 + rho30 + delta30)) ]; do M30=$((M30 * 2)); done
bound30=$((2 * 4 * ((1 << 30) + 1) + 2 * 4 * 2044 + M30 * 12 + buffers + records + base))
echo "  wall time        : ${wall30} s"
echo "  peak memory      : ${peak30_kib} KiB ($((peak30_kib / 1024)) MiB), bound $((bound30 / 1024)) KiB ($((bound30 / MIB)) MiB)"
echo "  alignments       : $(($(wc -l <"$work/out30.txt") - 1))"
if [ "$peak30_kib" -gt $((bound30 / 1024)) ]; then
    echo "test-large: FAILED, peak memory of the 30-bit seed run above the bound" >&2
    exit 1
fi
echo "test-large: passed"
