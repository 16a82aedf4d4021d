#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs one test, "run_in_temporary_folder.sh SCRIPT ARGUMENT...", in a new temporary folder of its
# own, removed afterwards. Relative paths to existing files are made absolute first.
for argument; do
  case $argument in /*) ;; */*) [ -e "$argument" ] && argument=$PWD/$argument ;; esac
  set -- "$@" "$argument"
  shift
done
folder=$(mktemp -d "${TMPDIR:-/tmp}/varento-cli-XXXXXX") || exit 1
trap 'rm -rf "$folder"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
cd "$folder" || exit 1
"$@"
