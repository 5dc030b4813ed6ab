#!/usr/bin/env python3
"""Has pandas read the CSV that tools/body_ik_dump_to_csv.py (as it ships
beside the program) makes of a dump the program's own dump file wrote, and
checks every value; then the converter's answers to a cut-off record, a file
that is no dump and an empty dump.
usage: read_body_ik_csv.py FIXTURE CONVERTER"""
import os
import subprocess
import sys
import tempfile

try:
    import pandas as pd
except ImportError:
    sys.exit("pandas missing: install python3-pandas (Debian) for this interpreter: " + sys.executable)

HEADER = 28
RECORD = 4240


def run_tool(tool, *args):
    return subprocess.run([sys.executable, tool, *args], capture_output=True, text=True)


def main():
    fixture, tool = sys.argv[1], sys.argv[2]
    failures = []

    def check(cond, what):
        if not cond:
            failures.append(what)

    with tempfile.TemporaryDirectory() as root:
        env = dict(os.environ, ORVELLE_DATA_ROOT=root)
        n = 3
        made = subprocess.run([fixture, str(n)], capture_output=True, text=True, env=env)
        if made.returncode != 0:
            sys.exit("fixture failed: " + made.stderr)
        dump = made.stdout.strip()
        check(os.path.dirname(dump) == os.path.join(root, "body_ik_dumps"), "dump not under the data root: " + dump)
        check(os.path.getsize(dump) == HEADER + RECORD * n, "dump size %d" % os.path.getsize(dump))

        out = os.path.join(root, "steps.csv")
        r = run_tool(tool, dump, "-o", out)
        check(r.returncode == 0, "converter failed: " + r.stderr)
        df = pd.read_csv(out)
        check(df.shape == (n, 3 + 300 + 2 * 154 + 64 * 7), "shape %r" % (df.shape,))
        check(df["wall_ms"].dtype.kind == "i" and (df["wall_ms"] > 1_600_000_000_000).all(), "wall_ms")
        check(df["wall_ms"].is_monotonic_increasing, "wall_ms not in order")
        for row in range(n):
            rec = df.iloc[row]
            check(rec["left_valid"] == (1 if row % 2 == 0 else 0), "left_valid %d" % row)
            check(rec["right_valid"] == 1, "right_valid %d" % row)
            for j in range(30):
                for k in range(10):
                    check(rec["pico_%d_%d" % (j, k)] == row * 1000 + j * 10 + k + 0.25, "pico %d %d %d" % (row, j, k))
            for i in range(22):
                for k, f in enumerate(("px", "py", "pz", "qw", "qx", "qy", "qz")):
                    want_left = -(row + i * 0.5 + k * 0.125) if row % 2 == 0 else 0.0
                    check(rec["left_%d_%s" % (i, f)] == want_left, "left %d %d %s" % (row, i, f))
                    check(rec["right_%d_%s" % (i, f)] == row + i * 0.25 - k, "right %d %d %s" % (row, i, f))
            for j in range(64):
                for k, f in enumerate(("px", "py", "pz")):
                    check(rec["body_%d_%s" % (j, f)] == row + j * 0.0625 + k, "body pos %d %d %s" % (row, j, f))
                for k, f in enumerate(("qw", "qx", "qy", "qz")):
                    check(rec["body_%d_%s" % (j, f)] == row * 2 + j + k * 0.5, "body rot %d %d %s" % (row, j, f))

        with open(dump, "rb") as f:
            data = f.read()
        # The program stopped in the middle of a record: the whole ones are kept.
        cut = os.path.join(root, "cut.bin")
        with open(cut, "wb") as f:
            f.write(data[:HEADER + RECORD + 100])
        r = run_tool(tool, cut)
        check(r.returncode == 0 and "100 bytes" in r.stderr, "cut record: %d %s" % (r.returncode, r.stderr))
        check(len(pd.read_csv(os.path.join(root, "cut.csv"))) == 1, "cut record rows")
        # Header only: a CSV pandas reads as no rows.
        empty = os.path.join(root, "empty.bin")
        with open(empty, "wb") as f:
            f.write(data[:HEADER])
        r = run_tool(tool, empty)
        check(r.returncode == 0 and len(pd.read_csv(os.path.join(root, "empty.csv"))) == 0, "empty dump")
        # Not a dump: refused, nothing written.
        bad = os.path.join(root, "bad.bin")
        with open(bad, "wb") as f:
            f.write(b"BIK2" + data[4:])
        r = run_tool(tool, bad)
        check(r.returncode == 2 and "not a body-IK dump" in r.stderr, "bad magic: %d %s" % (r.returncode, r.stderr))
        check(not os.path.exists(os.path.join(root, "bad.csv")), "bad magic wrote a CSV")

    if failures:
        print("\n".join(failures[:20]))
        sys.exit("%d checks failed" % len(failures))
    print("body-IK dump CSV read by pandas: ok")


if __name__ == "__main__":
    main()
