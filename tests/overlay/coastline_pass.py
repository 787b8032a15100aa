#!/usr/bin/env python3
"""A simulated scanner pass over real coastlines, for checking where
coastlines are drawn or mapped: each raw sample's grey level is the share
of land in its footprint, located by an orbit and a scanner model of its
own (python3-sgp4 and the plain geometry below), not by the program's.

The land comes from the GSHHG shorelines (Debian's gmt-gshhg-low): the
shorelines of the region are rasterised on a fine longitude/latitude grid by
counting, along each meridian, the shorelines crossed between a point and
the North Pole (odd: land), and each sample's share of land is the mean of
that grid over k x k points spread over its footprint.

  coastline_pass.py --tle FILE --start ISO --lines N --width W
                    --angle-step RAD --sample-duration S --line-rate HZ
                    --shorelines binned_GSHHS_X.nc --out raw.png [--k 4]

Writes an 8-bit grey PNG, W x N, 255 all land, 0 all water. Needs numpy,
netCDF4, sgp4 and PIL.
"""
import argparse
import datetime as dt
import math

import netCDF4
import numpy as np
from sgp4.api import Satrec, jday
from PIL import Image

WGS84_A = 6378.137
WGS84_F = 1 / 298.257223563
WGS84_B = WGS84_A * (1 - WGS84_F)


def read_shoreline_edges(path, west, east, south):
    """Edges (x1, y1, x2, y2 in degrees) of the shorelines of levels 1 to 4
    in the bins that reach from `south` to the pole between `west` and
    `east` (east > west, unwrapped; longitudes returned in that range)."""
    d = netCDF4.Dataset(path)
    d.set_auto_mask(False)
    size = int(d['Bin_size_in_minutes'][0]) / 60.0
    nx = int(d['N_bins_in_360_longitude_range'][0])
    first = d['Id_of_first_segment_in_a_bin'][:].astype(np.int64)
    count = d['N_segments_in_a_bin'][:].astype(np.int64)
    info = d['Embedded_npts_levels_exit_entry_for_a_segment'][:].astype(np.int64)
    start = d['Id_of_first_point_in_a_segment'][:].astype(np.int64)
    dx = d['Relative_longitude_from_SW_corner_of_bin'][:].astype(np.int64) & 0xFFFF
    dy = d['Relative_latitude_from_SW_corner_of_bin'][:].astype(np.int64) & 0xFFFF
    edges = []
    for b in range(len(first)):
        row, col = divmod(b, nx)
        bin_south = 90.0 - (row + 1) * size
        bin_west = col * size
        if bin_south + size <= south:
            continue
        # The bin's longitude moved into [west, west + 360).
        shift = math.floor((west - bin_west) / 360.0 + 1e-12) * 360.0
        if bin_west + shift < west:
            shift += 360.0
        if bin_west + shift >= east and bin_west + shift + size - 360.0 <= west:
            continue
        for s in range(first[b], first[b] + count[b]):
            n = info[s] >> 9
            level = (info[s] >> 6) & 7
            if level < 1 or level > 4 or n < 2:
                continue
            p = slice(start[s], start[s] + n)
            x = bin_west + shift + dx[p] * (size / 65535.0)
            y = bin_south + dy[p] * (size / 65535.0)
            edges.append(np.stack([x[:-1], y[:-1], x[1:], y[1:]], axis=1))
    return np.concatenate(edges) if edges else np.zeros((0, 4))


