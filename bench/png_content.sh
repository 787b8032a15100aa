#!/usr/bin/env bash
# The PNG encoder on the content set (bench/png_content.py: six scenes, 8-
# and 16-bit, 2048 x 6000 unless WIDTH/HEIGHT say otherwise): for each file
# the whole conversion (decode, correct, save) against ImageMagick's default
# re-encode (`convert in.png out.png`) and libvips' `vips copy` when
# installed, in bytes per pixel (ours per output pixel) and time. With
# BASELINE_CLI set to an older converter, its output is timed and sized too
# and both outputs' decoded samples are compared (files with sBIT may differ:
# their results are rounded onto the declared grid). One run each: the
# machine is shared.
#
#   BUILD_DIR=build/release [BASELINE_CLI=...] bench/png_content.sh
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
per_pixel() { awk -v b="$1" -v p="$2" 'BEGIN { printf "%.3f", b / p }'; }
in_pixels=$((width * height))

echo "load before: $(load)"
printf '%-10s %8s %8s %8s %8s %8s %8s %9s %9s %7s %7s %s\n' scene "ours" "magick" "vips" "base" \
  "ours/im" "ours/vip" "ours ms" "magick ms" "vips ms" "base ms" "samples"
for input in "$work"/in/*.png; do
  name=$(basename "$input" .png)
  mkdir -p "$work/ours" "$work/base"
  cp "$input" "$work/ours/$name.png"
  fresh "$work/ours/$name-corrected.png"
  ours_ms=$(time_ms "$cli" -q "$work/ours/$name.png")
  # IHDR's width, bytes 16 to 19 of the file.
  out_width=$(od -An -tu1 -j16 -N4 "$work/ours/$name-corrected.png" |
    awk '{ print (($1 * 256 + $2) * 256 + $3) * 256 + $4 }')
  ours_bpp=$(per_pixel "$(stat -c %s "$work/ours/$name-corrected.png")" $((out_width * height)))

  fresh "$work/magick.png"
  magick_ms=$(time_ms convert "$input" "$work/magick.png")
  magick_bpp=$(per_pixel "$(stat -c %s "$work/magick.png")" "$in_pixels")

  vips_bpp=- vips_ms=- vips_ratio=-
  if [ "$have_vips" = 1 ]; then
    fresh "$work/vips.png"
    vips_ms=$(time_ms vips copy "$input" "$work/vips.png")
    vips_bpp=$(per_pixel "$(stat -c %s "$work/vips.png")" "$in_pixels")
    vips_ratio=$(ratio "$ours_bpp" "$vips_bpp")
  fi

  base_bpp=- base_ms=- samples=-
  if [ -n "${BASELINE_CLI:-}" ]; then
    cp "$input" "$work/base/$name.png"
    fresh "$work/base/$name-corrected.png"
    base_ms=$(time_ms "$BASELINE_CLI" -q "$work/base/$name.png")
    base_bpp=$(per_pixel "$(stat -c %s "$work/base/$name-corrected.png")" $((out_width * height)))
    samples=$("$tools" same-png "$work/base/$name-corrected.png" "$work/ours/$name-corrected.png" || true)
    rm -f "$work/base/$name.png" "$work/base/$name-corrected.png"
  fi
  printf '%-10s %8s %8s %8s %8s %8s %8s %9s %9s %7s %7s %s\n' "$name" "$ours_bpp" "$magick_bpp" \
    "$vips_bpp" "$base_bpp" "$(ratio "$ours_bpp" "$magick_bpp")" "$vips_ratio" "$ours_ms" \
    "$magick_ms" "$vips_ms" "$base_ms" "$samples"
  rm -f "$work/ours/$name.png" "$work/ours/$name-corrected.png" "$work/magick.png" "$work/vips.png"
done
echo "load after:  $(load)"
