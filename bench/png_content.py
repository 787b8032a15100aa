#!/usr/bin/python3
"""Writes the PNG content set the encoder's decisions are measured on.

    bench/png_content.py OUT_DIR [WIDTH HEIGHT]

Six scenes, each as 8-bit and 16-bit greyscale (the RGB composite as RGB),
WIDTH x HEIGHT (default 2048 x 6000), deterministic:
  smooth   a smooth 2D scene (broad gradients and swells)
  along    rows from random walks: correlated along the row only
  across   columns from random walks: correlated across rows only
  counts   10-bit counts with sensor noise; 16-bit as counts x 64 with sBIT 10
           (8-bit: 6-bit counts x 4 with sBIT 6)
  edges    sharp cloud and coast edges over a flat sea
  rgb      an RGB composite of three channels of the smooth scene
Needs numpy. The inputs are stored with zlib level 1 and no filter.
"""
import struct
import sys
import zlib
from pathlib import Path

import numpy as np


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def write_png(path, samples, bits, sbit=None):
    """samples: (h, w) or (h, w, 3) unsigned integers of `bits` bits."""
    h, w = samples.shape[:2]
    colour = 2 if samples.ndim == 3 else 0
    dtype = ">u2" if bits == 16 else "u1"
    rows = samples.astype(dtype).reshape(h, -1).view(np.uint8)
    raw = np.hstack([np.zeros((h, 1), np.uint8), rows]).tobytes()
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, bits, colour, 0, 0, 0))
    if sbit is not None:
        out += chunk(b"sBIT", bytes([sbit] * (3 if colour == 2 else 1)))
    out += chunk(b"IDAT", zlib.compress(raw, 1)) + chunk(b"IEND", b"")
    Path(path).write_bytes(out)


def smooth(w, h, rng):
    u = np.linspace(0, 1, w)[None, :]
    v = np.linspace(0, 1, h)[:, None]
    scene = (0.45 + 0.25 * np.sin(6 * u + 2 * v) + 0.15 * np.sin(23 * v + 3 * np.sin(9 * u))
             + 0.1 * np.cos(41 * u * v + 17 * u))
    return np.clip(scene, 0, 1)


def walk(n, m, rng):
    steps = rng.normal(0, 1, (n, m)).cumsum(axis=1)
    steps -= steps.min(axis=1, keepdims=True)
    return steps / np.maximum(steps.max(axis=1, keepdims=True), 1e-9)


def edges(w, h, rng):
    u = np.linspace(0, 1, w)[None, :]
    v = np.linspace(0, 1, h)[:, None]
    sea = np.full((h, w), 0.2)
    coast = u > 0.6 + 0.08 * np.sin(40 * v) + 0.03 * np.sin(170 * v)
    land = 0.45 + 0.1 * np.sin(90 * u) * np.cos(30 * v)
    cloud = (np.sin(25 * u + 3 * np.sin(11 * v)) * np.sin(31 * v + 2 * np.cos(7 * u))) > 0.55
    scene = np.where(coast, land, sea)
    return np.where(cloud, 0.95, scene)


def main():
    out = Path(sys.argv[1])
    w = int(sys.argv[2]) if len(sys.argv) > 2 else 2048
    h = int(sys.argv[3]) if len(sys.argv) > 3 else 6000
    out.mkdir(parents=True, exist_ok=True)
    rng = np.random.default_rng(2024)
    scenes = {
        "smooth": smooth(w, h, rng),
        "along": walk(h, w, rng),
        "across": walk(w, h, rng).T.copy(),
        "edges": edges(w, h, rng),
    }
    for name, scene in scenes.items():
        write_png(out / f"{name}-8.png", np.round(scene * 255), 8)
        write_png(out / f"{name}-16.png", np.round(scene * 65535), 16)
    base = smooth(w, h, rng)
    noise = rng.normal(0, 1.5, (h, w))
    write_png(out / "counts-16.png", np.clip(np.round(base * 1000 + noise), 0, 1023) * 64, 16, sbit=10)
    write_png(out / "counts-8.png", np.clip(np.round(base * 60 + noise / 4), 0, 63) * 4, 8, sbit=6)
    rgb = np.stack([base, np.roll(base, 300, axis=1), edges(w, h, rng)], axis=2)
    write_png(out / "rgb-8.png", np.round(rgb * 255), 8)
    write_png(out / "rgb-16.png", np.round(rgb * 65535), 16)


if __name__ == "__main__":
    main()
