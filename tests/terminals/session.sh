#!/bin/bash
# SPDX-License-Identifier: MIT
# The shell that each terminal of the matrix runs. It stops at each named step until the
# driver (matrix.py) has looked at the screen: the terminal's own colours and cell grid, the
# reference pages, the cursor before Velmo, Velmo itself, and then what a shell finds after it.
#
#   session.sh DIR VELMO NICENESS [NAME=VALUE ...]
# Velmo runs NICENESS below the session's priority, with the assignments in its environment only.
dir=$1 velmo=$2 niceness=$3
shift 3

step() {
  : >"$dir/at-$1"
  while [ ! -e "$dir/go-$1" ]; do sleep 0.02; done
}

stty size >"$dir/size"
printf '%s\n' "$TERM" "${COLORTERM-}" >"$dir/term"

# The grid: a blank screen, then a reverse-video blank in the first and the last cell.
printf '\033[?25l\033[H\033[2J'
step blank
printf '\033[7m \033[25;80H \033[0m'
step grid

for page in "$dir"/page-*; do
  printf '\033[0m\033[H\033[2J'
  cat "$page"
  step "${page##*/}"
done

# The cursor as the terminal shows it by default, in the first cell of a cleared screen, just
# after the window got the focus back and a key (some terminals stop blinking a while after).
printf '\033[0m\033[H\033[2J\033[?25h'
stty -echo
step key-before
IFS= read -r -n 1 -t 10 _
stty echo
step look-before

stty -g >"$dir/stty-before"
env "$@" nice -n "$niceness" "$velmo"
echo $? >"$dir/status"
date +%s.%N >"$dir/velmo-end"
stty -g >"$dir/stty-after"
step exited

# A key typed during the farewell pause waits here, unread by Velmo.
key=
IFS= read -r -t 1 -n 1 key
printf '%s' "$key" >"$dir/farewell-key"
step key
IFS= read -r -t 60 line
printf '%s\n' "$line" >"$dir/line"
step line

# The cursor again, in the same place on the same kind of screen as before.
printf '\033[H\033[2J'
stty -echo
step key-after
IFS= read -r -n 1 -t 10 _
stty echo
step look-after
: >"$dir/done"
sleep 600
