#!/usr/bin/env bash
# A sweep of rendered tiles through the analyser with its grid checks:
# every mode at rotations from -45 to 45 degrees in steps of 5, each with
# four seeds (perspective, dead LEDs and strays following the seed), and 25
# seeds of each hard kind (lognormal spread, pitch 10, halo with hot LEDs
# beside dead ones and a Bayer mosaic, the same with a background ramp,
# two-spot tiles), and 8 seeds of a tilted 100 x 62 tile that falls back
# to the matrix mapping with a lognormal spread. Prints per kind the runs, the failed runs, the runs that
# recorded a lit LED in another cell or a dead LED, and the runs that left
# lit LEDs out.
#   bench/grid_sweep.sh BIN [JOBS]
set -uo pipefail
BIN=$1
JOBS=${2:-$(nproc)}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# One run: KIND SEED MODE RENDER-OPTIONS... -> "KIND SEED HR RECORDED LIT MISPLACED DEADLIT"
one() {
  local kind=$1 seed=$2 mode=$3
  shift 3
  local d="$WORK/$kind-$seed"
  mkdir -p "$d"
  local out photo truth hr lit
  out=$("$BIN/ledphoto" render --out "$d" "$@" --seed "$seed" 2>/dev/null)
  photo=$(sed -n 1p <<<"$out")
  truth=$(sed -n 2p <<<"$out")
  hr=$("$BIN/ledphoto" command --photo "$photo" --bri "$d/r.bri" --mode "$mode" |
    "$BIN/ledphoto-analyze" 2>/dev/null | sed -n 's/^hr=//p')
  lit=$(grep -o '"lit": true' "$truth" | wc -l)
  if [ -f "$d/r.bri" ]; then
    local cmp rec found mis
    cmp=$("$BIN/ledphoto" compare "$truth" "$d/r.bri")
    rec=$(sed -n 's/^LEDs recorded: *\([0-9]*\) cells.*/\1/p' <<<"$cmp")
    found=$(sed -n 's/^LEDs found: *\([0-9]*\) .*/\1/p' <<<"$cmp")
    mis=$(sed -n 's/^LEDs misplaced: *\([0-9]*\) .*/\1/p' <<<"$cmp")
    echo "$kind $seed $hr $rec $lit $mis $((rec - found))"
  else
    echo "$kind $seed $hr - $lit - -"
  fi
  rm -rf "$d"
}
export -f one
export BIN WORK

jobs_list() {
  local mode rot seed kx ky geo
  for mode in 0 1 2; do
    if [ "$mode" = 0 ]; then geo="--cols 40 --rows 24 --pitch 24 --sigma 2"; else
      geo="--cols 24 --rows 14 --pitch 32"; fi
    for rot in $(seq -45 5 45); do
      for seed in 1 2 3 4; do
        kx=$(awk -v s="$seed" -v r="$rot" 'BEGIN{srand(s * 7 + r + 50); printf "%.3f", (rand() - 0.5) * 0.1}')
        ky=$(awk -v s="$seed" -v r="$rot" 'BEGIN{srand(s * 13 + r + 90); printf "%.3f", (rand() - 0.5) * 0.1}')
        echo "mode$mode-rotated $((seed * 100 + rot + 45)) $mode --mode $mode $geo --rotation $rot --perspective $kx,$ky --dead $((seed % 4 * 5)) --strays $((seed % 3 * 4))"
      done
    done
  done
  for seed in $(seq 1 25); do
    echo "lognormal $seed 0 --cols 40 --rows 24 --spread 0.5 --spread-kind lognormal"
    echo "pitch10 $seed 0 --cols 48 --rows 30 --pitch 10 --spread 0.3 --spread-kind lognormal"
    echo "hard $seed 0 --cols 40 --rows 24 --dead 29 --strays 12 --halo 0.05 --hot 29 --hot-beside-dead --bayer"
    echo "hard-ramp $seed 0 --cols 40 --rows 24 --dead 20 --strays 8 --halo 0.05 --hot 20 --hot-beside-dead --bayer --ramp 0.3,-0.2 --rotation 7"
    echo "mode1-hard $seed 1 --mode 1 --cols 24 --rows 14 --pitch 32 --dead 10 --hot 10 --hot-beside-dead --halo 0.05"
    echo "mode2-lognormal $seed 2 --mode 2 --cols 24 --rows 14 --pitch 32 --spread 0.5 --spread-kind lognormal --dead 5"
  done
  # Grids of more than 1000 LEDs that fall back to the matrix mapping.
  for seed in $(seq 1 8); do
    echo "fallback-lognormal $seed 0 --cols 100 --rows 62 --pitch 24 --perspective 0.05,0.03 --rotation 8 --spread 0.5 --spread-kind lognormal --dead 20"
  done
}

jobs_list | xargs -P "$JOBS" -L 1 bash -c 'one "$@"' _ >"$WORK/results.txt"
printf "%-18s %5s %7s %19s %13s\n" kind runs failed "misplaced/dead lit" "missing lit"
awk '{k = $1; n[k]++}
     $3 != 0 {f[k]++}
     $3 == 0 && ($6 > 0 || $7 > 0) {bad[k]++}
     $3 == 0 && $4 != $5 {miss[k]++}
     END {for (k in n) printf "%-18s %5d %7d %19d %13d\n", k, n[k], f[k], bad[k], miss[k]}' \
  "$WORK/results.txt" | sort
awk '$3 != 0 || $6 > 0 || $7 > 0 || $4 != $5 {print "  " $0}' "$WORK/results.txt"
