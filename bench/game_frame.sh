#!/bin/sh
# The game's own frame with the whole field in view: the game as built, at
# 1280x720 under Xvfb with a fresh home folder, races 39 robots and the
# player (standing at the back of the grid, watching the pack with the
# chase camera) on Rabbit Hill at a locked 50 frames a second of game time,
# times FRAMES passes after a warm-up, and prints where a pass's time went
# as one JSON line (milliseconds a pass: scene, overlays, swap, simulation,
# other; the whole pass's mean and median; the frame over the scene alone).
# Each drawing stage is waited for before the next starts, so the GL's time
# lands in its stage.
#
#   bench/game_frame.sh [FRAMES] [BUILD_DIR] [extra game options...]
#
# DL_EXTRA_CONFIG adds lines to the configuration ("ground_mipmaps=Yes\n...").
set -e
cd "$(dirname "$0")/.."
frames="${1:-300}"
build="${2:-build}"
[ $# -ge 2 ] && shift 2 || shift $#
work=$(mktemp -d)
display=:$((90 + $$ % 100))
Xvfb $display -screen 0 1280x720x24 >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/home/share/Dustline" "$work/run" && chmod 700 "$work/run"
{
    echo "video_mode=Windowed"
    echo "xres=1280"
    echo "yres=720"
    [ -n "$DL_EXTRA_CONFIG" ] && printf "%b\n" "$DL_EXTRA_CONFIG"
    i=0
    while [ $i -lt 39 ]; do printf 'slot%02d=Robot\n' $i; i=$((i + 1)); done
    echo "slot39=Human"
} > "$work/home/share/Dustline/config"
sleep 2
DISPLAY=$display HOME="$work/home" XDG_DATA_HOME="$work/home/share" XDG_CONFIG_HOME="$work/home/config" \
    XDG_RUNTIME_DIR="$work/run" "$build/bin/dustline" --nosound --track rabbithill --lock-fps 50 \
    --frame-report "$frames" "$@"
