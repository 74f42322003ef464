#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs every benchmark and prints its figures.
#   bench/run_all.sh            builds the dev preset, then runs the full benchmarks (about 1 minute)
#   bench/run_all.sh --quick    a few seconds: only shows that every benchmark runs
#   --bin DIR                   the built bench/ directory to use, without building
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
quick=()
bin=""
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=(--quick) ;;
    --bin) bin="$2"; shift ;;
    *) echo "usage: $0 [--quick] [--bin DIR]" >&2; exit 2 ;;
  esac
  shift
done
if [ -z "$bin" ]; then
  cd "$here/.."
  scripts/deps bench
  cmake --preset dev >/dev/null
  cmake --build --preset dev --target bench_idle bench_echo bench_screens bench_startup \
    bench_throughput bench_memory bench_paste >/dev/null
  bin="$here/../build/dev/bench"
fi

echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $(date -u '+%Y-%m-%d %H:%M UTC')"
command -v strace >/dev/null || echo "note: strace is not installed; write calls are not counted (apt-get install strace)"
[ ${#quick[@]} -eq 0 ] || echo "quick run: it shows that every benchmark runs; its figures mean nothing"
failed=0
for b in bench_idle bench_echo bench_screens bench_startup bench_throughput bench_memory bench_paste; do
  echo
  if ! "$bin/$b" "${quick[@]}"; then
    echo "$b did not run through" >&2
    failed=1
  fi
done
# The web page's budgets, in a full run where the web preset has been built and the browser tests'
# modules are installed (cmake --preset web && cmake --build --preset web; npm ci in
# tests/web/browser). Its quick run is a test of the web preset, not of this one.
site="$here/../build/web/site"
if [ ${#quick[@]} -eq 0 ]; then
  echo
  if [ -f "$site/velmo.wasm" ] && [ -d "$here/../tests/web/browser/node_modules" ]; then
    node "$here/bench_web.mjs" "$site" || { echo "bench_web did not run through" >&2; failed=1; }
  else
    echo "bench_web: skipped (no build/web/site or no tests/web/browser/node_modules)"
  fi
fi
exit $failed
