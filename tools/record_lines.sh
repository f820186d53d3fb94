#!/bin/bash
# The robots' shipped lines: the runner's scripted teacher rides every track
# of the data release alone from the places on the grid, and the lines
# recorder keeps what it rode. The files are packed into lines.saf beside
# the rest of the release, with each track's ".trackinfo" (what a server
# needs to host it).
#
#   record_lines.sh <runner> <saf-pack> <release folder> <scratch folder>
#
# The teacher rides three laps from each of the first places on the grid,
# then one lap from each of the others: a section is only kept when the next
# one follows it cleanly, so fewer laps leave robots without a line
# somewhere, and a robot whose place has no line of the start straight of
# its own has to cross the grid to one taught from another. (The shipped
# tracks stand 40 places side by side; a grid of fewer places has rows
# behind them, taught the same way.) One lap from a place costs about a
# third of three. (A slower teacher lands short on the big jumps, and a
# section whose every pass touched the ground with more than the tyres keeps
# no line at all.) Every skill starts from the same lines; each learns apart
# from there as the robots ride.
#
# The tracks are taught side by side, one runner on one thread per core, each
# in a home of its own; a race comes out the same on any number of threads,
# so the lines do not depend on how many ran at once.
set -u

if [ $# -ne 4 ]; then
    echo "usage: record_lines.sh <runner> <saf-pack> <release folder> <scratch folder>" >&2
    exit 2
fi
sim=$1 pack=$2 bin=$3 work=$4
places=8 laps=3 grid_places=40 grid_laps=1 pace=100

# Lines already shipped would be read back and taught on: start clean.
rm -f "$bin/lines.saf" "$bin"/*.trackinfo
rm -rf "$work"
mkdir -p "$work/lines" "$work/home" "$work/xdg" || exit 1
unset DISPLAY
export DL_HOME=$bin

tracks=$(HOME=$work/home XDG_DATA_HOME=$work/xdg "$sim" --list-tracks) ||
    { echo "record_lines: dustline-sim --list-tracks failed" >&2; exit 1; }

# Teaches one track in its own home; its lines end up in $work/lines/<track>.
teach() {
    local track=$1 home=$work/$1
    mkdir -p "$home/home" "$home/xdg"
    local run
    for run in "--riders $places --laps $laps" "--first-place $places --riders $((grid_places - places)) --laps $grid_laps"; do
        # shellcheck disable=SC2086 # the run's words are options
        HOME=$home/home XDG_DATA_HOME=$home/xdg "$sim" --track "$track" $run --record-lines --skill 2 \
            --pace $pace --threads 1 || { echo "recording lines on $track failed ($?)"; return 1; }
        echo
    done
    local lines=$home/xdg/Dustline/$track
    cp "$lines/lines_expert" "$lines/lines_novice" && cp "$lines/lines_expert" "$lines/lines_amateur" &&
        mkdir -p "$work/lines/$track" && cp "$lines"/lines_* "$work/lines/$track/" || return 1
    # What a server needs to host the track, shipped beside the release.
    HOME=$home/home XDG_DATA_HOME=$home/xdg "$sim" --track "$track" --riders 1 --frames 1 --threads 1 \
        --track-info "$bin/$track.trackinfo" >/dev/null || { echo "writing $track.trackinfo failed"; return 1; }
}

jobs=$(nproc 2>/dev/null || echo 2)
pids=() names=()
failed=0
wait_one() {
    if ! wait "${pids[0]}"; then
        echo "record_lines: teaching ${names[0]} failed:" >&2
        cat "$work/${names[0]}.log" >&2
        failed=1
    else
        cat "$work/${names[0]}.log"
    fi
    pids=("${pids[@]:1}") names=("${names[@]:1}")
}
for track in $tracks; do
    [ ${#pids[@]} -ge "$jobs" ] && wait_one
    teach "$track" >"$work/$track.log" 2>&1 &
    pids+=($!) names+=("$track")
done
while [ ${#pids[@]} -gt 0 ]; do
    wait_one
done
[ $failed -eq 0 ] || exit 1

cd "$work/lines" || exit 1
# shellcheck disable=SC2046 # one file name a word
"$pack" "$bin/lines.saf" "$work/lines" $(find . -name 'lines_*' -type f | sed 's|^\./||' | LC_ALL=C sort) ||
    { echo "record_lines: packing the lines failed" >&2; exit 1; }
