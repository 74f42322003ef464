#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The release as a distribution takes it: scripts/release makes the source tarball and the
# Debian package; lintian (pedantic) finds no error or warning in the package; the package built
# a second time from the tarball, unpacked elsewhere, is byte for byte the same; and the tarball
# alone builds and passes its unit tests. Run by scripts/test, which installs lintian.
# Usage: tests/package/check_release.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
source tests/package/common.sh

if ! git rev-parse --verify -q HEAD >/dev/null; then
  echo "SKIP: not a git checkout, so there is no commit to release"
  exit 0
fi
command -v lintian >/dev/null || { echo "FAIL: lintian is not installed (scripts/test installs it)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jobs=$(nproc)
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct HEAD)}

scripts/release --source-and-deb "$work/out" >"$work/release.log" 2>&1 ||
  { cat "$work/release.log" >&2; echo "FAIL: scripts/release failed" >&2; exit 1; }
(cd "$work/out" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the files"
tarball=$(ls "$work"/out/velmo-*.tar.gz)
deb=$(ls "$work"/out/velmo_*.deb)

# Lintian, as pedantic as it goes: any E or W tag fails; I and P tags are shown.
lintian -EIL +pedantic "$deb" >"$work/lintian.txt" 2>&1 || true
sed -i '/^running with root privileges is not recommended!$/d' "$work/lintian.txt"
if [ -s "$work/lintian.txt" ]; then
  echo "lintian:"
  cat "$work/lintian.txt"
fi
if grep -q '^[EW]: ' "$work/lintian.txt"; then
  fail "lintian reports errors or warnings on $(basename "$deb")"
fi

# The tarball is unpacked twice: once under a different path for a second package build, and
# the tarball's own unit tests build in parallel with it.
mkdir -p "$work/elsewhere/deeper" "$work/unit"
tar -xzf "$tarball" -C "$work/elsewhere/deeper"
tar -xzf "$tarball" -C "$work/unit"
src_again=$(echo "$work"/elsewhere/deeper/velmo-*)
src_unit=$(echo "$work"/unit/velmo-*)

(
  cd "$src_again"
  cmake --preset package >"$work/again.log" 2>&1 &&
    cmake --build --preset package -j "$jobs" >>"$work/again.log" 2>&1 &&
    cpack --config build/package/CPackConfig.cmake -B "$work/again" >>"$work/again.log" 2>&1
) &
again=$!
(
  cmake -S "$src_unit" -B "$src_unit/build/unit" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELMO_TESTS=ON -DVELMO_WERROR=ON &&
    cmake --build "$src_unit/build/unit" -j "$jobs" \
      --target velmo_unit_tests velmo_program_tests velmo_posix_tests &&
    ctest --test-dir "$src_unit/build/unit" -L "^(unit|program|posix)$" -j "$jobs" --output-on-failure
) >"$work/unit.log" 2>&1 &
unit=$!

if wait "$again"; then
  second=$(ls "$work"/again/velmo_*.deb)
  if cmp -s "$deb" "$second"; then
    echo "reproducible: $(basename "$deb") built twice, in two places, is the same ($(sha256sum <"$deb" | cut -c1-16))"
  else
    fail "the package built a second time differs from the first"
    diff <(dpkg-deb -c "$deb") <(dpkg-deb -c "$second") >&2 || true
    diff <(dpkg-deb -I "$deb") <(dpkg-deb -I "$second") >&2 || true
  fi
else
  cat "$work/again.log" >&2
  fail "the second package build failed"
fi

if wait "$unit"; then
  echo "the tarball alone: $(grep -E 'tests passed' "$work/unit.log")"
else
  cat "$work/unit.log" >&2
  fail "the tarball does not build or pass its unit tests on its own"
fi

[ "$failures" = 0 ] || exit 1
echo "release: tarball, package, lintian, reproducibility: all right"
