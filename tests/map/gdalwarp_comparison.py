"""A map made with --resample nearest equals gdalwarp -geoloc of the same
pass's corrected image and geolocation arrays (its VRT), nearest too, within
one grey level on the interior pixels both cover, on the map's own grid.

The image is a gentle ramp (a grey level every sixteen pixels of line plus
sample), so that where the two pick neighbouring raw samples, diagonal
ones too, their values differ by one level at most; any larger difference
is a misplaced pixel.

Run as: gdalwarp_comparison.py SWATHMEND_CLI GDALWARP
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
from osgeo import gdal
from PIL import Image

TLE = ("NOAA 19\n"
       "1 33591U 09005A   26349.41666667  .00000045  00000-0  48000-4 0  9996\n"
       "2 33591  99.0500  30.1234 0013500 110.0000 250.1000 14.13000000912346\n")


def main():
    cli, gdalwarp = sys.argv[1], sys.argv[2]
    gdal.UseExceptions()
    with tempfile.TemporaryDirectory() as folder:
        tle = os.path.join(folder, "tle.txt")
        with open(tle, "w") as f:
            f.write(TLE)
        lines, samples = np.mgrid[0:1200, 0:2048]
        ramp = (((samples + lines) // 16) % 256).astype(np.uint8)
        raw = os.path.join(folder, "pass.png")
        Image.fromarray(ramp).save(raw)
        subprocess.run([cli, "-q", "-g", "noaa19", "--tle", tle, "--start",
                        "2026-12-15T10:41:18.250Z", "--resample", "nearest", "--geolocation",
                        "--geolocation-step", "4", "--map", "equirectangular", "-f", "tiff",
                        raw], check=True)
        mapped = gdal.Open(os.path.join(folder, "pass-map.tif"))
        left, step, _, top, _, _ = mapped.GetGeoTransform()
        width, height = mapped.RasterXSize, mapped.RasterYSize
        ours = mapped.GetRasterBand(1).ReadAsArray().astype(int)
        ours_alpha = mapped.GetRasterBand(2).ReadAsArray()
        warped_path = os.path.join(folder, "warped.tif")
        subprocess.run([gdalwarp, "-q", "-geoloc", "-t_srs", "EPSG:4326", "-r", "near",
                        "-te", repr(left), repr(top - height * step), repr(left + width * step),
                        repr(top), "-ts", str(width), str(height), "-dstalpha",
                        os.path.join(folder, "pass-corrected.vrt"), warped_path], check=True)
        warped = gdal.Open(warped_path)
        theirs = warped.GetRasterBand(1).ReadAsArray().astype(int)
        theirs_alpha = warped.GetRasterBand(warped.RasterCount).ReadAsArray()
        # Interior: both cover the pixel and its neighbours three pixels
        # round (the edges of the two are drawn differently).
        both = (ours_alpha > 0) & (theirs_alpha > 0)
        interior = both.copy()
        for dy in range(-3, 4):
            for dx in range(-3, 4):
                interior &= np.roll(np.roll(both, dy, 0), dx, 1)
        count = int(interior.sum())
        if count < 0.5 * int((ours_alpha > 0).sum()):
            print(f"only {count} interior pixels in common")
            return 1
        difference = np.abs(ours - theirs)[interior]
        worst = int(difference.max())
        print(f"{count} interior pixels, {int((difference > 0).sum())} differ by one level, "
              f"worst {worst}")
        return 0 if worst <= 1 else 1


if __name__ == "__main__":
    sys.exit(main())