def land_grid(edges, west, east, south, north, res):
    """Land (1) or water (0) at the centres of a grid of `res` degrees."""
    cols = int(math.ceil((east - west) / res))
    rows = int(math.ceil((north - south) / res))
    x1, y1, x2, y2 = edges.T
    lo = np.minimum(x1, x2)
    hi = np.maximum(x1, x2)
    # The columns whose centre meridian an edge crosses, half-open so that
    # a shared end counts once.
    c0 = np.ceil((lo - west) / res - 0.5).astype(np.int64)
    c1 = np.ceil((hi - west) / res - 0.5).astype(np.int64)
    c0 = np.clip(c0, 0, cols)
    c1 = np.clip(c1, 0, cols)
    spans = c1 - c0
    keep = spans > 0
    index = np.repeat(np.nonzero(keep)[0], spans[keep])
    column = np.concatenate([np.arange(a, b) for a, b in zip(c0[keep], c1[keep])]) \
        if keep.any() else np.zeros(0, np.int64)
    xc = west + (column + 0.5) * res
    t = (xc - x1[index]) / (x2[index] - x1[index])
    yc = y1[index] + t * (y2[index] - y1[index])
    flips = np.zeros((cols, rows + 1), np.uint8)
    # A crossing at latitude y turns every centre south of it.
    r = np.ceil((yc - south) / res - 0.5).astype(np.int64) - 1
    r = np.clip(r, -1, rows)
    inside = r >= 0
    np.add.at(flips, (column[inside], r[inside]), 1)
    flips %= 2
    parity = np.bitwise_xor.accumulate(flips[:, ::-1], axis=1)[:, ::-1]
    return parity[:, :rows].T  # rows south to north, columns west to east


def sidereal(jd):
    """Greenwich mean sidereal time in radians (IAU 1982), as SGP4 takes it."""
    t = (jd - 2451545.0) / 36525.0
    seconds = (-6.2e-6 * t ** 3 + 0.093104 * t ** 2 +
               (876600.0 * 3600 + 8640184.812866) * t + 67310.54841)
    return np.mod(np.radians(seconds / 240.0), 2 * math.pi)


def unit(v):
    return v / np.linalg.norm(v, axis=-1, keepdims=True)


class Orbit:
    """SGP4 at steps of `step` seconds from `start`, and cubic Hermite
    interpolation between them (python3-sgp4 is plain Python: a call for
    every sample would take minutes)."""

    def __init__(self, sat, start, seconds, step=0.05):
        self.jd0, self.fr0 = jday(start.year, start.month, start.day, start.hour, start.minute,
                                  start.second + start.microsecond * 1e-6)
        self.step = step
        count = int(math.ceil(seconds / step)) + 2
        self.r = np.zeros((count, 3))
        self.v = np.zeros((count, 3))
        for i in range(count):
            error, r, v = sat.sgp4(self.jd0, self.fr0 + i * step / 86400.0)
            if error:
                raise SystemExit('SGP4 error %d' % error)
            self.r[i] = r
            self.v[i] = v

    def at(self, seconds):
        i = np.clip(np.floor(seconds / self.step).astype(np.int64), 0, len(self.r) - 2)
        s = (seconds / self.step - i)[..., None]
        h = self.step
        r0, r1, v0, v1 = self.r[i], self.r[i + 1], self.v[i], self.v[i + 1]
        r = ((2 * s ** 3 - 3 * s ** 2 + 1) * r0 + (s ** 3 - 2 * s ** 2 + s) * h * v0 +
             (-2 * s ** 3 + 3 * s ** 2) * r1 + (s ** 3 - s ** 2) * h * v1)
        v = (1 - s) * v0 + s * v1
        return r, v


