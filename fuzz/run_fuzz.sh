#!/usr/bin/env bash
# run_fuzz.sh BUILD SECONDS: runs every fuzz target of BUILD for SECONDS
# from its corpora, up to nproc targets at once. Fails when any target
# finds something (crash, sanitizer report, failed check, timeout, memory
# blow-up); the input is kept in build/fuzz-findings/TARGET/.
#
# The fits and libraw routes run their third-party decoder in a forked
# process, as the analyser does. A decoder that dies there (a sanitizer
# report, a crash, its time limit) is contained: the route answers
# "damaged". That fails no run; the summary counts such deaths and their
# inputs are kept in build/fuzz-findings/TARGET/contained/. Each target
# runs in its findings folder with a relative artifact prefix, and its
# forked decoders run in contained/, so that nothing libFuzzer writes there
# passes for a finding of ours.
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
BUILD=$(cd "$1" && pwd)  # absolute: each target runs in its findings folder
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

LIMITS=(-timeout=10 -rss_limit_mb=2048 -close_fd_mask=1 -artifact_prefix=./)

# Each regression input alone, in a process of its own: a decoder's state
# left by an earlier input can hide a fault.
replay() {  # target
  local f ok=0
  for f in "$ROOT/fuzz/regressions/$1"/*; do
    [ -f "$f" ] || continue
    if ! "$BUILD/bin/fuzz-$1" "${LIMITS[@]}" "$f" >>"$LOGS/$1.log" 2>&1; then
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
  mkdir -p "$FINDINGS/$t/contained" "$BUILD/fuzz-corpus/$t"
  cd "$FINDINGS/$t"
  export FUZZ_CONTAINED_DIR=$FINDINGS/$t/contained
  : >"$LOGS/$t.log"
  if [ "${FUZZ_REGRESSIONS:-1}" != 0 ] && [ -d "$ROOT/fuzz/regressions/$t" ]; then
    replay "$t" || return 1
    dirs+=("$ROOT/fuzz/regressions/$t")
  fi
  [ "$3" != - ] && args+=("-dict=$ROOT/fuzz/dict/$3.dict")
  [ -n "${FUZZ_SEED:-}" ] && args+=("-seed=$FUZZ_SEED")
  "$BUILD/bin/fuzz-$t" -max_total_time="$SECONDS_EACH" "${LIMITS[@]}" -max_len="$2" \
    -print_final_stats=1 "${args[@]}" "${dirs[@]}" >>"$LOGS/$t.log" 2>&1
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

# Findings of ours: everything in the target's folder but contained/.
findings() {  # target
  ls -A "$FINDINGS/$1" 2>/dev/null | grep -vx contained || true
}

# The decoder deaths the target's processes counted (replays and the run),
# or - for a target without a forked decoder.
contained() {  # target
  sed -n 's/^stat::contained_decoder_deaths: *//p' "$LOGS/$1.log" |
    awk '{ n += $1; seen = 1 } END { print seen ? n : "-" }'
}

failed=0
printf '%-12s %-8s %14s %10s\n' target result executions contained
for t in $(printf '%s\n' "${!pids[@]}" | sort); do
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$LOGS/$t.log" | tail -1)
  kept=$(ls -A "$FINDINGS/$t/contained" 2>/dev/null | wc -l)
  [ "$kept" -eq 0 ] && { rmdir "$FINDINGS/$t/contained" 2>/dev/null || true; }
  if [ "${statuses[$t]}" -eq 0 ] && [ -z "$(findings "$t")" ]; then
    printf '%-12s %-8s %14s %10s\n' "$t" clean "${execs:-?}" "$(contained "$t")"
    rmdir "$FINDINGS/$t" 2>/dev/null || true
    continue
  fi
  failed=1
  printf '%-12s %-8s %14s %10s  exit %d, log %s\n' "$t" FINDING "${execs:-?}" "$(contained "$t")" \
    "${statuses[$t]}" "$LOGS/$t.log"
  grep -E 'ERROR|SUMMARY|fuzz check failed|runtime error|regression input' "$LOGS/$t.log" | head -6 | sed 's/^/    /' || true
  findings "$t" | sed "s|^|    input: $FINDINGS/$t/|"
done
for t in $(printf '%s\n' "${!pids[@]}" | sort); do
  [ -d "$FINDINGS/$t/contained" ] &&
    echo "$t: inputs of contained decoder deaths in $FINDINGS/$t/contained/" >&2
done
if [ "$failed" -ne 0 ]; then
  echo "fuzz: findings above; once fixed, add each input to fuzz/regressions/TARGET/" >&2
  exit 1
fi
