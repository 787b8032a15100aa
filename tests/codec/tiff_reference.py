#!/usr/bin/env python3
"""TIFF files from real writers, and GDAL's reading of any TIFF file.

  tiff_reference.py make FOLDER   writes the fixtures and FOLDER/cases.txt, one
                                  line a case: NAME FILE PAGES, and for every
                                  page FOLDER/NAME.P.raw with the samples the
                                  decoder must give
  tiff_reference.py dump FILE...  writes FILE.P.raw with GDAL's samples of
                                  every page of each FILE
  tiff_reference.py tags FILE     prints the tags GDAL reads, KEY=VALUE a line

Samples are dumped pixel-interleaved, rows unpadded, native byte order, one
byte per sample below 8 bits. Exits 77 when GDAL's bindings, numpy, Pillow or
tiffcp are missing.
"""
import os
import shutil
import subprocess
import sys

try:
    import numpy as np
    from osgeo import gdal
    from PIL import Image
except ImportError as error:
    print(f"skipped: {error}")
    sys.exit(77)

gdal.UseExceptions()
TIFFCP = shutil.which("tiffcp")
WIDTH, HEIGHT = 47, 33  # odd, so strips, tiles and packed rows end part-way


def pattern(bands, dtype, seed):
    rng = np.random.default_rng(seed)
    if dtype == np.float32:
        data = rng.normal(100.0, 50.0, (bands, HEIGHT, WIDTH)).astype(np.float32)
        data[0, 3, 5] = np.nan  # no-data survives as NaN
        return data
    top = np.iinfo(dtype).max
    data = rng.integers(0, top, (bands, HEIGHT, WIDTH), endpoint=True).astype(dtype)
    # Smooth gradients too, so JPEG compresses something image-like.
    data[:, :, : WIDTH // 2] = (np.arange(WIDTH // 2) * (top // WIDTH)).astype(dtype)
    return data


def dump_pages(path, out_prefix, invert=False):
    """GDAL's samples of every page (GDAL shows later pages as subdatasets)."""
    ds = gdal.Open(path)
    names = [path]
    subdatasets = ds.GetSubDatasets()
    if subdatasets:
        names = [name for name, _ in subdatasets]
    for page, name in enumerate(names):
        page_ds = gdal.Open(name)
        data = page_ds.ReadAsArray()
        if data.ndim == 2:
            data = data[np.newaxis]
        if invert:  # min-is-white: the decoder gives black as 0
            nbits = page_ds.GetRasterBand(1).GetMetadataItem("NBITS", "IMAGE_STRUCTURE")
            top = (1 << int(nbits)) - 1 if nbits else np.iinfo(data.dtype).max
            data = (top - data).astype(data.dtype)
        np.ascontiguousarray(data.transpose(1, 2, 0)).tofile(f"{out_prefix}.{page}.raw")
    return len(names)


def gdal_file(folder, name, dtype, bands, options, seed, palette=None, nbits=None):
    path = os.path.join(folder, name + ".tif")
    gdal_type = {np.uint8: gdal.GDT_Byte, np.uint16: gdal.GDT_UInt16, np.float32: gdal.GDT_Float32}[dtype]
    ds = gdal.GetDriverByName("GTiff").Create(path, WIDTH, HEIGHT, bands, gdal_type, options)
    data = pattern(bands, dtype, seed)
    if nbits is not None:
        data = data % (1 << nbits)
    if palette is not None:
        table = gdal.ColorTable()
        for i in range(palette):
            table.SetColorEntry(i, (i * 37 % 256, 255 - i, i * 11 % 256, 255))
        ds.GetRasterBand(1).SetColorTable(table)
        data = data % palette
    for band in range(bands):
        ds.GetRasterBand(band + 1).WriteArray(data[band])
    ds = None
    return path


def strip_table(data, tag):
    """Where the values of `tag` lie in a little-endian classic TIFF's first
    directory, and the bytes of each (SHORT or LONG)."""
    assert data[:4] == b"II*\0"
    directory = int.from_bytes(data[4:8], "little")
    for i in range(int.from_bytes(data[directory:directory + 2], "little")):
        entry = directory + 2 + 12 * i
        if int.from_bytes(data[entry:entry + 2], "little") == tag:
            size = 2 if int.from_bytes(data[entry + 2:entry + 4], "little") == 3 else 4
            count = int.from_bytes(data[entry + 4:entry + 8], "little")
            inline = count * size <= 4
            return (entry + 8 if inline else int.from_bytes(data[entry + 8:entry + 12], "little")), size
    raise ValueError(f"no tag {tag}")


def damaged_jpeg_files(folder):
    """JPEG strips damaged as libjpeg reports only with a warning."""
    y, x = np.mgrid[0:64, 0:96]
    for name in ("damaged_jpeg_data", "jpeg_strip_count_short"):
        path = os.path.join(folder, name + ".tif")
        ds = gdal.GetDriverByName("GTiff").Create(path, 96, 64, 1, gdal.GDT_Byte,
                                                  ["COMPRESS=JPEG", "BLOCKYSIZE=16"])
        ds.GetRasterBand(1).WriteArray(((x * 7 + y * 3) % 256).astype(np.uint8))
        ds = None
        data = bytearray(open(path, "rb").read())
        offsets, offset_size = strip_table(data, 273)
        counts, count_size = strip_table(data, 279)
        # The second strip.
        offset = int.from_bytes(data[offsets + offset_size:offsets + 2 * offset_size], "little")
        count = int.from_bytes(data[counts + count_size:counts + 2 * count_size], "little")
        if name == "damaged_jpeg_data":
            # An end of image halfway through its entropy-coded data.
            at = offset + count // 2
            data[at:at + 2] = b"\xff\xd9"
        else:
            # Its byte count says half its length.
            data[counts + count_size:counts + 2 * count_size] = (count // 2).to_bytes(count_size, "little")
        open(path, "wb").write(data)


def make(folder):
    os.makedirs(folder, exist_ok=True)
    cases = []  # (name, path, invert)

    def add(name, path, invert=False):
        cases.append((name, path, invert))

    gdal_cases = [
        # name, dtype, bands, creation options
        ("gdal_u8_grey_none", np.uint8, 1, []),
        ("gdal_u8_grey_lzw_pred2", np.uint8, 1, ["COMPRESS=LZW", "PREDICTOR=2"]),
        ("gdal_u8_rgb_deflate_tiled", np.uint8, 3, ["COMPRESS=DEFLATE", "TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16"]),
        ("gdal_u8_rgb_band_packbits", np.uint8, 3, ["COMPRESS=PACKBITS", "INTERLEAVE=BAND"]),
        ("gdal_u8_rgba_unassociated", np.uint8, 4, ["PHOTOMETRIC=RGB", "ALPHA=NON-PREMULTIPLIED", "COMPRESS=DEFLATE"]),
        ("gdal_u8_rgba_premultiplied", np.uint8, 4, ["PHOTOMETRIC=RGB", "ALPHA=PREMULTIPLIED", "COMPRESS=LZW"]),
        ("gdal_u8_grey_alpha", np.uint8, 2, ["ALPHA=YES"]),
        ("gdal_u8_rgb_jpeg_ycbcr", np.uint8, 3, ["COMPRESS=JPEG", "PHOTOMETRIC=YCBCR", "JPEG_QUALITY=90"]),
        ("gdal_u8_rgb_jpeg_tiled", np.uint8, 3, ["COMPRESS=JPEG", "TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16"]),
        ("gdal_u8_grey_jpeg", np.uint8, 1, ["COMPRESS=JPEG"]),
        ("gdal_u16_grey_deflate_pred2", np.uint16, 1, ["COMPRESS=DEFLATE", "PREDICTOR=2"]),
        ("gdal_u16_grey_big_endian", np.uint16, 1, ["ENDIANNESS=BIG", "COMPRESS=LZW", "PREDICTOR=2"]),
        ("gdal_u16_grey_bigtiff_tiled", np.uint16, 1, ["BIGTIFF=YES", "TILED=YES", "BLOCKXSIZE=32", "BLOCKYSIZE=16"]),
        ("gdal_u16_rgb_band_tiled", np.uint16, 3, ["PHOTOMETRIC=RGB", "INTERLEAVE=BAND", "TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16", "COMPRESS=DEFLATE"]),
        ("gdal_u16_rgba", np.uint16, 4, ["PHOTOMETRIC=RGB", "ALPHA=YES", "ENDIANNESS=BIG"]),
        ("gdal_f32_grey_pred3", np.float32, 1, ["COMPRESS=DEFLATE", "PREDICTOR=3"]),
        ("gdal_f32_grey_big_endian_lzw", np.float32, 1, ["COMPRESS=LZW", "PREDICTOR=3", "ENDIANNESS=BIG"]),
        ("gdal_f32_rgb_band_tiled", np.float32, 3, ["PHOTOMETRIC=RGB", "INTERLEAVE=BAND", "TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16"]),
    ]
    for seed, (name, dtype, bands, options) in enumerate(gdal_cases):
        add(name, gdal_file(folder, name, dtype, bands, options, seed))
    add("gdal_u8_palette", gdal_file(folder, "gdal_u8_palette", np.uint8, 1, ["COMPRESS=LZW"], 40, palette=200))
    add("gdal_u1_grey", gdal_file(folder, "gdal_u1_grey", np.uint8, 1, ["NBITS=1", "COMPRESS=PACKBITS"], 41, nbits=1))
    add("gdal_u4_palette", gdal_file(folder, "gdal_u4_palette", np.uint8, 1, ["NBITS=4"], 42, palette=16))
    add("gdal_u1_min_is_white", gdal_file(folder, "gdal_u1_min_is_white", np.uint8, 1, ["NBITS=1", "PHOTOMETRIC=MINISWHITE"], 43, nbits=1), invert=True)
    add("gdal_u8_min_is_white", gdal_file(folder, "gdal_u8_min_is_white", np.uint8, 1, ["PHOTOMETRIC=MINISWHITE", "TILED=YES"], 44), invert=True)

    # Several pages of one layout: a multi-channel product.
    pages = os.path.join(folder, "gdal_u16_three_pages.tif")
    for page in range(3):
        ds = gdal.GetDriverByName("GTiff").Create(
            pages, WIDTH, HEIGHT, 1, gdal.GDT_UInt16,
            ["COMPRESS=DEFLATE"] + (["APPEND_SUBDATASET=YES"] if page else []))
        ds.GetRasterBand(1).WriteArray(pattern(1, np.uint16, 50 + page)[0])
        ds = None
    add("gdal_u16_three_pages", pages)

    # Pillow: 1-bit, palette and a little-endian RGB written by another library.
    rng = np.random.default_rng(60)
    bits = Image.fromarray(rng.integers(0, 2, (HEIGHT, WIDTH), dtype=np.uint8) * 255).convert("1")
    bits.save(os.path.join(folder, "pillow_u1.tif"), compression="tiff_deflate")
    add("pillow_u1", os.path.join(folder, "pillow_u1.tif"))
    indexed = Image.fromarray(rng.integers(0, 256, (HEIGHT, WIDTH, 3), dtype=np.uint8)).quantize(77)
    indexed.save(os.path.join(folder, "pillow_palette.tif"), compression="packbits")
    add("pillow_palette", os.path.join(folder, "pillow_palette.tif"))
    rgb = Image.fromarray(rng.integers(0, 256, (HEIGHT, WIDTH, 3), dtype=np.uint8))
    rgb.save(os.path.join(folder, "pillow_rgb_lzw.tif"), compression="tiff_lzw")
    add("pillow_rgb_lzw", os.path.join(folder, "pillow_rgb_lzw.tif"))

    # tiffcp: re-encodings of GDAL's files in layouts GDAL writes less easily.
    if TIFFCP:
        source = os.path.join(folder, "gdal_u16_grey_deflate_pred2.tif")
        rgb_source = os.path.join(folder, "gdal_u8_rgb_deflate_tiled.tif")
        for name, arguments, src in [
            ("tiffcp_u16_big_endian_tiled_lzw", ["-B", "-t", "-w", "16", "-l", "16", "-c", "lzw:2"], source),
            ("tiffcp_u16_bigtiff_strips_none", ["-8", "-s", "-r", "5", "-c", "none"], source),
            ("tiffcp_u8_rgb_separate_zip", ["-p", "separate", "-c", "zip:2"], rgb_source),
            ("tiffcp_u8_rgb_big_endian_packbits", ["-B", "-p", "contig", "-c", "packbits"], rgb_source),
        ]:
            path = os.path.join(folder, name + ".tif")
            subprocess.run([TIFFCP, *arguments, src, path], check=True)
            add(name, path)

    # Files that are not in the table: tags, GeoTIFF and refusals.
    driver = gdal.GetDriverByName("GTiff")
    ds = driver.Create(os.path.join(folder, "tagged.tif"), WIDTH, HEIGHT, 1, gdal.GDT_UInt16, ["COMPRESS=LZW"])
    ds.SetMetadata({"TIFFTAG_IMAGEDESCRIPTION": "pass 42", "TIFFTAG_SOFTWARE": "writer 1.0",
                    "TIFFTAG_DATETIME": "2024:05:06 07:08:09", "TIFFTAG_ARTIST": "station",
                    "TIFFTAG_XRESOLUTION": "300", "TIFFTAG_YRESOLUTION": "150",
                    "TIFFTAG_RESOLUTIONUNIT": "2 (pixels/inch)", "CHANNEL": "4"})
    ds.SetMetadata(["<x:xmpmeta xmlns:x='adobe:ns:meta/'/>"], "xml:XMP")
    ds.GetRasterBand(1).SetNoDataValue(65535)
    ds.GetRasterBand(1).WriteArray(pattern(1, np.uint16, 70)[0])
    ds = None
    ds = driver.Create(os.path.join(folder, "geo_map_grid.tif"), WIDTH, HEIGHT, 1, gdal.GDT_Byte)
    ds.SetGeoTransform([10.0, 0.01, 0.0, 50.0, 0.0, -0.01])
    ds.SetProjection("EPSG:4326")
    ds = None
    ds = driver.Create(os.path.join(folder, "geo_gcps.tif"), WIDTH, HEIGHT, 1, gdal.GDT_Byte)
    from osgeo import osr
    wgs84 = osr.SpatialReference()
    wgs84.ImportFromEPSG(4326)
    ds.SetGCPs([gdal.GCP(10.0 + i, 50.0 - i, 0.0, 0.5 + 20 * i, 0.5 + 10 * i) for i in range(3)], wgs84)
    ds = None
    driver.Create(os.path.join(folder, "refuse_12bit.tif"), WIDTH, HEIGHT, 1, gdal.GDT_UInt16, ["NBITS=12"])
    driver.Create(os.path.join(folder, "refuse_complex.tif"), WIDTH, HEIGHT, 1, gdal.GDT_CInt16)
    driver.Create(os.path.join(folder, "refuse_signed.tif"), WIDTH, HEIGHT, 1, gdal.GDT_Int16)

    damaged_jpeg_files(folder)
    # More tie points than libtiff reads (a GCP every few pixels of a pass):
    # libtiff ignores the tag with a warning.
    ds = driver.Create(os.path.join(folder, "many_tie_points.tif"), 96, 64, 1, gdal.GDT_Byte)
    ds.SetGCPs([gdal.GCP(10.0 + i * 1e-3, 50.0, 0.0, 0.5 + i % 96, 0.5 + i // 96 % 64)
                for i in range(10923)], wgs84)
    ds = None

    with open(os.path.join(folder, "cases.txt"), "w") as listing:
        for name, path, invert in cases:
            count = dump_pages(path, os.path.join(folder, name), invert)
            listing.write(f"{name} {path} {count}\n")


def tags(path):
    ds = gdal.Open(path)
    for key, value in sorted((ds.GetMetadata() or {}).items()):
        print(f"{key}={value}")
    band = ds.GetRasterBand(1)
    if band.GetNoDataValue() is not None:
        print(f"NODATA={band.GetNoDataValue()!r}")
    for key, value in sorted((band.GetMetadata() or {}).items()):
        print(f"BAND:{key}={value}")
    icc = ds.GetMetadataItem("SOURCE_ICC_PROFILE", "COLOR_PROFILE")
    if icc:
        print(f"ICC={icc}")
    xmp = ds.GetMetadata("xml:XMP")
    if xmp:
        print(f"XMP={xmp[0]!r}")
    print(f"GCPS={ds.GetGCPCount()}")
    for gcp in ds.GetGCPs():
        print(f"GCP={gcp.GCPPixel!r} {gcp.GCPLine!r} {gcp.GCPX!r} {gcp.GCPY!r} {gcp.GCPZ!r}")


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    if sys.argv[1] == "make":
        if not TIFFCP:
            print("skipped: tiffcp not found")
            return 77
        make(sys.argv[2])
    elif sys.argv[1] == "dump":
        for path in sys.argv[2:]:
            dump_pages(path, path)
    elif sys.argv[1] == "tags":
        tags(sys.argv[2])
    else:
        print(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
