#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build tree into a fresh prefix with `cmake --install`, checks the layout, runs the
# installed program, lints the installed manual pages, and uninstalls from the install manifest.
# Usage: check_install.sh CMAKE BUILD_DIR VERSION
set -euo pipefail
cmake=$1 build=$2 version=$3
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/package/common.sh
source "$here/common.sh"
need groff gzip

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

"$cmake" --install "$build" --prefix "$prefix" --strip >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "cmake --install failed"; exit 1; }

check_layout "$prefix"
check_runs "$prefix/games/velmo" "$work"
check_command_line "$prefix/games/velmo" "$version" "$work"
check_session "$prefix/games/velmo" "$prefix/share/doc/velmo/examples/session.keys" "$work"
check_manual "$prefix/share/man/man6/velmo.6.gz" "$prefix/share/man/es/man6/velmo.6.gz"

# Uninstall the way the README says: every file in the manifest, and nothing else, goes.
manifest=$build/install_manifest.txt
if [ -f "$manifest" ]; then
  xargs rm <"$manifest"
  left=$(find "$prefix" -type f)
  [ -z "$left" ] || fail "files left after removing the manifest's: $left"
else
  fail "cmake --install wrote no $manifest"
fi

[ "$failures" = 0 ] || exit 1
echo "install layout, program, command line, session, manual pages and uninstall: all right"
