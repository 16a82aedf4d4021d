#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# varento without a graphical display: --version, -V and --help answer on the terminal and exit 0;
# the window itself says in Spanish that there is no display and names varento-cli, exit 1. With
# a platform named for Qt (the offscreen one) the window still starts.
# "answers_without_a_display.sh VARENTO VERSION"
set -u
varento=$1
fail() { echo "$*" >&2; exit 1; }
bare() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@"; }

for flag in --version -V; do
  out=$(bare "$varento" "$flag") || fail "$flag: exit $?"
  [ "$out" = "varento $2" ] || fail "$flag: «$out»"
done
for flag in --help -h; do
  out=$(bare "$varento" "$flag") || fail "$flag: exit $?"
  printf '%s\n' "$out" | grep -q '^Uso: varento' || fail "$flag: «$out»"
  printf '%s\n' "$out" | grep -q -- '--version' || fail "$flag names no --version"
done

bare "$varento" >out.txt 2>err.txt
status=$?
[ "$status" -eq 1 ] || fail "no display: exit $status"
[ ! -s out.txt ] || fail "no display: wrote on stdout"
grep -q 'no se ha encontrado ninguna pantalla gráfica' err.txt || fail "no display: $(cat err.txt)"
grep -q 'varento-cli calc' err.txt || fail "no display: names no varento-cli command"
grep -q 'Reinstalling' err.txt && fail "no display: Qt's message"

# Still running after two seconds: the window opened offscreen, nothing refused it.
for way in "env QT_QPA_PLATFORM=offscreen $varento" "$varento -platform offscreen"; do
  # shellcheck disable=SC2086
  bare timeout 2 $way >/dev/null 2>&1
  status=$?
  [ "$status" -eq 124 ] || fail "$way: exit $status"
done
exit 0
