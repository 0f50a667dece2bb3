#!/usr/bin/env bash
# The demo: runs the analyser child on a bundled example command block.
set -euo pipefail
BUILD=${1:-build}
BIN="$BUILD/bin"
echo "Running: ledphoto command --photo '' --bri /tmp/ledphoto-demo.bri | ledphoto-analyze"
"$BIN/ledphoto" command --photo '' --bri /tmp/ledphoto-demo.bri | "$BIN/ledphoto-analyze" | iconv -f GBK -t UTF-8
