#!/usr/bin/python3
"""Writes the product-file fuzz target's seeds (product_seeds/*.cbor) in the
shapes a receiving suite writes them, and its regression inputs
(product_regressions/): CBOR written by hand, as no CBOR module is needed."""
import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent

LINE1 = "1 33591U 09005A   26349.41666667  .00000045  00000-0  48000-4 0  9996"
LINE2 = "2 33591  99.0500  30.1234 0013500 110.0000 250.1000 14.13000000912346"
START = 1797331278.25  # 2026-12-15T10:41:18.250Z


def head(major, length):
    if length < 24:
        return bytes([major << 5 | length])
    for extra, code in ((1, 24), (2, 25), (4, 26), (8, 27)):
        if length < 1 << (8 * extra):
            return bytes([major << 5 | code]) + length.to_bytes(extra, "big")
    raise ValueError(length)


def cbor(value):
    if value is None:
        return b"\xf6"
    if value is True:
        return b"\xf5"
    if value is False:
        return b"\xf4"
    if isinstance(value, int):
        return head(0, value) if value >= 0 else head(1, -1 - value)
    if isinstance(value, float):
        return b"\xfb" + struct.pack(">d", value)
    if isinstance(value, str):
        data = value.encode()
        return head(3, len(data)) + data
    if isinstance(value, list):
        return head(4, len(value)) + b"".join(cbor(v) for v in value)
    if isinstance(value, dict):
        return head(5, len(value)) + b"".join(cbor(k) + cbor(v) for k, v in value.items())
    raise TypeError(value)


def stamps(lines, lost=()):
    return [-1.0 if i in lost else START + i / 6.0 for i in range(lines)]


def product(**fields):
    base = {
        "instrument": "avhrr_3",
        "type": "image",
        "tle": {"name": "NOAA 19", "line1": LINE1, "line2": LINE2},
        "has_timestamps": True,
        "timestamps_type": 0,
        "bit_depth": 10,
        "needs_correlation": False,
        "images": [{"file": "AVHRR-%d.png" % c, "name": str(c)} for c in range(1, 6)],
        "timestamps": stamps(40, lost={0, 7, 8, 39}),
    }
    base.update(fields)
    return {k: v for k, v in base.items() if v is not None}


SEEDS = {
    "avhrr-shared-times": product(),
    "avhrr-own-times": product(
        timestamps=None,
        images=[{"file": "AVHRR-%d.png" % c, "name": str(c), "timestamps": stamps(30, {c})}
                for c in range(1, 6)]),
    "no-element-set": product(tle=None),
    "null-element-set": product(tle=None) | {"tle": None},
    "without-times": product(has_timestamps=False, timestamps=None),
    "times-per-sample": product(timestamps_type=1),
    "other-product": product(type="cadu"),
    "times-out-of-order": product(timestamps=[START + 1, START, START + 2]),
    "mhs-integer-times": product(instrument="mhs", timestamps=[1797331278 + i for i in range(12)]),
}

REGRESSIONS = {
    # Maps and lists nested 150 000 deep: the stack of a recursive parser.
    "nested-150000-deep": b"\x81" * 150000 + b"\xf6",
    "nested-maps-deep": b"\xa1\x61a" * 20000 + b"\xf6",
}


def main():
    for folder, files in (("product_seeds", SEEDS), ("product_regressions", REGRESSIONS)):
        (HERE / folder).mkdir(exist_ok=True)
        for name, value in files.items():
            data = value if isinstance(value, bytes) else cbor(value)
            (HERE / folder / (name + ".cbor")).write_bytes(data)


if __name__ == "__main__":
    main()
