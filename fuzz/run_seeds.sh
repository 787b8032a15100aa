#!/bin/sh
# Runs a fuzz target once over each seed file (libFuzzer runs files given
# as arguments once each, then exits): the BMP Suite when it is present and
# the saved regression inputs. Exits 77, reported by ctest as skipped, when
# there is no seed at all.
# Usage: run_seeds.sh FUZZER CORPUS_FOLDER REGRESSIONS_FOLDER
set -eu
fuzzer=$1
corpus=$2
regressions=$3
set --
if [ -d "$corpus" ]; then
  for file in "$corpus"/*/*.bmp; do
    [ -f "$file" ] && set -- "$@" "$file"
  done
else
  echo "BMP Suite not found at $corpus: its files are not run"
fi
for file in "$regressions"/*; do
  case $file in
    */README*) ;;
    *) [ -f "$file" ] && set -- "$@" "$file" ;;
  esac
done
if [ $# -eq 0 ]; then
  echo "skipped: no seed files to run"
  exit 77
fi
echo "running $fuzzer over $# seed files"
exec "$fuzzer" "$@"
