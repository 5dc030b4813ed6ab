#!/usr/bin/env python3
"""Reads a recorded CSV session with pandas, as an analysis script would, and
checks the columns, the row counts and a few values of the golden session.
Usage: read_csv_session.py SESSION_DIR  (exit status 0 when everything holds)."""
import math
import os
import sys

import pandas as pd


def expected_columns():
    pos = ["timestamp_ns", "output_seq", "frame_index", "flags"]
    rot = ["timestamp_ns", "output_seq"]
    tips = ["timestamp_ns", "output_seq"]
    for c in "LR":
        for j in range(20):
            pos += [f"{c}_j{j:02d}_pos_{a}" for a in "xyz"]
            rot += [f"{c}_j{j:02d}_quat_{a}" for a in "wxyz"]
        for t in ["thumb", "index", "middle", "ring", "pinky", "forearm"]:
            tips += [f"{c}_tip_{t}_pos_{a}" for a in "xyz"]
            tips += [f"{c}_tip_{t}_quat_{a}" for a in "wxyz"]
    return pos, rot, tips


def main(folder):
    failures = []

    def check(cond, what):
        if not cond:
            failures.append(what)

    want_pos, want_rot, want_tips = expected_columns()
    pos = pd.read_csv(os.path.join(folder, "joints_position.csv"))
    rot = pd.read_csv(os.path.join(folder, "joints_orientation.csv"))
    tips = pd.read_csv(os.path.join(folder, "tips_trajectory.csv"))

    check(list(pos.columns) == want_pos, "position columns")
    check(list(rot.columns) == want_rot, "orientation columns")
    check(list(tips.columns) == want_tips, "tips columns")
    check(len(pos) == len(rot) == len(tips) == 5, f"row counts {len(pos)} {len(rot)} {len(tips)}")
    for df, name in ((pos, "position"), (rot, "orientation"), (tips, "tips")):
        check(list(df["output_seq"]) == [1, 2, 3, 4, 5], f"{name} output_seq")
        check(list(df["timestamp_ns"]) == list(pos["timestamp_ns"]), f"{name} timestamps")
    check(list(pos["flags"]) == [3, 1, 1, 1, 1], "flags")
    check(list(pos["frame_index"]) == [12, 11, 13, 14, -5], "frame_index")
    check(pos["timestamp_ns"].dtype.kind == "i", "timestamp_ns is an integer column")

    # Row 1 holds both hands; the first left thumb joint sits at the base.
    check(math.isclose(pos.loc[0, "L_j00_pos_x"], -0.025, abs_tol=1e-9), "L_j00_pos_x")
    check(math.isclose(pos.loc[0, "L_j00_pos_z"], 0.020, abs_tol=1e-9), "L_j00_pos_z")
    check(math.isclose(pos.loc[0, "R_j00_pos_x"], 0.025, abs_tol=1e-9), "R_j00_pos_x")
    # Row 2 has no skeleton: zero positions and identity rotations.
    left_pos = [c for c in want_pos if c.startswith("L_")]
    check((pos.loc[1, left_pos] == 0).all(), "row 2 zero positions")
    check(rot.loc[1, "L_j07_quat_w"] == 1.0 and rot.loc[1, "L_j07_quat_z"] == 0.0, "row 2 identity")
    # Every rotation of a joint is a unit quaternion.
    for c in "LR":
        for j in range(20):
            q = rot[[f"{c}_j{j:02d}_quat_{a}" for a in "wxyz"]].to_numpy()
            norms = (q ** 2).sum(axis=1) ** 0.5
            check(((norms - 1).__abs__() < 1e-5).all(), f"{c}_j{j:02d} unit quaternion")
    # Absent right hand and the invalid middle sensor read back as NaN.
    check(tips.loc[1:, "R_tip_thumb_pos_x"].isna().all(), "absent right tips are NaN")
    check(tips["L_tip_middle_quat_w"].isna().all(), "invalid sensor is NaN")
    check(math.isclose(tips.loc[0, "L_tip_index_pos_x"], 0.02, abs_tol=1e-9), "tip value")
    check(not tips.loc[0, ["R_tip_thumb_pos_x", "R_tip_forearm_quat_z"]].isna().any(), "paired right tips")

    if failures:
        for f in failures:
            print("FAILED:", f)
        return 1
    print(f"ok: {len(pos)} rows, {len(pos.columns)}/{len(rot.columns)}/{len(tips.columns)} columns")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
