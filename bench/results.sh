#!/usr/bin/env bash
# Result files of the bench photos, for proving that a change keeps every
# result: runs ledphoto-analyze on each photo of the bench set with every
# extraction method, without and with the colour pass, and every boundary
# with the default method, and writes the result files to OUT.
#   bench/results.sh BIN PHOTOS OUT [REF]
# PHOTOS holds one folder per photo (*.rgb48, the mode from the truth beside
# it). The consoles are kept with OUT's path replaced, so two runs compare
# byte for byte; with REF, OUT is compared with it and any difference fails.
set -euo pipefail
BIN=$1
PHOTOS=$2
OUT=$3
mkdir -p "$OUT"
run() {  # photo label args...
  local photo=$1 label=$2
  shift 2
  local bri="$OUT/$label.bri"
  rm -f "$bri"
  "$BIN/ledphoto" command --photo "$photo" --bri "$bri" "$@" |
    "$BIN/ledphoto-analyze" 2>/dev/null | sed "s#$OUT#OUT#g" >"$OUT/$label.console" || true
}
for photo in "$PHOTOS"/*/*.rgb48; do
  name=$(basename "$(dirname "$photo")")
  truth="${photo%.rgb48}.truth.json"
  mode=$(sed -n 's/.*"mode": \([0-9]\).*/\1/p' "$truth" | head -1)
  for m in $(seq 0 11); do
    run "$photo" "$name-m$m" --mode "${mode:-0}" --method "$m" &
    run "$photo" "$name-m$m-colour" --mode "${mode:-0}" --method "$m" --steps 65599 &
    wait
  done
  for b in 1 2; do run "$photo" "$name-b$b" --mode "${mode:-0}" --boundary "$b"; done
done
if [ $# -ge 4 ]; then
  diff -r "$4" "$OUT" && echo "results: every result file and console identical to $4"
fi
