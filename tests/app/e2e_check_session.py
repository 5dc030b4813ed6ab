#!/usr/bin/env python3
"""Reads a session the application recorded from live gloves, as a user's
analysis script would, and checks it against the frames the controller held.
  e2e_check_session.py csv SESSION_DIR EXPECTED_JSON   (pandas)
  e2e_check_session.py bvh SESSION_DIR EXPECTED_JSON   (forward kinematics)
EXPECTED_JSON: {"frames": [{"hand": 0|1, "frame_index": n,
  "joints": 21 x [x, y, z] relative to the wrist (m), "tips": 6 x [x, y, z] or null}]}.
Exit status 0 when everything holds; the failures are printed otherwise."""
import json
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "output"))

# Tolerances: CSV numbers carry 6 decimals; a BVH rebuild adds rounding of
# centimetre offsets and degrees along up to four bones.
CSV_TOL_M = 2e-6
BVH_TOL_M = 1e-5


class Checks:
    def __init__(self):
        self.failures = []

    def check(self, cond, what):
        if not cond:
            self.failures.append(what)
        return cond


def load_expected(path):
    with open(path, encoding="utf-8") as f:
        frames = json.load(f)["frames"]
    return frames


def check_csv(folder, expected, c):
    import pandas as pd
    from read_csv_session import expected_columns

    want_pos, want_rot, want_tips = expected_columns()
    pos = pd.read_csv(os.path.join(folder, "joints_position.csv"))
    rot = pd.read_csv(os.path.join(folder, "joints_orientation.csv"))
    tips = pd.read_csv(os.path.join(folder, "tips_trajectory.csv"))
    with open(os.path.join(folder, "session.json"), encoding="utf-8") as f:
        manifest = json.load(f)

    c.check(list(pos.columns) == want_pos, "position columns")
    c.check(list(rot.columns) == want_rot, "orientation columns")
    c.check(list(tips.columns) == want_tips, "tips columns")
    n = len(pos)
    if not c.check(n > 0 and len(rot) == n and len(tips) == n, f"row counts {n} {len(rot)} {len(tips)}"):
        return
    for df, name in ((pos, "position"), (rot, "orientation"), (tips, "tips")):
        c.check(list(df["output_seq"]) == list(range(1, n + 1)), f"{name} output_seq runs 1..{n}")
        c.check((df["timestamp_ns"].to_numpy() == pos["timestamp_ns"].to_numpy()).all(), f"{name} timestamps")
    flags = pos["flags"].to_numpy()
    c.check(set(np.unique(flags)) <= {1, 2, 3}, f"flags {sorted(set(np.unique(flags)))}")
    # Both gloves streamed: rows pair the hands. A hand is written alone only
    # while it is more than three rows ahead, which a busy machine may cause at
    # any time; but the other hand can then only be written alone after the
    # three waiting rows were paired.
    c.check((flags == 3).sum() > 0, f"paired rows {(flags == 3).sum()} of {n}")
    alone, pairs_since = 0, 0
    for r, fl in enumerate(flags):
        if fl == 3:
            pairs_since += 1
            continue
        if alone and fl != alone and pairs_since < 3:
            c.check(False, f"row {r}: hand {fl} alone {pairs_since} paired rows after hand {alone} alone")
        alone, pairs_since = fl, 0
    c.check(manifest.get("hand_mode") == "both", f"hand_mode {manifest.get('hand_mode')}")
    c.check((pos["timestamp_ns"].diff().dropna() >= 0).all(), "timestamps never go back")
    for side in "LR":
        for j in range(20):
            q = rot[[f"{side}_j{j:02d}_quat_{a}" for a in "wxyz"]].to_numpy()
            norms = np.sqrt((q ** 2).sum(axis=1))
            c.check((np.abs(norms - 1) < 1e-5).all(), f"{side}_j{j:02d} unit quaternion")

    tip_names = ["thumb", "index", "middle", "ring", "pinky", "forearm"]
    blocks = {}
    for hand, side in ((0, "L"), (1, "R")):
        cols = [f"{side}_j{j:02d}_pos_{a}" for j in range(20) for a in "xyz"]
        blocks[hand] = pos[cols].to_numpy()
    present = {0: (flags & 1) != 0, 1: (flags & 2) != 0}
    found, worst = 0, 0.0
    for k, e in enumerate(expected):
        hand = e["hand"]
        side = "LR"[hand]
        want = np.array(e["joints"][1:], dtype=float).reshape(-1)
        diff = np.abs(blocks[hand] - want).max(axis=1)
        diff[~present[hand]] = np.inf
        row = int(np.argmin(diff))
        if not c.check(diff[row] <= CSV_TOL_M, f"frame {k} (hand {hand}, index {e['frame_index']}) not in the "
                       f"CSV: nearest row {row} differs by {diff[row]:.3g} m"):
            continue
        found += 1
        worst = max(worst, diff[row])
        c.check(int(pos.loc[row, "frame_index"]) >= e["frame_index"], f"frame {k} frame_index")
        for t, tip in enumerate(e["tips"]):
            cols = [f"{side}_tip_{tip_names[t]}_pos_{a}" for a in "xyz"]
            got = tips.loc[row, cols].to_numpy(dtype=float)
            if tip is None:
                c.check(np.isnan(got).all(), f"frame {k} tip {t} should be nan")
            else:
                c.check(np.abs(got - np.array(tip)).max() <= CSV_TOL_M, f"frame {k} tip {t} {got} vs {tip}")
    print(f"csv: {n} rows, {(flags == 3).sum()} paired, {found}/{len(expected)} controller frames found, "
          f"worst {worst:.2g} m")


