#!/usr/bin/env bash
# run_fuzz.sh BUILD SECONDS: runs every fuzz target of BUILD for SECONDS
# from its corpora, up to nproc targets at once. Fails when any target
# finds something (crash, sanitizer report, failed check, timeout, memory
# blow-up); the input is kept in build/fuzz-findings/TARGET/.
#
# Corpora of a target: BUILD/fuzz-corpus/TARGET (what the runs found,
# kept between runs), BUILD/fuzz-seeds/TARGET (made by the build) and
# fuzz/regressions/TARGET (the inputs of past findings; every finding goes
# there). FUZZ_REGRESSIONS=0 leaves the regressions out, to hunt for new
# findings while known ones are being fixed. FUZZ_TARGETS="a b" runs only
# those targets. FUZZ_SEED=N fixes libFuzzer's random seed, so that a run
# from the same corpora mutates the same way every time (a slower machine
# runs a prefix of the same inputs); unset, every run explores anew.
set -euo pipefail
BUILD=$1
SECONDS_EACH=$2
ROOT=$(cd "$(dirname "$0")/.." && pwd)
FINDINGS=$ROOT/build/fuzz-findings
LOGS=$BUILD/fuzz-logs
source "$ROOT/fuzz/sanitizer-env.sh"

# target max_len dictionary: the largest input worth trying, per format.
TABLE="command 2200 -
photoname 320 photoname
raw48 32768 -
result 4096 result
correction 4096 correction
fits 32768 fits
libraw 65536 libraw
truth 16384 truth
processor 32768 -"

LIMITS=(-timeout=10 -rss_limit_mb=2048 -close_fd_mask=1)

# Each regression input alone, in a process of its own: a decoder's state
# left by an earlier input can hide a fault.
replay() {  # target
  local f ok=0
  for f in "$ROOT/fuzz/regressions/$1"/*; do
    [ -f "$f" ] || continue
    if ! "$BUILD/bin/fuzz-$1" "${LIMITS[@]}" -artifact_prefix="$FINDINGS/$1/" "$f" >>"$LOGS/$1.log" 2>&1; then
      echo "regression input $f fails" >>"$LOGS/$1.log"
      cp "$f" "$FINDINGS/$1/"
      ok=1
    fi
  done
  return $ok
}

run_one() {  # target max_len dict
  local t=$1 dirs=("$BUILD/fuzz-corpus/$1" "$BUILD/fuzz-seeds/$1") args=()
  rm -rf "${FINDINGS:?}/$t"
  mkdir -p "$FINDINGS/$t" "$BUILD/fuzz-corpus/$t"
  : >"$LOGS/$t.log"
  if [ "${FUZZ_REGRESSIONS:-1}" != 0 ] && [ -d "$ROOT/fuzz/regressions/$t" ]; then
    replay "$t" || return 1
    dirs+=("$ROOT/fuzz/regressions/$t")
  fi
  [ "$3" != - ] && args+=("-dict=$ROOT/fuzz/dict/$3.dict")
  [ -n "${FUZZ_SEED:-}" ] && args+=("-seed=$FUZZ_SEED")
  "$BUILD/bin/fuzz-$t" -max_total_time="$SECONDS_EACH" "${LIMITS[@]}" -max_len="$2" \
    -print_final_stats=1 -artifact_prefix="$FINDINGS/$t/" "${args[@]}" "${dirs[@]}" \
    >>"$LOGS/$t.log" 2>&1
}

mkdir -p "$LOGS" "$FINDINGS"
declare -A pids
jobs_max=$(nproc)
while read -r t len dict; do
  [ -n "${FUZZ_TARGETS:-}" ] && [[ " $FUZZ_TARGETS " != *" $t "* ]] && continue
  while [ "$(jobs -rp | wc -l)" -ge "$jobs_max" ]; do wait -n || true; done
  run_one "$t" "$len" "$dict" &
  pids[$t]=$!
done <<<"$TABLE"

declare -A statuses
for t in "${!pids[@]}"; do
  statuses[$t]=0
  wait "${pids[$t]}" || statuses[$t]=$?
done

failed=0
printf '%-12s %-8s %14s\n' target result executions
for t in $(printf '%s\n' "${!pids[@]}" | sort); do
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$LOGS/$t.log" | tail -1)
  if [ "${statuses[$t]}" -eq 0 ] && [ -z "$(ls -A "$FINDINGS/$t")" ]; then
    printf '%-12s %-8s %14s\n' "$t" clean "${execs:-?}"
    rmdir "$FINDINGS/$t"
    continue
  fi
  failed=1
  printf '%-12s %-8s %14s  exit %d, log %s\n' "$t" FINDING "${execs:-?}" "${statuses[$t]}" "$LOGS/$t.log"
  grep -E 'ERROR|SUMMARY|fuzz check failed|runtime error|regression input' "$LOGS/$t.log" | head -6 | sed 's/^/    /' || true
  ls "$FINDINGS/$t"/* 2>/dev/null | sed 's/^/    input: /' || true
done
if [ "$failed" -ne 0 ]; then
  echo "fuzz: findings above; once fixed, add each input to fuzz/regressions/TARGET/" >&2
  exit 1
fi
