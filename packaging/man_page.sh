#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Writes the manual page of PROGRAM in groff, on standard output, from its own --help (and, for
# each command that it lists under "Órdenes:", from "PROGRAM COMMAND --help"), so that the page
# says what the program says.
#   man_page.sh OUTPUT.gz PROGRAM NAME VERSION "WHAT IT DOES" SEE-ALSO
set -eu
output=$1 program=$2 name=$3 version=$4 what=$5 see=$6
upper=$(printf '%s' "$name" | tr 'a-z' 'A-Z')

# One help text as groff: its lines before the first section are paragraphs ("Uso:" in bold), a
# section ("Opciones:") is a subheading, and each entry ("  -h,--help   Muestra ...", its text
# perhaps on the next lines, further in) a tagged paragraph.
as_groff() {
  awk -v heading="$1" '
    function escaped(text) {
      gsub(/\\/, "\\e", text)
      gsub(/-/, "\\-", text)
      sub(/^[.\x27]/, "\\\\&&", text)
      return text
    }
    /^$/ { next }
    /^Uso: / { printf ".PP\n\\fB%s\\fR\n", escaped($0); next }
    /^[^ ].*:$/ { sub(/:$/, ""); printf "%s %s\n", heading, escaped($0); next }
    /^  [^ ]/ {
      line = substr($0, 3)
      gap = match(line, /  +/)
      printf ".TP\n"
      if (gap) {
        printf "\\fB%s\\fR\n%s\n", escaped(substr(line, 1, gap - 1)), escaped(substr(line, gap + RLENGTH))
      } else {
        printf "\\fB%s\\fR\n", escaped(line)
      }
      next
    }
    /^   / { sub(/^ +/, ""); print escaped($0); next }
    { printf ".PP\n%s\n", escaped($0) }
  '
}

help=$("$program" --help)
commands=$(printf '%s\n' "$help" | awk '/^[^ ].*:$/ { inside = ($0 == "Órdenes:") ; next } inside && /^  [a-z]/ { print $1 }')

# The page: its name, the help of the program and of each of its commands, its version.
page() {
  printf "'\\\\\" -*- coding: UTF-8 -*-\n"
  printf '.TH %s 1 "" "%s %s" "Órdenes de usuario"\n' "$upper" "$name" "$version"
  printf '.SH NOMBRE\n%s \\- %s\n' "$(printf '%s' "$name" | sed 's/-/\\-/g')" "$what"
  printf '.SH DESCRIPCIÓN\n'
  printf '%s\n' "$help" | as_groff .SS
  for command in $commands; do
    printf '.SH ORDEN %s\n' "$command"
    "$program" "$command" --help | as_groff .SS
  done
  printf '.SH VERSIÓN\n%s %s\n' "$name" "$version"
  printf '.SH VÉASE TAMBIÉN\n.BR %s (1)\n' "$(printf '%s' "$see" | sed 's/-/\\-/g')"
}

page > "$output.groff"
gzip -9n -c "$output.groff" > "$output"
rm -f "$output.groff"
