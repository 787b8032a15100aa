"""Checks the geometry table of docs/geometries.md against the program's own
listing: every named geometry that `swathmend-cli --list-geometries` prints
has one row, in the same order, with the same name, altitude, angle, spacing,
samples per line, angle step, catalogue number and line rate. The last two
columns (instrument and sources) are the page's own.

    check_geometry_table.py CLI PAGE            check; exit status 1 on a difference
    check_geometry_table.py CLI PAGE --update   rewrite the checked columns from the listing
"""
import re
import subprocess
import sys

HEADER = ("| name | altitude km | max scan angle ° | spacing km | samples | step ° | NORAD "
          "| lines/s | instrument | sources |")
CHECKED = 8  # the columns that come from the listing

# "description; 2048 samples 0.0541 deg apart; NORAD 33591, 6 lines/s; sources"; the
# description may itself hold "; ".
DETAILS = re.compile(
    r"^(?P<description>.*?); "
    r"(?:(?P<samples>(?:\d+ or )?\d+) samples(?: (?P<step>[0-9.]+) deg apart)?|samples unknown); "
    r"NORAD (?P<norad>[^,]+), (?:(?P<rate>[0-9.]+) lines/s|lines/s -); (?P<sources>.*)$")


def listed_rows(cli):
    listing = subprocess.run([cli, "--list-geometries"], check=True, capture_output=True,
                             text=True).stdout
    rows = []
    for line in listing.splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        name, altitude, angle, spacing, rest = line.split(maxsplit=4)
        details = DETAILS.match(rest)
        if details is None:
            sys.exit(f"cannot read the listing's line: {line}")
        samples = details["samples"] or "unknown"
        norad = details["norad"].strip()
        rows.append(([name, altitude, angle, spacing, samples, details["step"] or "—",
                      "—" if norad == "-" else norad, details["rate"] or "—"],
                     details["description"]))
    if not rows:
        sys.exit("--list-geometries printed no geometry")
    return rows


def cells(line):
    return [cell.strip() for cell in line.strip().strip("|").split("|")]


def page_table(lines):
    """The index of the header line and the table's rows as (index, cells)."""
    try:
        start = next(i for i, line in enumerate(lines) if line.strip() == HEADER)
    except StopIteration:
        sys.exit(f"the page has no table headed\n{HEADER}")
    rows = []
    for i in range(start + 2, len(lines)):
        if not lines[i].startswith("|"):
            break
        rows.append((i, cells(lines[i])))
    return start, rows


def shown(values):
    return ["`" + values[0] + "`"] + values[1:]


def main():
    if len(sys.argv) not in (3, 4) or (len(sys.argv) == 4 and sys.argv[3] != "--update"):
        sys.exit(__doc__)
    cli, page = sys.argv[1], sys.argv[2]
    listed = listed_rows(cli)
    with open(page, encoding="utf-8") as file:
        lines = file.read().split("\n")
    start, rows = page_table(lines)

    if len(sys.argv) == 4:
        own = {row[0]: row[CHECKED:] for _, row in rows if len(row) > CHECKED}
        table = [HEADER, "|" + "---|" * (CHECKED + 2)]
        for values, description in listed:
            extra = own.get("`" + values[0] + "`", [description, ""])
            table.append("| " + " | ".join(shown(values) + extra) + " |")
        end = rows[-1][0] + 1 if rows else start + 2
        lines[start:end] = table
        with open(page, "w", encoding="utf-8") as file:
            file.write("\n".join(lines))
        return 0

    failures = []
    for k in range(max(len(listed), len(rows))):
        want = shown(listed[k][0]) if k < len(listed) else None
        have = rows[k][1][:CHECKED] if k < len(rows) else None
        if want != have:
            failures.append(f"row {k + 1}: the page has {have}, the program lists {want}")
    if failures:
        print(f"{page} differs from {cli} --list-geometries "
              "(check_geometry_table.py CLI PAGE --update rewrites it):")
        print("\n".join(failures))
        return 1
    print(f"{page}: all {len(listed)} geometries as the program lists them")
    return 0


if __name__ == "__main__":
    sys.exit(main())
