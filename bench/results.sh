#!/usr/bin/env bash
# Result files of the bench photos, for proving that a change keeps every
# result: runs ledphoto-analyze on each photo of the bench set with every
# extraction method, without and with the colour pass, and every boundary
# with the default method, and writes the result files to OUT.
#   bench/results.sh BIN PHOTOS OUT [REF]
# PHOTOS holds one folder per photo (*.rgb48, the mode from the truth beside
# it). The consoles are kept with OUT's path replaced, so two runs compare
# byte for byte; with REF, OUT is compared with it and any difference fails.
# Result files of one format version are compared byte for byte. A build
# that writes another version writes other bytes anyway; such files are
# compared by what every version records (BIN's ledphoto dump --core: the
# units, compensation, colour pass and pitch, per cell X, Y, Z, positions,
# clipped pixels and flags), which BIN reads of every version.
# RESULTS_ARGS, when set, is added to every run's command options (for
# example --no-checks, to compare the detection and grid steps' results).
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
  # shellcheck disable=SC2086
  "$BIN/ledphoto" command --photo "$photo" --bri "$bri" "$@" ${RESULTS_ARGS:-} |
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
# The format version of a result file (bytes 16-19).
version() { od -An -tu4 -j16 -N4 "$1" | tr -d ' '; }

# same_result A B: true when both files record the same.
same_result() {
  local a b
  if [ "$(version "$1")" = "$(version "$2")" ]; then
    cmp -s "$1" "$2"
    return
  fi
  a=$("$BIN/ledphoto" dump --core "$1") && b=$("$BIN/ledphoto" dump --core "$2") && [ "$a" = "$b" ]
}

# compare REF: every console and the set of files byte for byte, then each
# result file present on both sides.
compare() {
  local ref=$1 status=0 f name
  diff -r -x '*.bri' "$ref" "$OUT" || status=1
  for f in "$ref"/*.bri "$OUT"/*.bri; do
    [ -e "$f" ] || continue
    name=$(basename "$f")
    [ "$f" = "$OUT/$name" ] && [ -e "$ref/$name" ] && continue  # compared from REF's side
    if [ ! -e "$ref/$name" ] || [ ! -e "$OUT/$name" ]; then
      echo "results: $name is in only one of $ref and $OUT"
      status=1
    elif ! same_result "$ref/$name" "$OUT/$name"; then
      echo "results: $name differs (format versions $(version "$ref/$name") and" \
        "$(version "$OUT/$name"))"
      status=1
    fi
  done
  [ "$status" -eq 0 ] && echo "results: every console and result file the same as in $ref"
  return "$status"
}
if [ $# -ge 4 ]; then
  compare "$4"
fi
