#!/usr/bin/env bash
# The demo: renders a 64 x 32 LED tile with mild perspective and noise,
# analyses it with `ledphoto analyze` and compares the result file with the
# render's truth. It reports what the analysis achieved, also when it fails.
set -uo pipefail
BUILD=${1:-build}
BIN="$BUILD/bin"
OUT="$BUILD/demo"
rm -rf "$OUT"
mkdir -p "$OUT"

echo "== Rendering a 64 x 32 LED tile (mode 0, red, mild perspective and noise)"
if ! paths=$("$BIN/ledphoto" render --out "$OUT" --cols 64 --rows 32 --pitch 24 \
      --perspective 0.04,0.02 --rotation 1.5 --spread 0.08 --seed 7); then
  echo "demo: rendering failed" >&2
  exit 1
fi
photo=$(sed -n 1p <<<"$paths")
truth=$(sed -n 2p <<<"$paths")
bri="${photo%.rgb48}.bri"
echo "photo: $photo"
echo "truth: $truth"

echo
echo "== Analysing: ledphoto analyze PHOTO"
start=$(date +%s%N)
"$BIN/ledphoto" analyze "$photo"
status=$?
end=$(date +%s%N)
ms=$(((end - start) / 1000000))
printf 'analysis took %d.%03d s\n' $((ms / 1000)) $((ms % 1000))

if [ -f "$bri" ]; then
  echo
  echo "== Result file: ledphoto dump"
  "$BIN/ledphoto" dump "$bri"
fi

echo
echo "== Report: result file against the truth"
"$BIN/ledphoto" compare "$truth" "$bri"
echo "(With more than 1000 LEDs the analyser compensates the perspective, so its Y"
echo " should follow the LEDs' own brightness rather than the flux drawn in the photo.)"
if [ "$status" -ne 0 ]; then
  echo "The analysis did not complete (result above); the report shows what this build could do."
fi
exit 0
