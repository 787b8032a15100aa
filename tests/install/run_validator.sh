#!/bin/sh
# Runs a desktop validator (desktop-file-validate, appstreamcli) over a file
# the install lays out. Fails on the tool's failure and on any error or
# warning it prints, and with --no-hints on its hints too; exits 77, which
# the test run reports as skipped, where the tool is not installed.
#   run_validator.sh [--no-hints] TOOL [ARGUMENT...] FILE
refused='error|warning'
if [ "$1" = --no-hints ]; then
  refused='error|warning|hint'
  shift
fi
tool=$1
if ! command -v "$tool" >/dev/null 2>&1; then
  echo "skipped: $tool is not installed (Debian: desktop-file-utils, appstream)"
  exit 77
fi
output=$("$@" 2>&1)
status=$?
printf '%s\n' "$output"
[ "$status" -eq 0 ] || exit 1
if printf '%s\n' "$output" | grep -Eq "(^|: )($refused):"; then
  exit 1
fi
exit 0
