#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# "PROGRAM --version" and "-V" print "NAME VERSION", the version of the project, and exit 0, as
# they do after a command's name; "version_flags_print_the_version.sh PROGRAM VERSION".
set -e
name=$(basename "$1")
for flags in --version -V "calc --version" "sample -V"; do
  # shellcheck disable=SC2086
  out=$("$1" $flags) || { echo "$flags: exit $?" >&2; exit 1; }
  [ "$out" = "$name $2" ] || { echo "$flags: «$out», not «$name $2»" >&2; exit 1; }
done
"$1" --help | grep -q -- '-V,--version'
