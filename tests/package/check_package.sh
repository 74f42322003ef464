#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package with CPack, checks its metadata and contents with dpkg-deb, unpacks it
# into a scratch root, runs the unpacked program and lints its manual pages.
# Usage: check_package.sh CPACK BUILD_DIR VERSION
set -euo pipefail
cpack=$1 build=$2 version=$3
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/package/common.sh
source "$here/common.sh"
need dpkg-deb dpkg groff gzip

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$build" && "$cpack" -G DEB -B "$work/out") >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; exit 1; }

arch=$(dpkg --print-architecture)
deb=$work/out/velmo_${version}_${arch}.deb
if [ ! -f "$deb" ]; then
  fail "cpack made no $(basename "$deb"); it made: $(cd "$work/out" && ls ./*.deb 2>/dev/null)"
  exit 1
fi

# Metadata.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = velmo ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Section)" = games ] || fail "Section is '$(field Section)', not games"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)', not $arch"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] ||
  fail "Maintainer '$(field Maintainer)' is not 'Name <address>'"
description=$(field Description)
[ "$(wc -l <<<"$description")" -gt 3 ] || fail "Description has no long text"
grep -q 'pretends' <<<"$description" || fail "Description has no English text"
grep -q 'finge' <<<"$description" || fail "Description has no Spanish text"
depends=$(field Depends)
IFS=, read -ra entries <<<"$depends"
for library in libc6 libstdc++6 libgcc-s1; do
  found=no
  for entry in "${entries[@]}"; do
    entry=${entry# }
    [[ "$entry" == "$library (>= "[0-9]*")" ]] && found=yes
  done
  [ "$found" = yes ] || fail "Depends '$depends' lacks '$library (>= version)'"
done

# Contents: the listing holds exactly the expected files under /usr, owned by root.
listing=$(dpkg-deb -c "$deb")
files=$(awk '$1 !~ /^d/ {print $6}' <<<"$listing" | sed 's|^\./usr/||' | LC_ALL=C sort)
if [ "$files" != "$(expected_files)" ]; then
  fail "package contents differ from the expected layout:"
  diff <(expected_files) <(echo "$files") >&2 || true
fi
awk '$2 != "root/root" {print}' <<<"$listing" | grep -q . && fail "files not owned by root: $listing"
grep -q '^-rwxr-xr-x .* \./usr/games/velmo$' <<<"$listing" ||
  fail "./usr/games/velmo is not mode 755 in the package"

# Unpacked into a scratch root, the program runs and its pages are sound.
root=$work/root
dpkg-deb -x "$deb" "$root"
check_layout "$root/usr"
check_runs "$root/usr/games/velmo" "$work"
check_command_line "$root/usr/games/velmo" "$version" "$work"
check_manual "$root/usr/share/man/man6/velmo.6.gz" "$root/usr/share/man/es/man6/velmo.6.gz"
for page in "$root"/usr/share/man/man6/velmo.6.gz "$root"/usr/share/man/es/man6/velmo.6.gz; do
  zcat "$page" | grep -q "^\.TH VELMO 6 [0-9-]* \"Velmo $version\"" ||
    fail "$page is not headed as the page of Velmo $version"
done

# One version everywhere: the changelog (made from NEWS.md) starts with this version's entry.
latest=$(zcat "$root/usr/share/doc/velmo/changelog.gz" | head -n 1)
[ "$latest" = "velmo ($version) unstable; urgency=medium" ] ||
  fail "the changelog starts with '$latest', not version $version: NEWS.md lacks this version"

[ "$failures" = 0 ] || exit 1
echo "package $(basename "$deb"): metadata, contents, program and manual pages all right"
dpkg-deb -I "$deb"
