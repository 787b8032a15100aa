#!/usr/bin/env bash
# Peak memory (maximum resident set) and time of converting a long pass,
# which goes a band of rows at a time: 2048 x HEIGHT (default 60000) 16-bit
# counts with sBIT 10 as PNG (bench/png_content.py's counts scene), and the
# same pass as an 8-bit grey-palette BMP; the goal is at most 64 MiB for the
# PNG pass. With FLIP=1 the conversions are turned too, which holds the
# image whole, for comparison.
#
#   BUILD_DIR=build/release [HEIGHT=60000] [FLIP=1] bench/long_pass.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_common.sh
height=${HEIGHT:-60000}
flip=()
[ "${FLIP:-0}" = 1 ] && flip=(--flip)

/usr/bin/python3 - "$work" "$height" <<'PY'
import struct
import sys
from pathlib import Path

import numpy as np

sys.path.insert(0, "bench")
from png_content import smooth, write_png  # noqa: E402

out, h, w = Path(sys.argv[1]), int(sys.argv[2]), 2048
rng = np.random.default_rng(2024)
counts = np.zeros((h, w))
step = 6000  # the scene in pieces, so that the generator's memory stays small
for top in range(0, h, step):
    rows = min(step, h - top)
    counts[top : top + rows] = np.clip(np.round(smooth(w, rows, rng) * 1000 + rng.normal(0, 1.5, (rows, w))), 0, 1023)
write_png(out / "pass.png", counts * 64, 16, sbit=10)
grey = (counts / 4).astype(np.uint8)[::-1]  # bottom-up rows
palette = b"".join(bytes((i, i, i, 0)) for i in range(256))
offset = 14 + 40 + len(palette)
with open(out / "pass.bmp", "wb") as f:
    f.write(b"BM" + struct.pack("<IHHI", offset + w * h, 0, 0, offset))
    f.write(struct.pack("<IiiHHIIiiII", 40, w, h, 1, 8, 0, w * h, 2835, 2835, 256, 0))
    f.write(palette)
    f.write(grey.tobytes())
PY

echo "load before: $(load)"
printf '%-9s %10s %10s %8s %8s\n' input "file MiB" "peak MiB" "wall s" "cpu s"
for name in pass.png pass.bmp; do
  output="$work/${name%.*}-corrected.${name##*.}"
  fresh "$output"
  /usr/bin/time -f '%M %e %U %S' -o "$work/time" "$cli" -q "${flip[@]}" "$work/$name"
  read -r peak wall user system <"$work/time"
  printf '%-9s %10.1f %10.1f %8.2f %8.2f\n' "$name" \
    "$(awk -v b="$(stat -c %s "$work/$name")" 'BEGIN { print b / 1048576 }')" \
    "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')" "$wall" \
    "$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')"
done
echo "load after: $(load)"
