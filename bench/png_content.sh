#!/usr/bin/env bash
# The PNG encoder on the content set (bench/png_content.py: six scenes, 8-
# and 16-bit, 2048 x 6000 unless WIDTH/HEIGHT say otherwise): for each file
# the whole conversion (decode, correct, save) against ImageMagick's default
# re-encode (`convert in.png out.png`) and libvips' `vips copy` when
# installed, in bytes per pixel (ours per output pixel) and time. With
# BASELINE_CLI set to an older converter, its output is timed and sized too
# (CPU time, user + system, as well as wall time) and both outputs' decoded
# samples are compared (files with sBIT may differ: their results are
# rounded onto the declared grid). The programs take turns, RUNS times each
# (default 3), and each one's fastest run counts: the machine is shared.
# Every output of ours is checked with pngcheck when it is installed.
#
#   BUILD_DIR=build/release [BASELINE_CLI=...] [RUNS=3] bench/png_content.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_common.sh
width=${WIDTH:-2048}
height=${HEIGHT:-6000}
for program in convert /usr/bin/python3; do
  command -v "$program" >/dev/null || { echo "missing $program" >&2; exit 1; }
done
have_vips=0
command -v vips >/dev/null && have_vips=1

/usr/bin/python3 bench/png_content.py "$work/in" "$width" "$height"
in_pixels=$((width * height))

runs=${RUNS:-3}
have_pngcheck=0
command -v pngcheck >/dev/null && have_pngcheck=1

# Runs a command, appending "wall cpu" in seconds to the file $1.
timed() {
  local into=$1
  shift
  /usr/bin/time -f '%e %U %S' -o "$work/time" "$@" >/dev/null
  awk '{ printf "%s %.2f\n", $1, $2 + $3 }' "$work/time" >>"$into"
}
# The smallest of a column of a timing file.
fastest() { awk -v c="$2" 'NR == 1 || $c < m { m = $c } END { printf "%.2f", m }' "$1"; }

echo "load before: $(load)"
printf '%-10s %7s %7s %7s %7s %6s %6s %6s %6s %7s %7s %7s %7s %7s %6s %s\n' scene \
  "ours" "magick" "vips" "base" "/im" "/base" "t/vips" "t/im" "ours s" "magick" "vips s" \
  "base s" "ours cpu" "/base" "samples"
for input in "$work"/in/*.png; do
  name=$(basename "$input" .png)
  mkdir -p "$work/ours" "$work/base"
  rm -f "$work"/t-*
  cp "$input" "$work/ours/$name.png"
  [ -z "${BASELINE_CLI:-}" ] || cp "$input" "$work/base/$name.png"
  for ((run = 0; run < runs; ++run)); do
    fresh "$work/ours/$name-corrected.png"
    timed "$work/t-ours" "$cli" -q "$work/ours/$name.png"
    if [ -n "${BASELINE_CLI:-}" ]; then
      fresh "$work/base/$name-corrected.png"
      timed "$work/t-base" "$BASELINE_CLI" -q "$work/base/$name.png"
    fi
    if [ "$have_vips" = 1 ]; then
      fresh "$work/vips.png"
      timed "$work/t-vips" vips copy "$input" "$work/vips.png"
    fi
    fresh "$work/magick.png"
    timed "$work/t-magick" convert "$input" "$work/magick.png"
  done
  # IHDR's width, bytes 16 to 19 of the file.
  out_width=$(od -An -tu1 -j16 -N4 "$work/ours/$name-corrected.png" |
    awk '{ print (($1 * 256 + $2) * 256 + $3) * 256 + $4 }')
  out_pixels=$((out_width * height))
  ours_bpp=$(per_pixel "$(stat -c %s "$work/ours/$name-corrected.png")" "$out_pixels")
  magick_bpp=$(per_pixel "$(stat -c %s "$work/magick.png")" "$in_pixels")
  ours_s=$(fastest "$work/t-ours" 1)
  ours_cpu=$(fastest "$work/t-ours" 2)
  magick_s=$(fastest "$work/t-magick" 1)

  vips_bpp=- vips_s=- vips_t=-
  if [ "$have_vips" = 1 ]; then
    vips_bpp=$(per_pixel "$(stat -c %s "$work/vips.png")" "$in_pixels")
    vips_s=$(fastest "$work/t-vips" 1)
    vips_t=$(ratio "$ours_s" "$vips_s")
  fi
  base_bpp=- base_s=- base_bytes=- base_cpu=- samples=-
  if [ -n "${BASELINE_CLI:-}" ]; then
    base_bpp=$(per_pixel "$(stat -c %s "$work/base/$name-corrected.png")" "$out_pixels")
    base_bytes=$(ratio "$ours_bpp" "$base_bpp")
    base_s=$(fastest "$work/t-base" 1)
    base_cpu=$(ratio "$ours_cpu" "$(fastest "$work/t-base" 2)")
    samples=$("$tools" same-png "$work/base/$name-corrected.png" "$work/ours/$name-corrected.png" || true)
  fi
  if [ "$have_pngcheck" = 1 ] && ! pngcheck -q "$work/ours/$name-corrected.png" >/dev/null; then
    samples="$samples, pngcheck FAILED"
  fi
  printf '%-10s %7s %7s %7s %7s %6s %6s %6s %6s %7s %7s %7s %7s %7s %6s %s\n' "$name" "$ours_bpp" \
    "$magick_bpp" "$vips_bpp" "$base_bpp" "$(ratio "$ours_bpp" "$magick_bpp")" "$base_bytes" \
    "$vips_t" "$(ratio "$ours_s" "$magick_s")" "$ours_s" "$magick_s" "$vips_s" "$base_s" \
    "$ours_cpu" "$base_cpu" "$samples"
  rm -rf "$work/ours" "$work/base" "$work/magick.png" "$work/vips.png"
done
echo "load after:  $(load)"
