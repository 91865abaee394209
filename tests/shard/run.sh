#!/usr/bin/env bash
# Shards put back together, against the single run of the same command line.
#   run.sh workflow KOFA KOFA_GEN SOURCE_DIR   the Snakemake workflow, run locally on a table of
#                                             comparisons (4 and 7 shards, several -d, -s and -r,
#                                             a self comparison) and once with first/second/out:
#                                             stdout identical, stderr identical but for the
#                                             cpu-time and real-time lines (skipped, status 77,
#                                             without snakemake)
#   run.sh refusals KOFA KOFA_GEN SOURCE_DIR   kofa merge refuses what cannot be the single run,
#                                             each time with one error line and status 1
set -uo pipefail
mode=$1 kofa=$2 gen=$3 src=$4
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
"$gen" pair seed=17 qlen=60000 slen=40000 regions=16 minlen=300 maxlen=1500 minid=68 maxid=92 \
    qrecords=20 srecords=3 query=q.fa subject=s.fa >/dev/null || exit 1

status=0
fail() { echo "FAIL: $*"; status=1; }
# stdout and stderr of the single run of `kofa OPTIONS FILES` against a result and its log.
same_as_single() {
    local name=$1 result=$2 log=$3 options=$4
    shift 4
    # shellcheck disable=SC2086  # the options are words of a command line
    "$kofa" $options "$@" >"$name.single" 2>"$name.single.err"
    cmp -s "$name.single" "$result" || fail "$name: the merged results differ from the single run's"
    diff <(grep -v -e 'cpu-time' -e 'real-time' "$name.single.err") \
        <(grep -v -e 'cpu-time' -e 'real-time' "$log") >"$name.diff" ||
        { fail "$name: the merge's stderr differs from the single run's:"; head -20 "$name.diff"; }
}

case $mode in
workflow)
    if ! command -v snakemake >/dev/null 2>&1; then
        echo "SKIPPED: snakemake is not installed (Debian package snakemake)"; exit 77
    fi
    snakemake -s "$src/workflow/Snakefile" --lint --config first=q.fa second=s.fa out=x.txt >lint.txt 2>&1 ||
        { fail "snakemake --lint:"; cat lint.txt; }
    # The Slurm profile, read and applied without submitting anything.
    snakemake -s "$src/workflow/Snakefile" --profile "$src/workflow/profiles/slurm" -n \
        --config first=q.fa second=s.fa shards=3 out=x.txt >profile.txt 2>&1 ||
        { fail "a dry run with the Slurm profile:"; tail -20 profile.txt; }
    # name, second file (-: q.fa against itself), shards, options
    table='text_r2 s.fa 4 -d 1
blast_r0_s85 s.fa 7 -d 2 -r 0 -s 85
psl_r1_s14 s.fa 4 -d 5 -r 1 -s 14
sam_s4 s.fa 7 -d 10 -s 4
maf_s36_c1 s.fa 4 -d 9 -s 36 -c 1
bed12_r0_s52 s.fa 7 -d 7 -r 0 -s 52
paf_r1_s68 s.fa 4 -d 8 -r 1 -s 68
light_self - 7 -d 3 -s 80'
    printf 'name\tfirst\tsecond\tshards\toptions\n' >pairs.tsv
    while read -r name second shards options; do
        [ "$second" = - ] && second=
        printf '%s\tq.fa\t%s\t%s\t%s\n' "$name" "$second" "$shards" "$options" >>pairs.tsv
    done <<<"$table"
    snakemake -s "$src/workflow/Snakefile" --cores 6 -q --config pairs=pairs.tsv outdir=results \
        kofa="$kofa" >snake.txt 2>&1 || { fail "the workflow on pairs.tsv:"; tail -30 snake.txt; }
    while read -r name second shards options; do
        [ "$second" = - ] && second=
        n=$(find "shards/$name" -name 'shard-*.kofa' | wc -l)
        [ "$n" -eq "$shards" ] || fail "$name: $n shard files instead of $shards"
        # shellcheck disable=SC2086
        same_as_single "$name" "results/$name.txt" "results/$name.txt.log" "$options" q.fa $second
    done <<<"$table"
    snakemake -s "$src/workflow/Snakefile" --cores 6 -q --config first=q.fa second=s.fa shards=7 \
        options="-d 6" out=one.txt kofa="$kofa" >snake1.txt 2>&1 || { fail "the workflow on first/second:"; tail -30 snake1.txt; }
    same_as_single one one.txt one.txt.log "-d 6" q.fa s.fa
    [ $status -eq 0 ] && echo "ok: the workflow's merged results are the single run's"
    ;;
