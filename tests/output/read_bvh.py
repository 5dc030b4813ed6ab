#!/usr/bin/env python3
"""An independent reader of the recorder's BVH files, written from the BVH
format alone: the joint tree with OFFSET and CHANNELS, End Sites, then MOTION
with its frame count, frame time and one row of channel values per frame.
Usage: read_bvh.py file.bvh [...]; prints joints, channels and frames of each,
exits 1 when a file does not read as whole BVH."""
import math
import sys


def read_bvh(path):
    with open(path, "r", encoding="ascii") as f:
        tokens = f.read().split()
    pos = 0

    def take():
        nonlocal pos
        if pos >= len(tokens):
            raise ValueError("file ends early")
        pos += 1
        return tokens[pos - 1]

    if take() != "HIERARCHY":
        raise ValueError("no HIERARCHY")
    joints, channels, depth, end_sites = [], 0, 0, 0
    while True:
        tok = take()
        if tok in ("ROOT", "JOINT"):
            joints.append(take())
        elif tok == "End":
            if take() != "Site":
                raise ValueError("End without Site")
            end_sites += 1
        elif tok == "{":
            depth += 1
        elif tok == "}":
            depth -= 1
            if depth < 0:
                raise ValueError("unbalanced braces")
        elif tok == "OFFSET":
            offset = [float(take()) for _ in range(3)]
            if not all(math.isfinite(v) for v in offset):
                raise ValueError("offset not finite")
        elif tok == "CHANNELS":
            n = int(take())
            channels += n
            for _ in range(n):
                take()
        elif tok == "MOTION":
            if depth != 0:
                raise ValueError("MOTION inside the hierarchy")
            break
        else:
            raise ValueError("unexpected %r" % tok)
    if take() != "Frames:":
        raise ValueError("no frame count")
    frames = int(take())
    if (take(), take()) != ("Frame", "Time:"):
        raise ValueError("no frame time")
    frame_time = float(take())
    values = tokens[pos:]
    if len(values) != frames * channels:
        raise ValueError("%d values for %d frames of %d channels" % (len(values), frames, channels))
    [float(v) for v in values]
    with open(path, "rb") as f:
        lines = f.read().split(b"\n")
    rows = lines[lines.index(b"MOTION") + 3:]
    if rows and rows[-1] == b"":
        rows.pop()
    if len(rows) != frames or any(len(r.split(b" ")) != channels for r in rows):
        raise ValueError("motion rows do not match the frame count")
    return joints, end_sites, channels, frames, frame_time


def main(paths):
    ok = True
    for path in paths:
        try:
            joints, end_sites, channels, frames, frame_time = read_bvh(path)
            print("%s: %d joints, %d end sites, %d channels, %d frames of %.6f s"
                  % (path, len(joints), end_sites, channels, frames, frame_time))
        except (ValueError, OSError) as e:
            print("%s: not a whole BVH file: %s" % (path, e))
            ok = False
    return 0 if ok and paths else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
