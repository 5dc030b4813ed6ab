#!/usr/bin/env python3
"""Converts a body-IK dump ("BIK1", written by the program's developer
dialog) into a CSV file with one row per body IK step.

usage: body_ik_dump_to_csv.py DUMP.bin [-o OUT.csv | -o -]

Columns, in the order the record holds them:
  wall_ms, left_valid, right_valid,
  pico_<joint>_<value>      headset joint block as received (30 x 10),
  left_<rec>_<px..qz>       left hand input, position and quaternion w, x, y, z (22 records),
  right_<rec>_<px..qz>      right hand input, same layout,
  body_<joint>_<px|py|pz>   solved body joint positions in metres (64),
  body_<joint>_<qw..qz>     solved body joint rotations w, x, y, z (64).

A hand that was not valid in a step is all zero there. A record cut short at
the end of the file (the program stopped while writing) is left out with a
warning; a file that is not a body-IK dump is refused.
"""
import argparse
import csv
import os
import struct
import sys

MAGIC = b"BIK1"
HEADER = struct.Struct("<4s6I")
PREFIX = struct.Struct("<qBB6x")
HAND_FIELDS = ("px", "py", "pz", "qw", "qx", "qy", "qz")


class DumpError(Exception):
    pass


def read_header(data):
    if len(data) < HEADER.size:
        raise DumpError("file shorter than the %d-byte header (%d bytes)" % (HEADER.size, len(data)))
    magic, version, body, pico, pico_values, hand_records, hand_values = HEADER.unpack_from(data, 0)
    if magic != MAGIC:
        raise DumpError("not a body-IK dump (magic %r, expected %r)" % (magic, MAGIC))
    if version != 1:
        raise DumpError("unsupported version %d (this tool reads version 1)" % version)
    if hand_values != len(HAND_FIELDS):
        raise DumpError("hand records of %d values, expected %d" % (hand_values, len(HAND_FIELDS)))
    if not (0 < body <= 1024 and 0 < pico <= 1024 and 0 < pico_values <= 64 and 0 < hand_records <= 1024):
        raise DumpError("implausible counts in the header: body %d, pico %d x %d, hand %d"
                        % (body, pico, pico_values, hand_records))
    return body, pico, pico_values, hand_records


def column_names(body, pico, pico_values, hand_records):
    names = ["wall_ms", "left_valid", "right_valid"]
    names += ["pico_%d_%d" % (j, k) for j in range(pico) for k in range(pico_values)]
    for side in ("left", "right"):
        names += ["%s_%d_%s" % (side, r, f) for r in range(hand_records) for f in HAND_FIELDS]
    names += ["body_%d_%s" % (j, f) for j in range(body) for f in ("px", "py", "pz")]
    names += ["body_%d_%s" % (j, f) for j in range(body) for f in ("qw", "qx", "qy", "qz")]
    return names


def convert(data, out):
    """Writes the CSV to the text stream out; returns (rows, leftover bytes)."""
    body, pico, pico_values, hand_records = read_header(data)
    floats = pico * pico_values + 2 * hand_records * len(HAND_FIELDS) + body * 7
    values = struct.Struct("<%df" % floats)
    record_size = PREFIX.size + values.size
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(column_names(body, pico, pico_values, hand_records))
    offset = HEADER.size
    rows = 0
    while offset + record_size <= len(data):
        wall_ms, left_valid, right_valid = PREFIX.unpack_from(data, offset)
        fields = values.unpack_from(data, offset + PREFIX.size)
        # float32 values: nine significant digits give back the same float.
        writer.writerow([wall_ms, left_valid, right_valid] + ["%.9g" % v for v in fields])
        offset += record_size
        rows += 1
    return rows, len(data) - offset


def main(argv):
    parser = argparse.ArgumentParser(description="Body-IK dump (BIK1) to CSV.")
    parser.add_argument("dump", help="the .bin file the program wrote")
    parser.add_argument("-o", "--output", help="CSV file to write ('-' for standard output); "
                        "default: the dump's name with .csv")
    args = parser.parse_args(argv)
    try:
        with open(args.dump, "rb") as f:
            data = f.read()
    except OSError as e:
        print("body_ik_dump_to_csv: cannot read %s: %s" % (args.dump, e.strerror), file=sys.stderr)
        return 1
    target = args.output or os.path.splitext(args.dump)[0] + ".csv"
    try:
        read_header(data)
    except DumpError as e:
        print("body_ik_dump_to_csv: %s: %s" % (args.dump, e), file=sys.stderr)
        return 2
    try:
        if target == "-":
            rows, leftover = convert(data, sys.stdout)
        else:
            tmp = target + ".part"
            with open(tmp, "w", newline="", encoding="utf-8") as out:
                rows, leftover = convert(data, out)
            os.replace(tmp, target)   # no half-written CSV under the final name
    except OSError as e:
        print("body_ik_dump_to_csv: cannot write %s: %s" % (target, e.strerror), file=sys.stderr)
        return 1
    if leftover:
        print("body_ik_dump_to_csv: warning: %s ends with %d bytes of a cut-off record (left out)"
              % (args.dump, leftover), file=sys.stderr)
    if target != "-":
        print("%d records -> %s" % (rows, target), file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