refusals)
    shard() { "$kofa" "$@" >/dev/null 2>&1 || fail "kofa $*: exit status $?"; }
    for r in 1-7 8-14 15-20; do shard -d 3 q.fa s.fa --records "$r" --shard-out "a$r.kofa"; done
    shard -d 3 -E 1 q.fa s.fa --records 15-20 --shard-out other_settings.kofa
    cp q.fa q2.fa && printf '>extra\nACGTACGTAAAACCCGGGTTTACGATCGATCGATCGGGAT\n' >>q2.fa
    shard -d 3 q2.fa s.fa --records 15-20 --shard-out other_inputs.kofa
    cp q.fa qc.fa && shard -d 3 qc.fa s.fa --records 1-20 --shard-out changed.kofa
    sed -i '2{s/^A/C/;t;s/^./A/}' qc.fa  # one letter changed, the size kept
    for O in 1 4; do
        for r in 1-10 11-20; do shard -d 3 -O "$O" q.fa s.fa --records "$r" --shard-out "o$O-$r.kofa"; done
    done
    cp a1-7.kofa copy.kofa
    head -c 2000 a15-20.kofa >truncated.kofa
    # The version string follows the magic line and the layout number.
    cp a1-7.kofa old.kofa && printf '0.99' | dd of=old.kofa bs=1 seek=19 conv=notrunc 2>/dev/null
    printf 'not a shard\n' >plain.kofa
    # The shards in any order give the single run.
    "$kofa" merge a15-20.kofa a1-7.kofa a8-14.kofa >m.out 2>m.err || fail "the merge of three shards: status $?"
    same_as_single any_order m.out m.err "-d 3" q.fa s.fa
    "$kofa" -d 3 -O 4 q.fa s.fa --records 1-20 --shard-out o4-all.kofa >/dev/null 2>&1
    "$kofa" merge o4-all.kofa >m4.out 2>m4.err || fail "the merge of one -O 4 shard: status $?"
    same_as_single one_shard_O4 m4.out m4.err "-d 3 -O 4" q.fa s.fa
    # name, expected text of the one stderr line, merge arguments
    while IFS='|' read -r name expected args; do
        # shellcheck disable=SC2086
        "$kofa" merge $args >"$name.out" 2>"$name.err"
        rc=$?
        [ $rc -eq 1 ] || fail "$name: exit status $rc instead of 1"
        [ "$(wc -l <"$name.err")" -eq 1 ] || { fail "$name: more than one line on stderr:"; cat "$name.err"; }
        grep -qF -- "$expected" "$name.err" || { fail "$name: no \"$expected\" in:"; cat "$name.err"; }
        [ -s "$name.out" ] && fail "$name: something on stdout"
    done <<'EOF'
missing_shard|records 8-14 of "q.fa" in no shard file|a1-7.kofa a15-20.kofa
missing_last|records 15-20 of "q.fa" in no shard file|a1-7.kofa a8-14.kofa
given_twice|shard file "a8-14.kofa" is given twice|a1-7.kofa a8-14.kofa a15-20.kofa a8-14.kofa
given_twice_copy|(a shard given twice?)|a1-7.kofa copy.kofa a8-14.kofa a15-20.kofa
other_settings|shard file "other_settings.kofa" was made with other settings than "a1-7.kofa"|a1-7.kofa a8-14.kofa other_settings.kofa
other_inputs|shard file "other_inputs.kofa" comes from other input files than "a1-7.kofa"|a1-7.kofa a8-14.kofa other_inputs.kofa
input_changed|input file "qc.fa" is not the one the shards were made from|changed.kofa
truncated|shard file "truncated.kofa" is truncated or damaged|a1-7.kofa a8-14.kofa truncated.kofa
other_version|shard file "old.kofa" was written by another kofa (version 0.99|old.kofa a8-14.kofa a15-20.kofa
not_a_shard|shard file "plain.kofa" is not a kofa shard file|plain.kofa
unreadable|shard file "none.kofa" cannot be read|a1-7.kofa none.kofa
O_across_shards|the -O limit moves the score threshold of record 11 (forward strand)|o1-1-10.kofa o1-11-20.kofa
O_other_limit|shard file "o1-1-10.kofa" was searched with -O 1|-O 1000 o1-1-10.kofa o1-11-20.kofa
EOF
    [ $status -eq 0 ] && echo "ok: kofa merge refuses each case with one error line"
    ;;
*)
    echo "usage: run.sh workflow|refusals KOFA KOFA_GEN SOURCE_DIR"; exit 2 ;;
esac
exit $status
