#!/usr/bin/env bash
# make_seeds.sh BIN_DIR OUT_DIR: the fuzz targets' seed corpora, made by
# the project's own tools: tiny rendered photos (48-bit raw, and FITS in
# each row order) with their truth, the results of analysing them, a
# pixel-correction file from one of them, command blocks, photo names and
# an uncompressed DNG.
set -euo pipefail
BIN=$1
OUT=$2
rm -rf "$OUT"
mkdir -p "$OUT"/{command,photoname,raw48,result,correction,fits,libraw,truth,processor}
WORK=$OUT/.work
mkdir -p "$WORK"
tiny=(--cols 4 --rows 3 --pitch 10 --width 48 --height 40)

# Photos of every mode, white and single colour, written to folder $1.
render() {
  local dir=$WORK/$1; shift
  mkdir -p "$dir"
  "$BIN/ledphoto" render "${tiny[@]}" --out "$dir" "$@" >/dev/null 2>&1
}
render m0 --colour R
render m1 --mode 1 --colour G --rotation 3
render m2 --mode 2 --colour W --strays 1 --dead 1
render fits --fits --colour B
# Headers that say their row order, both ways.
render fits-top-down --fits --fits-rows top-down --colour G --rotation 3
render fits-bottom-up --fits --fits-rows bottom-up --colour W

# The raw reader ignores header bytes 28-31; the raw target reads the tile
# from them (columns - 1, rows - 1, colour + 1, mode).
patch_tile() {  # file cols rows colour mode
  printf "\\x$(printf %02x $(($2 - 1)))\\x$(printf %02x $(($3 - 1)))\\x$(printf %02x $(($4 + 1)))\\x$(printf %02x "$5")" |
    dd of="$1" bs=1 seek=28 conv=notrunc status=none
}

# The processor target's head (see FuzzProcessor.cpp), then the pixels.
processor_seed() {  # raw out mode colour method steps
  local head
  # mode, 4 x 3 LEDs, colour, steps (4 bytes), boundary 0, method,
  # channel 0, 48 x 40 pixels, no corrections, 2 unused bytes
  head=$(printf '\\x%02x\\x03\\x02\\x%02x\\x%02x\\x%02x\\x%02x\\x00\\x00\\x%02x\\x00\\x2f\\x27\\x00\\x00\\x00' \
    "$3" $(($4 + 1)) $(($6 & 255)) $((($6 >> 8) & 255)) $((($6 >> 16) & 255)) "$5")
  { printf "$head"; tail -c +33 "$1"; } >"$2"
}

# A result is what the seed needs; warnings about the tiny photos (exit 3)
# are expected.
analyze() {
  local status=0
  "$BIN/ledphoto" analyze "$@" >/dev/null 2>&1 || status=$?
  [ "$status" -eq 0 ] || [ "$status" -eq 3 ]
}

n=0
for mode in 0 1 2; do
  for photo in "$WORK"/m$mode/*.rgb48; do
    n=$((n + 1))
    cp "$photo" "$OUT/raw48/m$mode.rgb48"
    patch_tile "$OUT/raw48/m$mode.rgb48" 4 3 0 $mode
    cp "${photo%.rgb48}.truth.json" "$OUT/truth/m$mode.json"
    basename "$photo" >"$OUT/photoname/m$mode.txt"
    analyze "$photo" --mode $mode --bri "$OUT/result/m$mode.bri"
    analyze "$photo" --mode $mode --method 5 --colour --bri "$OUT/result/m$mode-colour.bri"
    processor_seed "$photo" "$OUT/processor/m$mode-yuv" $mode 0 10 63
    processor_seed "$photo" "$OUT/processor/m$mode-model" $mode 0 5 $((63 + 65536))
    processor_seed "$photo" "$OUT/processor/m$mode-kn" $mode 0 3 0
    "$BIN/ledphoto" command --photo "$photo" --bri "$OUT/result/m$mode.bri" --mode $mode \
      --method $((mode * 3)) --boundary $mode --channel $((mode % 2)) -o "$OUT/command/m$mode"
  done
done
cp "$WORK"/fits/*.fit "$OUT/fits/tile.fit"
cp "$WORK"/fits-top-down/*.fit "$OUT/fits/tile-top-down.fit"
cp "$WORK"/fits-bottom-up/*.fit "$OUT/fits/tile-bottom-up.fit"
cp "$WORK"/fits/*.truth.json "$OUT/truth/fits.json"
"$BIN/ledphoto" cdinfo "$WORK"/m0/*.rgb48 -o "$OUT/correction/m0.CDInfo" --min 100 >/dev/null 2>&1
"$BIN/ledphoto" cdinfo "$WORK"/m2/*.rgb48 -o "$OUT/correction/m2.CDInfo" --min 60 >/dev/null 2>&1
"$BIN/ledphoto" cdinfo "$OUT/fits/tile.fit" -o "$OUT/correction/fits.CDInfo" --min 40 >/dev/null 2>&1
printf '%s\n' '[cam 1]-(02-03)-Gb-(10, 20, 30, 40)-(1,2)-(3 of 4).fit' \
  >"$OUT/photoname/prefix.txt"
printf '%s\n' '(12-34)-MR-(0,0,640,360)-(2,1)-(9 of 9).cr3' >"$OUT/photoname/tight.txt"
"$BIN/fuzz-dng-seed" "$OUT/libraw/bayer.dng"
rm -rf "$WORK"
[ "$n" -eq 3 ] || { echo "make_seeds.sh: expected three rendered photos, got $n" >&2; exit 1; }
