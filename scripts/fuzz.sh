#!/bin/sh
# Fuzzes every reader of outside input. Builds the libFuzzer targets of
# fuzz/ with clang, AddressSanitizer and UBSan (installing clang and its
# fuzzer runtime when missing), writes their seed corpora from the data
# release, then runs each target in turn for SECONDS on a copy of its
# corpus. Stops at the first finding with exit status 1, saying which
# target found it and where the input that shows it is.
#
# scripts/fuzz.sh [SECONDS [TARGET...]]
#
# SECONDS            time for each target (default 5)
# TARGET             only these targets (default: every one)
# DL_FUZZ_BUILD_DIR  build folder (default: build-fuzz)
#
# One target again on a found input: build-fuzz/fuzz/<target> <input>
set -e
cd "$(dirname "$0")/.."

seconds="${1:-5}"
[ $# -gt 0 ] && shift
case "$seconds" in
    ''|*[!0-9]*) echo "usage: scripts/fuzz.sh [SECONDS [TARGET...]]" >&2; exit 2 ;;
esac

# What the build needs, plus clang and its sanitizer and fuzzer runtimes.
. ./scripts/packages.sh
# shellcheck disable=SC2086
install_missing $packages clang libclang-rt-14-dev

build="${DL_FUZZ_BUILD_DIR:-build-fuzz}"
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDL_FUZZ=ON
jobs=$(nproc 2>/dev/null || echo 2)
# The fuzz targets and their corpora only: the game and the tests are not
# needed here.
cmake --build "$build" -j"$jobs" --target fuzz_targets

targets="$*"
if [ -z "$targets" ]; then
    targets="$(ls "$build/fuzz/corpus")"
fi
[ -n "$targets" ] || { echo "fuzz: no targets in $build/fuzz/corpus" >&2; exit 1; }

for target in $targets; do
    program="$build/fuzz/$target"
    if [ ! -x "$program" ] || [ ! -d "$build/fuzz/corpus/$target" ]; then
        echo "fuzz: no target $target (or no corpus for it)" >&2
        exit 2
    fi
    # Each run works on a copy, so what it adds never mixes into the seeds.
    run="$build/fuzz/runs/$target"
    rm -rf "$run"
    mkdir -p "$run/corpus" "$run/findings"
    cp "$build/fuzz/corpus/$target/"* "$run/corpus/"
    status=0
    "$program" "$run/corpus" -max_total_time="$seconds" -timeout=60 -print_final_stats=1 \
        -artifact_prefix="$run/findings/" </dev/null >"$run/log" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
        tail -n 40 "$run/log"
        echo
        echo "fuzz: $target found a problem (exit status $status)"
        for input in "$run/findings/"*; do
            [ -e "$input" ] && echo "fuzz: the input that shows it: $input"
        done
        echo "fuzz: the whole log: $run/log"
        echo "fuzz: run it again with: $program <input>"
        exit 1
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run/log")
    echo "fuzz: $target: ${runs:-?} inputs in ${seconds}s, no finding"
done
echo "fuzz: every target ran without a finding"
