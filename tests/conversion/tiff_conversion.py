#!/usr/bin/env python3
"""TIFF inputs for the conversion tests, made with GDAL (and tiffcp), and
GDAL's reading of the corrected files.

  tiff_conversion.py make FOLDER EDGE  writes the inputs into FOLDER; EDGE is
                                       the pixel-is-area column of a ground
                                       control point that is to land on the
                                       output's first pixel centre
  tiff_conversion.py dump FILE         writes FILE.P.raw, GDAL's samples of
                                       page P (pixel-interleaved, rows
                                       unpadded, native order), and prints
                                       "size W H PAGES", then one line
                                       "gcp PIXEL LINE X Y" per control point
                                       and "gcp_srs AUTHORITY" when set
Exits 77 when GDAL's bindings, numpy or tiffcp are missing.
"""
import os
import shutil
import subprocess
import sys

try:
    import numpy as np
    from osgeo import gdal, osr
except ImportError as error:
    print(f"skipped: {error}")
    sys.exit(77)

gdal.UseExceptions()
WIDTH = 2048  # the HRPT width, so the built-in geometry applies
TYPES = {np.uint8: gdal.GDT_Byte, np.uint16: gdal.GDT_UInt16, np.float32: gdal.GDT_Float32}


def write(path, data, options=(), gcps=None, grid=False):
    bands, height, width = data.shape
    ds = gdal.GetDriverByName("GTiff").Create(path, width, height, bands,
                                              TYPES[data.dtype.type], list(options))
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(4326)
    if gcps is not None:
        ds.SetGCPs([gdal.GCP(x, y, 0.0, pixel, line) for pixel, line, x, y in gcps], srs.ExportToWkt())
    if grid:
        ds.SetGeoTransform((10.0, 0.01, 0.0, 50.0, 0.0, -0.01))
        ds.SetProjection(srs.ExportToWkt())
    for band in range(bands):
        ds.GetRasterBand(band + 1).WriteArray(data[band])
    ds = None


def ramp(bands, height, dtype, seed):
    rng = np.random.default_rng(seed)
    top = 255 if dtype == np.uint8 else 65535
    smooth = np.linspace(0, top, WIDTH)[np.newaxis, np.newaxis, :]
    noise = rng.integers(0, top // 8, (bands, height, WIDTH))
    return np.clip(smooth * (1 - 0.1 * np.arange(bands)[:, None, None]) + noise, 0, top).astype(dtype)


def make(folder, edge):
    if shutil.which("tiffcp") is None:
        print("skipped: no tiffcp")
        sys.exit(77)
    write(os.path.join(folder, "grey16.tif"), ramp(1, 7, np.uint16, 1), ["COMPRESS=DEFLATE"])
    write(os.path.join(folder, "rgb.tif"), ramp(3, 5, np.uint8, 2), ["COMPRESS=LZW", "INTERLEAVE=PIXEL"])
    floats = np.random.default_rng(3).normal(250.0, 40.0, (1, 5, WIDTH)).astype(np.float32)
    floats[0, 1, 1000:1003] = np.nan  # no data in the middle
    floats[0, 2, 0] = np.nan          # and at both edges
    floats[0, 3, WIDTH - 1] = np.nan
    write(os.path.join(folder, "float.tif"), floats, ["COMPRESS=DEFLATE", "PREDICTOR=3"])
    pages = []
    for page in range(3):
        path = os.path.join(folder, f"channel{page}.tif")
        write(path, ramp(1, 4, np.uint8, 10 + page))
        pages.append(path)
    subprocess.run(["tiffcp", *pages, os.path.join(folder, "pages.tif")], check=True)
    for path in pages:
        os.remove(path)
    gcps = [(1024.0, 0.5, 20.0, 45.0), (float(edge), 2.5, 5.0, 46.0), (2000.0, 5.5, 35.0, 44.0)]
    write(os.path.join(folder, "gcp.tif"), ramp(1, 6, np.uint8, 4), gcps=gcps)
    write(os.path.join(folder, "grid.tif"), ramp(1, 4, np.uint8, 5), grid=True)


def dump(path):
    ds = gdal.Open(path)
    names = [name for name, _ in ds.GetSubDatasets()] or [path]
    for page, name in enumerate(names):
        data = gdal.Open(name).ReadAsArray()
        if data.ndim == 2:
            data = data[np.newaxis]
        np.ascontiguousarray(data.transpose(1, 2, 0)).tofile(f"{path}.{page}.raw")
    print(f"size {ds.RasterXSize} {ds.RasterYSize} {len(names)}")
    for gcp in ds.GetGCPs():
        print(f"gcp {gcp.GCPPixel!r} {gcp.GCPLine!r} {gcp.GCPX!r} {gcp.GCPY!r}")
    srs = ds.GetGCPSpatialRef()
    if srs is not None:
        print(f"gcp_srs {srs.GetAuthorityName(None)}:{srs.GetAuthorityCode(None)}")


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2], sys.argv[3])
    else:
        dump(sys.argv[2])
