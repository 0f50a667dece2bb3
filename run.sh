#!/usr/bin/env bash
# Set-up, build and run: ./run.sh build | test | demo | bench
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$(pwd)
BUILD="$ROOT/build"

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
  *)
    echo "usage: ./run.sh build|test|demo|bench" >&2
    exit 2 ;;
esac
