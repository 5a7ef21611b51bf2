#!/bin/sh
# Runs the emulator from the program's directory (build/bin).
set -e
cd "$(dirname "$0")/../build/bin"
if [ -x ./quillon ]; then
    exec ./quillon "$@"
fi
echo "The desktop program is not built yet; running the headless runner instead." >&2
exec ./quillon-headless --print-state "$@"
