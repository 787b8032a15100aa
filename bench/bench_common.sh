# Shared by the whole-file benchmark scripts: build folder, tools, a scratch
# folder that is removed on exit, and timing helpers. BUILD_DIR names the
# build folder (default build/release); CLI may name another converter to
# measure (an older build, say) with this build's tools.
# shellcheck shell=bash

build=${BUILD_DIR:-build/release}
cli=${CLI:-$build/cli/swathmend-cli}
tools=$build/bench/bench_file_tools
for program in "$cli" "$tools"; do
  if [ ! -x "$program" ]; then
    echo "missing $program: build first (cmake --build $build), or set BUILD_DIR" >&2
    exit 1
  fi
done

# Beside the inputs, on the same file system, as a conversion writes.
work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/swathmend-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Wall-clock milliseconds (with three decimals) that a command takes.
time_ms() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo "$(((end - start) / 1000))" | awk '{ printf "%.3f\n", $1 / 1000 }'
}

# Removes earlier outputs and flushes the file system before a timed run:
# replacing an old output would add the deletion of a large file, and
# deferred journal work, to whichever run comes next.
fresh() {
  rm -f "$@"
  sync
}

median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f\n", a / b }'; }

# Bytes per pixel, to three decimals: per_pixel BYTES PIXELS.
per_pixel() { awk -v b="$1" -v p="$2" 'BEGIN { printf "%.3f\n", b / p }'; }

# The median milliseconds of $repetitions runs of a command, each after
# `fresh OUTPUT`: median_run_ms OUTPUT COMMAND...
median_run_ms() {
  local output=$1 runs=() i
  shift
  for ((i = 0; i < repetitions; i++)); do
    fresh "$output"
    runs+=("$(time_ms "$@")")
  done
  median "${runs[@]}"
}

load() { cut -d' ' -f1-3 /proc/loadavg; }
