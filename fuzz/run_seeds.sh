#!/bin/sh
# Runs a fuzz target once over each seed file (libFuzzer runs files given
# as arguments once each, then exits): a test suite's files when it is
# present and the saved regression inputs. Exits 77, reported by ctest as
# skipped, when there is no seed at all.
# Usage: run_seeds.sh FUZZER CORPUS_FOLDER REGRESSIONS_FOLDER [PATTERN]
# PATTERN names the seeds inside CORPUS_FOLDER (default "*/*.bmp").
set -eu
fuzzer=$1
corpus=$2
regressions=$3
pattern=${4:-*/*.bmp}
set --
if [ -d "$corpus" ]; then
  for file in "$corpus"/$pattern; do
    [ -f "$file" ] && set -- "$@" "$file"
  done
else
  echo "test suite not found at $corpus: its files are not run"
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
