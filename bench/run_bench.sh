#!/usr/bin/env bash
# The benchmark: renders the fixed photo set once into BUILD/bench-cache,
# times ledphoto-analyze on every photo as a whole process, then breaks one
# photo's run down by step. Figures only; nothing here fails a build.
#   BENCH_RUNS    runs per photo (5)
#   BENCH_STEPS   photo labels for the step breakdown (tile large tilted xlarge),
#                 "all" for every photo
#   BENCH_METHODS photo label whose run is repeated with every method (large)
# Time per pixel is shown as a multiple of that of a photo taking the same
# path: medium for the grids the chains assemble (tile, large), tilted for
# those that fall back to the matrix mapping (xlarge). Both fall back for
# one reason: their rows spread over more of the y order than the chain
# building's candidate window (four times the columns) holds, so the first
# chain cycle rejects rows and leaves too few spots. xlarge's rows do at
# 320 columns with a 1 degree tilt and the perspective; tilted, with the
# pitch, perspective and vignetting of xlarge but a third of its columns,
# needs 8 degrees. Chain building plus isolated-spot removal per LED is
# compared with the 8 MP tile's. Last, the grid from the spots' lattice on
# synthetic tiles of 64 000 spots.
set -uo pipefail
BUILD=${1:-build}
BIN="$BUILD/bin"
CACHE="$BUILD/bench-cache"
RUNS=${BENCH_RUNS:-5}
STEPS=${BENCH_STEPS:-tile large tilted xlarge}
METHODS=${BENCH_METHODS:-large}

# Bumped whenever the renderer's output changes, so the cache is rendered anew.
RENDER_VERSION=2
# label|render options
SET=(
  "small-32x16|--cols 32 --rows 16 --pitch 24 --seed 11"
  "tile-128x64-8MP|--cols 128 --rows 64 --pitch 30 --perspective 0.02,0.01 --seed 12"
  "medium-80x50-5MP|--cols 80 --rows 50 --pitch 34 --perspective 0.05,0.03 --rotation 1 --vignetting 0.15 --seed 17"
  "large-160x100-22MP|--cols 160 --rows 100 --pitch 34 --perspective 0.05,0.03 --rotation 1 --vignetting 0.15 --seed 13"
  "xlarge-320x200-40MP|--cols 320 --rows 200 --pitch 24 --perspective 0.05,0.03 --rotation 1 --vignetting 0.15 --seed 16"
  "tilted-100x62-5MP|--cols 100 --rows 62 --pitch 24 --perspective 0.05,0.03 --rotation 8 --vignetting 0.15 --seed 18"
  "mode1-64x32|--cols 64 --rows 32 --mode 1 --pitch 32 --seed 14"
  "mode2-64x32|--cols 64 --rows 32 --mode 2 --pitch 32 --seed 15"
)

photos=()
for entry in "${SET[@]}"; do
  label=${entry%%|*}
  opts=${entry#*|}
  dir="$CACHE/$label"
  # Rendered again only when its options changed.
  stamp="v$RENDER_VERSION $opts"
  if [ "$(cat "$dir/options" 2>/dev/null)" != "$stamp" ] || ! ls "$dir"/*.rgb48 >/dev/null 2>&1; then
    rm -rf "$dir"
    mkdir -p "$dir"
    # shellcheck disable=SC2086
    if ! "$BIN/ledphoto" render --out "$dir" $opts >/dev/null; then
      echo "bench: cannot render $label" >&2
      continue
    fi
    echo "$stamp" >"$dir/options"
  fi
  photos+=("$(ls "$dir"/*.rgb48)")
done

echo
"$BIN/ledphoto-bench" startup
echo
"$BIN/ledphoto-bench" process --runs "$RUNS" --pixel-base medium-80x50-5MP \
  --pixel-base tilted-100x62-5MP "${photos[@]}"
for p in "${photos[@]}"; do
  [[ "$(basename "$(dirname "$p")")" == "$METHODS"-* ]] &&
    "$BIN/ledphoto-bench" process --runs "$RUNS" --methods --checks "$p" |
    sed -n '/by extraction method/,$p'
done

echo
echo "Steps of one run, in-process:"
for p in "${photos[@]}"; do
  label=$(basename "$(dirname "$p")")
  if [ "$STEPS" != all ]; then
    wanted=0
    for w in $STEPS; do [[ "$label" == "$w"-* ]] && wanted=1; done
    [ "$wanted" = 1 ] || continue
  fi
  echo
  echo "[$label]"
  "$BIN/ledphoto-bench" steps "$p"
done

# Chain building plus isolated-spot removal per LED against the 8 MP tile,
# from several fresh runs of each photo in turn.
chain_photos=()
for want in tile-128x64-8MP large-160x100-22MP xlarge-320x200-40MP; do
  for p in "${photos[@]}"; do
    [ "$(basename "$(dirname "$p")")" = "$want" ] && chain_photos+=("$p")
  done
done
if [ "${#chain_photos[@]}" -gt 1 ]; then
  echo
  "$BIN/ledphoto-bench" chains --runs "$((RUNS * 2 + 1))" "${chain_photos[@]}"
fi

# The grid from the spots' lattice, on synthetic centres of 64 000 spots.
echo
"$BIN/ledphoto-bench" lattice --runs "$((RUNS * 2 + 1))"
exit 0
