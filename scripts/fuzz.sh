#!/usr/bin/env bash
# A long fuzzing run (not part of the test command): every fuzz target of the
# fuzz preset, one after the other, for SECONDS each on WORKERS processes,
# keeping its corpus under build/fuzz-long/ between runs. At the end it
# prints each target's executions and coverage, and merges the inputs that
# reached new code into the committed seeds (fuzz/corpus/), smallest first,
# so that the seeds grow only by what adds coverage: commit them.
#
# usage: scripts/fuzz.sh [SECONDS [WORKERS]]   (default 600 s, half the cores)
#        QV_FUZZ_NO_MERGE=1 scripts/fuzz.sh ...  leaves the seeds as they are
# A finding (crash, leak, sanitizer report, time-out) ends the run with
# status 1 and is kept in build/fuzz-long/TARGET/findings/; replay it with
# build/fuzz/bin/TARGET FILE.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
workers=${2:-$(($(nproc 2>/dev/null || echo 2) / 2))}
[ "$workers" -ge 1 ] || workers=1

scripts/deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

seeds=fuzz/corpus
status=0
summary=()
for target in build/fuzz/bin/qv001_fuzz_*; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    work=build/fuzz-long/$name
    mkdir -p "$work/corpus" "$work/findings"
    echo "== $name: $seconds s on $workers workers" >&2
    # Fork mode: the workers share the corpus, which takes every new input.
    if ! "$target" -fork="$workers" -ignore_crashes=0 -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -max_len=65536 -artifact_prefix="$work/findings/" \
        "$work/corpus" "$seeds" 2>&1 | tee "$work/log" | grep --line-buffered -E '^#[0-9]+: cov' | awk 'NR % 20 == 1' >&2; then
        :
    fi
    last=$(grep -E '^#[0-9]+: cov' "$work/log" | tail -1 || true)
    execs=$(echo "$last" | sed -n 's/^#\([0-9]*\):.*/\1/p')
    cov=$(echo "$last" | sed -n 's/.* cov: \([0-9]*\).*/\1/p')
    features=$(echo "$last" | sed -n 's/.* ft: \([0-9]*\).*/\1/p')
    findings=$(find "$work/findings" -type f | wc -l)
    if grep -qE 'ERROR: libFuzzer|ERROR: AddressSanitizer|runtime error|SUMMARY:' "$work/log" || [ "$findings" -ne 0 ]; then
        status=1
    fi
    added=0
    if [ -z "${QV_FUZZ_NO_MERGE:-}" ] && [ $status -eq 0 ]; then
        before=$(ls "$seeds" | wc -l)
        # Edges only (no hit counts): an input joins the seeds when it reaches new code.
        "$target" -merge=1 -use_counters=0 -max_len=65536 -timeout=10 "$seeds" "$work/corpus" >"$work/merge.log" 2>&1
        added=$(($(ls "$seeds" | wc -l) - before))
    fi
    summary+=("$name: ${execs:-?} executions, coverage ${cov:-?} edges (${features:-?} features), $findings findings, $added new seeds")
done

echo "== summary" >&2
printf '%s\n' "${summary[@]}"
[ $status -eq 0 ] || echo "FINDINGS: see build/fuzz-long/*/findings/ and the logs there" >&2
exit $status
