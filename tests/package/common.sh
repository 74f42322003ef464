# shellcheck shell=bash
# SPDX-License-Identifier: MIT
# Shared by the install and package checks: what an installed Velmo holds and how to tell that it
# works. Sourced, not run.

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

need() {
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null; then
      echo "SKIP: $tool is not installed" >&2
      exit 77
    fi
  done
}

# Every file an installation holds, relative to its prefix. Anything more is a stray install rule.
expected_files() {
  printf '%s\n' \
    games/velmo \
    share/applications/velmo.desktop \
    share/doc/velmo/README.md \
    share/doc/velmo/changelog.gz \
    share/doc/velmo/copyright \
    share/doc/velmo/docs/consultation.png \
    share/doc/velmo/docs/menu.png \
    share/doc/velmo/docs/terminals.md \
    share/doc/velmo/docs/web-phone.png \
    share/doc/velmo/docs/web.png \
    share/doc/velmo/examples/session.keys \
    share/icons/hicolor/scalable/apps/velmo.svg \
    share/man/es/man6/velmo.6.gz \
    share/man/man6/velmo.6.gz |
    LC_ALL=C sort
}

# check_layout ROOT: the regular files under ROOT are exactly the expected ones.
check_layout() {
  local root=$1 found
  found=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
  if [ "$found" != "$(expected_files)" ]; then
    fail "installed files under $root differ from the expected layout:"
    diff <(expected_files) <(echo "$found") >&2 || true
  fi
  [ -x "$root/games/velmo" ] || fail "$root/games/velmo is not executable"
}

# run_piped PROGRAM KEYS OUT: runs PROGRAM with the bytes of KEYS as its keyboard and its
# transcript in OUT, and prints the exit status.
run_piped() {
  local status=0
  printf '%b' "$2" | timeout 20 "$1" >"$3" 2>&1 || status=$?
  echo "$status"
}

# check_runs PROGRAM WORK: the program shows its screens and quits on option 5, replays the
# session script, and fails as documented when piped input ends inside an entry.
check_runs() {
  local program=$1 work=$2 status
  status=$(run_piped "$program" ' 5\r' "$work/quit.out")
  [ "$status" = 0 ] || fail "$program with ' 5\\r' piped in ended with status $status, not 0"
  grep -q 'Numero de opcion: 5' "$work/quit.out" || fail "$program showed no menu with the entry 5"
  grep -q 'gracias por utilizar Velmo' "$work/quit.out" || fail "$program showed no farewell"

  status=$(run_piped "$program" ' 1' "$work/eof.out")
  [ "$status" = 1 ] || fail "input ending inside the menu entry gave status $status, not 1"
  grep -q '^Input past end of file in module VELMO    at address ' "$work/eof.out" ||
    fail "input ending inside the menu entry did not report 'Input past end of file'"
}

# check_command_line PROGRAM VERSION WORK: --help and --version answer on standard output with
# status 0, in Spanish for a Spanish locale; anything else is refused on standard error with
# status 2; the welcome screen names the version (a .0 patch left out, as in "version 1.0").
check_command_line() {
  local program=$1 version=$2 work=$3 status
  local -a cases=(
    "C|--help|0|Usage: velmo [--help | --version]"
    "es_ES.UTF-8|--help|0|Uso: velmo [--help | --version]"
    "C|--version|0|Velmo $version"
    "es_MX.UTF-8|--version|0|Velmo $version"
    "C|--bogus|2|velmo: unknown argument '--bogus'"
    "es_ES.UTF-8|foo|2|velmo: argumento desconocido: 'foo'"
  )
  local entry locale argument expected first stream
  for entry in "${cases[@]}"; do
    IFS='|' read -r locale argument expected first <<<"$entry"
    status=0
    LC_ALL=$locale timeout 20 "$program" "$argument" >"$work/cl.out" 2>"$work/cl.err" </dev/null || status=$?
    [ "$status" = "$expected" ] || fail "LC_ALL=$locale $program $argument: status $status, not $expected"
    stream=$work/cl.out
    [ "$expected" = 0 ] || stream=$work/cl.err
    [ "$(head -n 1 "$stream")" = "$first" ] ||
      fail "LC_ALL=$locale $program $argument: first line '$(head -n 1 "$stream")', not '$first'"
    if [ "$expected" = 0 ]; then
      [ ! -s "$work/cl.err" ] || fail "$program $argument wrote on standard error"
    else
      [ ! -s "$work/cl.out" ] || fail "$program $argument wrote on standard output"
      [ "$(wc -l <"$work/cl.err")" = 2 ] || fail "$program $argument: not one line and a hint"
    fi
  done
  status=0
  "$program" --help >/dev/full 2>/dev/null || status=$?
  [ "$status" = 1 ] || fail "$program --help into a full disk: status $status, not 1"

  run_piped "$program" '' "$work/welcome.out" >/dev/null
  grep -q "^Velmo, version ${version%.0}\. Hecho por el equipo de Velmo\.\$" "$work/welcome.out" ||
    fail "the welcome screen does not name version ${version%.0}"
}

