#!/usr/bin/env bash
# Set-up, build and run: ./run.sh build | test | demo | bench | fuzz [SECONDS] | check
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$(pwd)
BUILD="$ROOT/build"
# The sanitized build (clang++, ASan, UBSan, libFuzzer) of check and fuzz.
CHECK_BUILD="$ROOT/build-check"

install_deps() {
  local missing=()
  while read -r pkg; do
    pkg=${pkg%%#*}; pkg=$(echo "$pkg" | xargs)
    [ -z "$pkg" ] && continue
    dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
  done < deps.txt
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages; run as root:" >&2
    echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}" >&2
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
}

# build [TARGET...]: everything, or only the targets named.
build() {
  install_deps
  if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  local targets=()
  for t in "$@"; do targets+=(--target "$t"); done
  cmake --build "$BUILD" -j "$(nproc)" "${targets[@]}"
}

# build_check [TARGET]: configures and builds build-check (all, or TARGET).
build_check() {
  install_deps
  if [ ! -f "$CHECK_BUILD/CMakeCache.txt" ]; then
    cmake -S "$ROOT" -B "$CHECK_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_COMPILER=clang++ -DLEDPHOTO_FUZZ=ON >/dev/null
  fi
  cmake --build "$CHECK_BUILD" -j "$(nproc)" ${1:+--target "$1"}
}

case "${1:-}" in
  build) build ;;
  test)
    build
    ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)" ;;
  demo)
    # The demo needs only the tool and the child, not the tests.
    build ledphoto ledphoto-analyze
    exec "$ROOT/tools/demo.sh" "$BUILD" ;;
  bench)
    build
    exec "$ROOT/bench/run_bench.sh" "$BUILD" ;;
  fuzz)
    build_check fuzz
    exec "$ROOT/fuzz/run_fuzz.sh" "$CHECK_BUILD" "${2:-60}" ;;
  check)
    # Every test under ASan and UBSan, then a short fuzz run of each target.
    # Left out, both run in ./run.sh test:
    # - the raw reader's out-of-memory test. Its samples vector is allocated
    #   by the throwing operator new, which ASan turns into a fatal report
    #   instead of std::bad_alloc even with allocator_may_return_null;
    # - the damaged pixel-correction run of a copied analyser with the Canon
    #   module: clang 14's LeakSanitizer crashes in that child while it scans
    #   the module's thread-local storage ("Tracer caught signal 11").
    build_check
    (source "$ROOT/fuzz/sanitizer-env.sh" &&
      ctest --test-dir "$CHECK_BUILD" --output-on-failure -j "$(nproc)" \
        -E '^(RawFile[.]SamplesThatCannotBeAllocatedAreOutOfMemory|CameraRun[.]DamagedPixelCorrectionIsLeftOutWithOneLine)$')
    # A fixed seed: the check is the same run each time, never a lottery
    # over the third-party decoders; ./run.sh fuzz explores.
    FUZZ_SEED=${FUZZ_SEED:-1} exec "$ROOT/fuzz/run_fuzz.sh" "$CHECK_BUILD" 20 ;;
  *)
    echo "usage: ./run.sh build|test|demo|bench|fuzz [SECONDS]|check" >&2
    exit 2 ;;
esac
