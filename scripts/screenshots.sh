#!/bin/sh
# Pictures of the program for the documentation. Runs the desktop program under Xvfb with a window
# manager, loads a small BASIC program from tape through the ROM loader, opens the menus, full
# screen and the About box, and writes a PNG of each into docs/images/ (or --out=DIR).
# --check: afterwards, fail unless every picture shows the program (not an empty screen).
# --bin=DIR: the program's directory (default build/bin).
set -e
cd "$(dirname "$0")/.."
out=docs/images
bin=build/bin
check=0
for arg in "$@"; do
    case "$arg" in
    --out=*) out=${arg#--out=} ;;
    --bin=*) bin=${arg#--bin=} ;;
    --check) check=1 ;;
    *) echo "usage: $0 [--out=DIR] [--bin=DIR] [--check]" >&2; exit 2 ;;
    esac
done
./scripts/install-deps.sh xvfb xauth openbox xdotool x11-utils imagemagick zmakebas
if [ ! -x "$bin/quillon" ]; then
    echo "build the program first (make build)" >&2
    exit 1
fi
mkdir -p "$out"
work=$(mktemp -d)
pids=""
cleanup() {
    for p in $pids; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

# The server picks a free display and writes its number once it accepts clients.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids="$! $pids"
tries=0
until [ -s "$work/display" ]; do
    tries=$((tries + 1))
    [ $tries -gt 100 ] && { echo "Xvfb did not start" >&2; exit 1; }
    sleep 0.1
done
export DISPLAY=":$(head -n 1 "$work/display")"
openbox >"$work/openbox.log" 2>&1 &
pids="$! $pids"
sleep 1

games="$work/games"
mkdir -p "$games"
zmakebas -a 10 -n QUILLON -o "$games/quillon.tap" scripts/screenshots-demo.bas
# The same program as a snapshot, for the open window's preview.
"$bin/quillon-headless" --autoload --frames=600 --save="$games/quillon.z80" "$games/quillon.tap"
# Its trainers, found next to the tape when it is opened.
printf 'NInfinite lives\r\nM 8 40000 201 0\r\nZ 8 40001 24 0\r\nNStop the timer\r\nZ 8 40010 201 0\r\nNStart with ammo\r\nZ 8 40020 256 0\r\nY\r\n' \
    >"$games/quillon.pok"
program="$(cd "$bin" && pwd)/quillon"
(cd "$games" && XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" exec "$program" "$games/quillon.tap" \
    >"$work/quillon.log" 2>&1) &
app=$!
pids="$app $pids"
window=$(timeout 20 xdotool search --sync --onlyvisible --name "^Quillon v" | head -n 1)
[ -n "$window" ] || { echo "the program's window did not appear" >&2; exit 1; }
# The tape loads itself through the ROM loader and the program draws.
sleep 6

# A window with the frame the window manager drew around it: FX, FY, FW, FH.
frame() {
    info=$(xwininfo -id "$1")
    X=$(echo "$info" | sed -n 's/.*Absolute upper-left X: *//p')
    Y=$(echo "$info" | sed -n 's/.*Absolute upper-left Y: *//p')
    W=$(echo "$info" | sed -n 's/^ *Width: *//p')
    H=$(echo "$info" | sed -n 's/^ *Height: *//p')
    # left, right, top, bottom
    set -- $(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= //p' | tr ',' ' ') 0 0 0 0
    FX=$((X - $1)); FY=$((Y - $3)); FW=$((W + $1 + $2)); FH=$((H + $3 + $4))
}
# A picture of the screen from a window's corner, at least minw x minh (menus reach beyond it).
shot() {
    name=$1; id=$2; minw=${3:-0}; minh=${4:-0}
    frame "$id"
    w=$FW; h=$FH
    [ "$w" -lt "$minw" ] && w=$minw
    [ "$h" -lt "$minh" ] && h=$minh
    import -window root -crop "${w}x${h}+${FX}+${FY}" +repage "$out/$name.png"
    echo "$out/$name.png"
}
key() {
    xdotool key --delay 120 "$@"
    sleep 0.6
}

xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
shot main-window "$window"
key alt+f
shot menu-file "$window" 420 360
key Escape
key alt+c s
shot menu-control-speed "$window" 720 440
key Escape Escape
key alt+v s
shot menu-view-size "$window" 660 360
key Escape Escape
key alt+Return
sleep 1
import -window root "$out/full-screen.png"
echo "$out/full-screen.png"
key alt+Return
sleep 1
# A window the main window opens: the keys that open it, its title, the picture's name, the keys
# pressed in it before the picture ("-" for none) and the keys that close it.
window_shot() {
    opens=$1; title=$2; name=$3; before=$4; closes=$5
    xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
    key $opens
    id=$(timeout 10 xdotool search --sync --onlyvisible --name "$title" | head -n 1)
    if [ -n "$id" ]; then
        [ "$before" = - ] || key $before
        shot "$name" "$id"
        key $closes
    fi
}
window_shot alt+o "^Pokes$" pokes - Escape
window_shot alt+t "^Tape$" tape-window - alt+F4
window_shot F12 "^Debug Window$" debugger "F7 F7" alt+F4
window_shot F3 "^Select File To Open" open-dialog "Down Down Down" Escape
window_shot alt+a "^About Quillon" about - Return
window_shot alt+k "^Keyboard$" keyboard - alt+k
window_shot "alt+c k" "^Configuration$" configuration - Escape
window_shot "alt+v a" "^ZX Assembler$" assembler "Return space space O R G space 8 0 0 0 H Return L O O P space L D space A comma 4 2 Return space J R space L O O P Return F4" alt+F4
kill -TERM "$app"
wait "$app" || true

if [ "$check" = 1 ]; then
    failed=0
    for name in main-window menu-file menu-control-speed menu-view-size full-screen pokes tape-window debugger open-dialog about \
        keyboard configuration assembler; do
        file="$out/$name.png"
        if [ ! -s "$file" ]; then
            echo "missing: $file" >&2
            failed=1
            continue
        fi
        # An empty screen is one colour; the program's pictures have dozens.
        colours=$(convert "$file" -format %k info:)
        if [ "$colours" -lt 8 ]; then
            echo "$file shows no window ($colours colours)" >&2
            failed=1
        fi
    done
    [ $failed = 0 ] && echo "all pictures show the program"
    exit $failed
fi