def locate(orbit, line, sample, args):
    """Longitude and latitude (degrees) of raw positions (arrays)."""
    half = 0.5 * (args.width - 1)
    angle = (half - sample) * args.angle_step
    seconds = line / args.line_rate + sample * args.sample_duration
    r, v = orbit.at(seconds)
    jd = orbit.jd0
    fr = orbit.fr0 + seconds / 86400.0
    down = unit(-r)
    along = unit(v - np.sum(v * down, axis=-1, keepdims=True) * down)
    right = np.cross(down, along)
    look = np.cos(angle)[..., None] * down + np.sin(angle)[..., None] * right
    # The line of sight meets the ellipsoid (in TEME, whose z is the
    # Earth's axis, as the ellipsoid's).
    scale = np.array([1 / WGS84_A, 1 / WGS84_A, 1 / WGS84_B])
    p = r * scale
    q = look * scale
    a = np.sum(q * q, axis=-1)
    b = 2 * np.sum(p * q, axis=-1)
    c = np.sum(p * p, axis=-1) - 1
    distance = (-b - np.sqrt(b * b - 4 * a * c)) / (2 * a)
    hit = r + distance[..., None] * look
    theta = sidereal(jd + fr)
    lon = np.degrees(np.arctan2(hit[..., 1], hit[..., 0]) - theta)
    lon = (lon + 180.0) % 360.0 - 180.0
    # Geodetic latitude of a point on the ellipsoid.
    rho = np.hypot(hit[..., 0], hit[..., 1])
    lat = np.degrees(np.arctan2(hit[..., 2] * (WGS84_A / WGS84_B) ** 2, rho))
    return lon, lat


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--tle', required=True)
    parser.add_argument('--start', required=True)
    parser.add_argument('--lines', type=int, required=True)
    parser.add_argument('--width', type=int, required=True)
    parser.add_argument('--angle-step', type=float, required=True)
    parser.add_argument('--sample-duration', type=float, required=True)
    parser.add_argument('--line-rate', type=float, required=True)
    parser.add_argument('--shorelines', required=True)
    parser.add_argument('--out', required=True)
    parser.add_argument('--k', type=int, default=4)
    parser.add_argument('--grid', type=float, default=0.0025)
    args = parser.parse_args()
    lines = [t for t in open(args.tle).read().splitlines() if t.startswith(('1 ', '2 '))]
    sat = Satrec.twoline2rv(lines[0], lines[1])
    start = dt.datetime.fromisoformat(args.start.replace('Z', '+00:00'))

    # The footprint's extent, from its outline.
    edge_l = np.concatenate([np.zeros(args.width), np.full(args.width, args.lines - 1.0),
                             np.arange(args.lines, dtype=float), np.arange(args.lines, dtype=float)])
    edge_s = np.concatenate([np.arange(args.width, dtype=float), np.arange(args.width, dtype=float),
                             np.zeros(args.lines), np.full(args.lines, args.width - 1.0)])
    orbit = Orbit(sat, start, (args.lines + 1) / args.line_rate)
    lon, lat = locate(orbit, edge_l, edge_s, args)
    west, east = float(lon.min()) - 0.5, float(lon.max()) + 0.5
    south, north = float(lat.min()) - 0.5, float(lat.max()) + 0.5
    if east - west > 180:
        raise SystemExit('the footprint crosses the antimeridian: choose another pass')
    edges = read_shoreline_edges(args.shorelines, west, east, south)
    land = land_grid(edges, west, east, south, north, args.grid)

    out = np.zeros((args.lines, args.width), np.float64)
    offsets = (np.arange(args.k) + 0.5) / args.k - 0.5
    for line in range(args.lines):
        sub_l, sub_s = np.broadcast_arrays(
            line + offsets[:, None, None],
            np.arange(args.width)[None, None, :] + offsets[None, :, None])
        lon, lat = locate(orbit, sub_l, sub_s, args)
        # The grid bilinearly at each point: its half-way contour is the shore.
        gx = (lon - west) / args.grid - 0.5
        gy = (lat - south) / args.grid - 0.5
        x0 = np.clip(np.floor(gx).astype(np.int64), 0, land.shape[1] - 2)
        y0 = np.clip(np.floor(gy).astype(np.int64), 0, land.shape[0] - 2)
        fx = np.clip(gx - x0, 0, 1)
        fy = np.clip(gy - y0, 0, 1)
        value = (land[y0, x0] * (1 - fx) * (1 - fy) + land[y0, x0 + 1] * fx * (1 - fy) +
                 land[y0 + 1, x0] * (1 - fx) * fy + land[y0 + 1, x0 + 1] * fx * fy)
        share = (value > 0.5).mean(axis=(0, 1))
        out[line] = share
    Image.fromarray(np.round(out * 255).astype(np.uint8), 'L').save(args.out)


if __name__ == '__main__':
    main()