# check_session PROGRAM KEYS WORK: the key script plays every mode, a refused entry and option 5.
check_session() {
  local program=$1 keys=$2 work=$3 status=0
  timeout 20 "$program" <"$keys" >"$work/session.out" 2>&1 || status=$?
  [ "$status" = 0 ] || fail "replaying $keys ended with status $status, not 0"
  local out=$work/session.out
  [ "$(grep -c 'Ingrese la pregunta: .' "$out")" = 4 ] || fail "$keys did not ask four questions"
  [ "$(grep -c 'Pensando\.\.\.\|pensando\.\.\.' "$out")" = 4 ] || fail "$keys did not think four times"
  [ "$(tr -cd '\a' <"$out" | wc -c)" = 400 ] || fail "$keys did not ring 400 bells"
  grep -q 'Ingrese tercer nombre: .' "$out" || fail "$keys did not type three names"
  grep -q '^La persona es \|^No es ninguno' "$out" || fail "$keys got no answer in the names mode"
  grep -q '^Redo from start' "$out" || fail "$keys has no refused entry"
  [ "$(tail -n 1 "$out" | tr -d '\f')" = 'gracias por utilizar Velmo' ] || fail "$keys does not end with option 5"
}

# check_manual ENGLISH SPANISH: both pages (as installed, compressed) pass groff's warnings,
# render their letters, and tell of the command line.
check_manual() {
  local page warnings
  for page in "$@"; do
    gzip -t "$page" 2>/dev/null || { fail "$page is not a gzip file"; return; }
  done
  local dir
  dir=$(mktemp -d)
  zcat "$1" >"$dir/en.6"
  zcat "$2" >"$dir/es.6"
  set -- "$dir/en.6" "$dir/es.6"
  for page in "$@"; do
    warnings=$(groff -ww -man -z "$page" 2>&1)
    [ -z "$warnings" ] || fail "groff warns about $page: $warnings"
  done
  local english spanish
  english=$(groff -man -Tutf8 -P-cbou "$1" 2>/dev/null)
  spanish=$(groff -man -Tutf8 -P-cbou "$2" 2>/dev/null)
  for heading in NAME SYNOPSIS DESCRIPTION KEYS 'PIPED INPUT AND OUTPUT' 'EXIT STATUS'; do
    grep -q "^$heading" <<<"$english" || fail "$1 has no $heading section"
  done
  for heading in NOMBRE SINOPSIS DESCRIPCIÓN TECLAS 'ENTRADA Y SALIDA REDIRIGIDAS' 'ESTADO DE SALIDA'; do
    grep -q "^$heading" <<<"$spanish" || fail "$2 has no $heading section"
  done
  local letter
  for letter in á é í ó ú ñ ü ¿ ¡ Ó; do
    grep -q "$letter" <<<"$spanish" || fail "$2 does not render the letter $letter"
  done
  for option in --help --version; do
    grep -q -- "^ *$option" <<<"$english" || fail "the English page does not describe $option"
    grep -q -- "^ *$option" <<<"$spanish" || fail "the Spanish page does not describe $option"
  done
  rm -rf "$dir"
}
