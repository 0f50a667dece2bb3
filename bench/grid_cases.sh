#!/usr/bin/env bash
# The grid checks on rendered tiles that leave the chains' assumptions:
# per case and seed, what a run records without the checks (--no-checks,
# the detection and grid steps alone) and with them (the default).
#   bench/grid_cases.sh BIN OUT
# Columns: lit LEDs in the truth; then per run the result (hr), LEDs
# recorded, lit LEDs recorded more than half a pitch from their own LED
# (misplaced) and dead LEDs recorded (dead lit), from ledphoto compare.
set -uo pipefail
BIN=$1
OUT=$2
mkdir -p "$OUT"
# label|mode|render options
CASES=(
  "rotated 12|0|--cols 40 --rows 24 --sigma 2 --rotation 12 --perspective 0.03,0.02"
  "rotated 15|0|--cols 40 --rows 24 --sigma 2 --rotation 15 --perspective 0.04,-0.02"
  "rotated 25|0|--cols 40 --rows 24 --sigma 2 --rotation 25 --perspective 0.03,0.03 --dead 10"
  "rotated 40|0|--cols 40 --rows 24 --sigma 2 --rotation 40 --perspective 0.05,0.02"
  "rotated -40|0|--cols 36 --rows 28 --sigma 2 --rotation -40 --perspective -0.03,0.04 --dead 8"
  "mode 1 rotated 25|1|--mode 1 --cols 24 --rows 14 --pitch 32 --rotation 25 --perspective 0.03,0.02"
  "lognormal 50 %|0|--cols 40 --rows 24 --spread 0.5 --spread-kind lognormal"
  "pitch 10|0|--cols 48 --rows 30 --pitch 10 --spread 0.3 --spread-kind lognormal"
  "fallback, lognormal 50 %|0|--cols 100 --rows 62 --pitch 24 --perspective 0.05,0.03 --rotation 8 --spread 0.5 --spread-kind lognormal"
  "dead 1 %, strays|0|--cols 40 --rows 24 --dead 10 --strays 10"
  "dead 3 %, halo, hot, Bayer|0|--cols 40 --rows 24 --dead 29 --strays 12 --halo 0.05 --hot 29 --hot-beside-dead --bayer"
  "mode 1 dead 3 %, hot, halo|1|--mode 1 --cols 24 --rows 14 --pitch 32 --dead 10 --hot 10 --hot-beside-dead --halo 0.05"
  "mode 2 rotated 15|2|--mode 2 --cols 24 --rows 14 --pitch 32 --rotation -15 --perspective 0.02,0.03 --dead 4"
  "mode-1 photo in mode 0|0|--mode 1 --cols 20 --rows 12 --pitch 30"
)
SEEDS=${GRID_SEEDS:-"1 2 3"}

# hr recorded misplaced deadlit of one run, from the console and compare.
figures() {  # photo truth bri args...
  local photo=$1 truth=$2 bri=$3 mode=$4
  shift 4
  rm -f "$bri"
  local hr
  hr=$("$BIN/ledphoto" command --photo "$photo" --bri "$bri" --mode "$mode" "$@" |
    "$BIN/ledphoto-analyze" 2>/dev/null | sed -n 's/^hr=//p')
  if [ ! -f "$bri" ]; then
    echo "$hr - - -"
    return
  fi
  local cmp
  cmp=$("$BIN/ledphoto" compare "$truth" "$bri")
  local recorded misplaced found
  recorded=$(sed -n 's/^LEDs recorded: *\([0-9]*\) cells.*/\1/p' <<<"$cmp")
  found=$(sed -n 's/^LEDs found: *\([0-9]*\) .*/\1/p' <<<"$cmp")
  misplaced=$(sed -n 's/^LEDs misplaced: *\([0-9]*\) .*/\1/p' <<<"$cmp")
  echo "$hr $recorded $misplaced $((recorded - found))"
}

printf "%-28s %4s %5s | %-28s | %-28s\n" "" "" "" "without the checks" "with the checks"
printf "%-28s %4s %5s | %11s %5s %5s %4s | %11s %5s %5s %4s\n" case seed lit hr recorded \
  misplaced "dead lit" hr recorded misplaced "dead lit"
for entry in "${CASES[@]}"; do
  IFS='|' read -r label mode opts <<<"$entry"
  for seed in $SEEDS; do
    dir="$OUT/$(echo "$label" | tr -c 'a-zA-Z0-9\n' '_')-$seed"
    rm -rf "$dir"
    mkdir -p "$dir"
    # shellcheck disable=SC2086
    out=$("$BIN/ledphoto" render --out "$dir" $opts --seed "$seed" 2>/dev/null) || continue
    photo=$(sed -n 1p <<<"$out")
    truth=$(sed -n 2p <<<"$out")
    lit=$(grep -o '"lit": true' "$truth" | wc -l)
    read -r hr0 rec0 mis0 dead0 < <(figures "$photo" "$truth" "$dir/unchecked.bri" "$mode" --no-checks)
    read -r hr1 rec1 mis1 dead1 < <(figures "$photo" "$truth" "$dir/checked.bri" "$mode")
    printf "%-28s %4s %5s | %11s %5s %5s %4s | %11s %5s %5s %4s\n" "$label" "$seed" "$lit" \
      "$hr0" "$rec0" "$mis0" "$dead0" "$hr1" "$rec1" "$mis1" "$dead1"
  done
done