def parse_bvh(path):
    with open(path, encoding="utf-8") as f:
        tokens = f.read().split()
    it = iter(tokens)
    joints, stack, in_end, end_sites = [], [], False, 0
    if next(it) != "HIERARCHY":
        raise ValueError("no HIERARCHY")
    for tok in it:
        if tok in ("ROOT", "JOINT"):
            joints.append({"name": next(it), "parent": stack[-1] if stack else -1, "offset": [0, 0, 0],
                           "channels": []})
        elif tok == "End":
            next(it)
            in_end = True
            end_sites += 1
        elif tok == "{":
            if not in_end:
                stack.append(len(joints) - 1)
        elif tok == "}":
            if in_end:
                in_end = False
            else:
                stack.pop()
        elif tok == "OFFSET":
            o = [float(next(it)) for _ in range(3)]
            if not in_end:
                joints[-1]["offset"] = o
        elif tok == "CHANNELS":
            joints[-1]["channels"] = [next(it) for _ in range(int(next(it)))]
        elif tok == "MOTION":
            break
    next(it)  # Frames:
    frames = int(next(it))
    next(it), next(it)  # Frame Time:
    frame_time = float(next(it))
    rest = [float(v) for v in it]
    width = sum(len(j["channels"]) for j in joints)
    if len(rest) != frames * width:
        raise ValueError(f"{len(rest)} motion values for {frames} frames of {width}")
    motion = np.array(rest).reshape(frames, width) if frames else np.zeros((0, width))
    return joints, end_sites, frame_time, motion


def axis_rot(axis, deg):
    a = math.radians(deg)
    cs, sn = math.cos(a), math.sin(a)
    if axis == "X":
        return np.array([[1, 0, 0], [0, cs, -sn], [0, sn, cs]])
    if axis == "Y":
        return np.array([[cs, 0, sn], [0, 1, 0], [-sn, 0, cs]])
    return np.array([[cs, -sn, 0], [sn, cs, 0], [0, 0, 1]])


def forward_kinematics(joints, values):
    """World positions (m) of every joint of one motion line."""
    pos, rot, k = [], [], 0
    for j in joints:
        p = np.array(j["offset"], dtype=float)
        local = np.eye(3)
        for ch in j["channels"]:
            v = values[k]
            k += 1
            if ch.endswith("position"):
                p["XYZ".index(ch[0])] = v
            else:
                local = local @ axis_rot(ch[0], v)
        if j["parent"] < 0:
            pos.append(p / 100.0)
            rot.append(local)
        else:
            r = rot[j["parent"]]
            pos.append(pos[j["parent"]] + r @ p / 100.0)
            rot.append(r @ local)
    return np.array(pos)


def check_bvh(folder, expected, c):
    with open(os.path.join(folder, "session.json"), encoding="utf-8") as f:
        manifest = json.load(f)
    c.check(manifest.get("files") == ["left_hand.bvh", "right_hand.bvh"], f"files {manifest.get('files')}")
    rebuilt = {}
    for hand, name in ((0, "left_hand.bvh"), (1, "right_hand.bvh")):
        path = os.path.join(folder, name)
        if not c.check(os.path.exists(path), f"{name} exists"):
            continue
        joints, end_sites, frame_time, motion = parse_bvh(path)
        c.check(len(joints) == 21 and joints[0]["name"] == "Wrist", f"{name}: 21 joints from Wrist")
        c.check(end_sites == 5, f"{name}: end sites {end_sites}")
        c.check(abs(frame_time - 0.008333) < 1e-9, f"{name}: frame time {frame_time}")
        c.check(motion.shape[0] > 0 and motion.shape[1] == 66, f"{name}: motion {motion.shape}")
        if motion.shape[0] > 1:
            c.check(np.abs(np.diff(motion[:, 3:], axis=0)).max() <= 180.0, f"{name}: angles unwrapped")
        rebuilt[hand] = np.array([forward_kinematics(joints, m) for m in motion])
    found, worst = 0, 0.0
    for k, e in enumerate(expected):
        hand = e["hand"]
        if hand not in rebuilt or len(rebuilt[hand]) == 0:
            continue
        want = np.array(e["joints"], dtype=float)
        diff = np.abs(rebuilt[hand] - want).reshape(len(rebuilt[hand]), -1).max(axis=1)
        f = int(np.argmin(diff))
        if c.check(diff[f] <= BVH_TOL_M, f"frame {k} (hand {hand}, index {e['frame_index']}) not rebuilt by the "
                   f"BVH: nearest frame {f} differs by {diff[f]:.3g} m"):
            found += 1
            worst = max(worst, diff[f])
    counts = {h: len(r) for h, r in rebuilt.items()}
    print(f"bvh: frames per hand {counts}, {found}/{len(expected)} controller frames rebuilt, "
          f"worst {worst:.2g} m")


def main(argv):
    if len(argv) != 4 or argv[1] not in ("csv", "bvh"):
        print(__doc__)
        return 2
    expected = load_expected(argv[3])
    c = Checks()
    c.check(len(expected) > 0 and {e["hand"] for e in expected} == {0, 1}, "expected frames of both hands")
    (check_csv if argv[1] == "csv" else check_bvh)(argv[2], expected, c)
    if c.failures:
        for f in c.failures[:40]:
            print("FAILED:", f)
        if len(c.failures) > 40:
            print(f"... {len(c.failures) - 40} more")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
