#!/bin/sh
# The README's screenshots, taken from the game as built: the main menu at
# the first start, a race on Dune Bowl a few seconds after the start, the
# grid of Stadium Lights under its floodlights, and a robot splashing
# through the creek of Sea Dunes (a demo the runner records, played in the
# game), at 1280x720 under Xvfb with a fresh home folder. Writes
# docs/screenshots/menu.png, race.png, stadium.png and seadunes.png.
set -e
cd "$(dirname "$0")/.."
. ./scripts/packages.sh
install_missing xvfb xdotool x11-apps python3
build="${DL_BUILD_DIR:-build}"
work=$(mktemp -d)
display=:77
Xvfb $display -screen 0 1280x720x24 >/dev/null 2>&1 &
xvfb=$!
game=""
cleanup() {
    [ -n "$game" ] && kill "$game" 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/run" && chmod 700 "$work/run"
sleep 2

# The window as a PNG (xwd's dump of the root window, 32-bit pixels).
shot() {
    xwd -display $display -root -silent | python3 -c '
import struct, sys, zlib
d = sys.stdin.buffer.read()
h = struct.unpack(">25I", d[:100])
size, w, hgt, line, colours = h[0], h[4], h[5], h[12], h[19]
px = d[size + colours * 12:]
rows = []
for y in range(hgt):
    r = px[y * line:y * line + w * 4]
    row = bytearray(w * 3)
    row[0::3] = r[2::4]; row[1::3] = r[1::4]; row[2::3] = r[0::4]
    rows.append(b"\0" + bytes(row))
def chunk(t, b):
    return struct.pack(">I", len(b)) + t + b + struct.pack(">I", zlib.crc32(t + b) & 0xffffffff)
sys.stdout.buffer.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, hgt, 8, 2, 0, 0, 0))
                        + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))
' > "$1"
    echo "screenshots: $1"
}

start_game() {
    DISPLAY=$display HOME="$work/home" XDG_DATA_HOME="$work/home/share" XDG_CONFIG_HOME="$work/home/config" \
        XDG_RUNTIME_DIR="$work/run" "$build/bin/dustline" --nosound --width 1280 --height 720 "$@" \
        > "$work/game.log" 2>&1 &
    game=$!
    sleep 12
}

# The main menu, once the keys shown at the first start are gone.
start_game
DISPLAY=$display xdotool key F1
sleep 1
shot docs/screenshots/menu.png
kill "$game"; wait "$game" 2>/dev/null || true; game=""

# A race: the menus closed, the gate dropped, the field away.
start_game --track dunebowl
DISPLAY=$display xdotool key Escape
sleep 22
DISPLAY=$display xdotool keydown x
sleep 3
DISPLAY=$display xdotool keyup x
shot docs/screenshots/race.png
kill "$game"; wait "$game" 2>/dev/null || true; game=""

# The grid of Stadium Lights at night, the floodlights flaring.
start_game --track stadium
DISPLAY=$display xdotool key Escape
sleep 24
shot docs/screenshots/stadium.png
kill "$game"; wait "$game" 2>/dev/null || true; game=""

# Sea Dunes: twenty robots' lap, recorded by the runner and played in the
# game, watched from the fourth rider as he comes to the creek.
HOME="$work/home" XDG_DATA_HOME="$work/home/share" "$build/bin/dustline-sim" --track seadunes --riders 20 \
    --laps 1 --record "$work/sea.dldemo" > /dev/null
start_game "$work/sea.dldemo"
DISPLAY=$display xdotool key Escape
sleep 40
DISPLAY=$display xdotool key bracketright
sleep 8
shot docs/screenshots/seadunes.png
