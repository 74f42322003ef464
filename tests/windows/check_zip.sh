#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows zip as a user gets it: velmo.exe, the README (with docs/windows.md, which it links
# to) and the licence in one folder, the program needing no DLL beyond Windows' own, and the
# packed (stripped) program still running.
# Usage: check_zip.sh CPACK BUILD_DIR VERSION OBJDUMP EMULATOR
set -euo pipefail
cpack=$1 build=$2 version=$3 objdump=$4 emulator=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$cpack" -G ZIP --config "$build/CPackConfig.cmake" -B "$work/out" >/dev/null
zip="$work/out/velmo-$version-windows-x64.zip"
[ -f "$zip" ] || { echo "no $zip"; exit 1; }

folder="velmo-$version-windows-x64"
listed=$(cd "$work" && cmake -E tar tf "$zip" | grep -v '/$' | LC_ALL=C sort | tr '\n' ' ')
expected="$folder/LICENSE $folder/README.md $folder/docs/windows.md $folder/velmo.exe "
if [ "$listed" != "$expected" ]; then
  echo "the zip holds: $listed"
  echo "expected:      $expected"
  exit 1
fi

(cd "$work" && cmake -E tar xf "$zip")
exe="$work/$folder/velmo.exe"
dlls=$("$objdump" -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr '[:upper:]' '[:lower:]' | sort -u)
for dll in $dlls; do
  case $dll in
    kernel32.dll | msvcrt.dll | api-ms-win-*.dll | user32.dll | advapi32.dll) ;;
    *)
      echo "velmo.exe needs $dll, which Windows does not have"
      exit 1
      ;;
  esac
done
echo "velmo.exe: $(stat -c %s "$exe") bytes, needs only: ${dlls//$'\n'/ }"

version_line=$("$emulator" "$exe" --version </dev/null | head -n 1 | tr -d '\r')
[ "$version_line" = "Velmo $version" ] || { echo "velmo.exe --version said: $version_line"; exit 1; }
