#!/usr/bin/env bash
# scripts/run.sh started from another folder with a relative file name: the
# converter must look for the file in that folder, not in the project's.
set -euo pipefail
project="$1"
folder="$(mktemp -d)"
trap 'rm -rf "$folder"' EXIT
cd "$folder"
printf 'Notes about a pass, not a bitmap.\n' > notes.bmp
status=0
DISPLAY= WAYLAND_DISPLAY= "$project/scripts/run.sh" notes.bmp >/dev/null 2>stderr || status=$?
if [ "$status" -ne 1 ] || ! grep -q '^swathmend-cli: notes.bmp: a text file, not an image' stderr; then
  echo "run.sh notes.bmp from $folder: exit status $status, stderr:" >&2
  cat stderr >&2
  exit 1
fi
