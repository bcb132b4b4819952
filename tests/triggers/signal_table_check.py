#!/usr/bin/python3
"""Checks pelmora-convert's signal tables against python3-canmatrix and python-can.

    signal_table_check.py PELMORA_CONVERT FILE.dbc WORKDIR

Writes a candump log of seeded random frames (values repeat often, so rows of unchanged
frames are left out), converts it with pelmora-convert --signals (one row per changing frame)
and --signals --step 10ms --fill empty, reads the tables with the csv module and builds the
same tables from python-can's reading of the log and canmatrix's decoding of each frame.
Exits 0 when they agree, 1 with the first difference otherwise.
"""
import csv
import math
import os
import random
import subprocess
import sys

import can
import canmatrix
import canmatrix.formats

STEP_US = 10000


def write_log(path):
    rng = random.Random(7)
    patterns = {0x100: [bytes(rng.randrange(256) for _ in range(8)) for _ in range(4)],
                0x200: [bytes(rng.randrange(256) for _ in range(8)) for _ in range(3)]}
    t_us = 1700000000 * 1000000 + 123
    with open(path, "w") as out:
        for _ in range(3000):
            t_us += rng.choice([100, 900, 2500, 10000, 25000])
            can_id = rng.choice([0x100, 0x200, 0x300])
            data = rng.choice(patterns.get(can_id, [b"\x01\x02"]))
            out.write("(%d.%06d) can0 %03X#%s\n" % (t_us // 1000000, t_us % 1000000, can_id,
                                                   data.hex().upper()))


def columns_of(db):
    """(frame, signal) in file order, and their headers as pelmora-convert writes them."""
    cols = [(frame, signal) for frame in db.frames for signal in frame.signals]
    names = [s.name for _, s in cols]
    headers = []
    for frame, signal in cols:
        name = signal.name if names.count(signal.name) == 1 else frame.name + "." + signal.name
        if signal.unit:
            name += " [%s]" % signal.unit
        headers.append(name)
    return cols, headers


def decoded_frames(db, log_path):
    """(time in microseconds, {column index: physical value}) per frame of a DBC message."""
    cols, _ = columns_of(db)
    for message in can.CanutilsLogReader(log_path):
        us = round(message.timestamp * 1e6)
        try:
            frame = db.frame_by_id(canmatrix.ArbitrationId(message.arbitration_id,
                                                           extended=message.is_extended_id))
        except Exception:
            frame = None
        if frame is None:
            yield us, {}
            continue
        values = frame.decode(bytes(message.data))
        yield us, {i: float(values[s.name].phys_value) for i, (f, s) in enumerate(cols)
                   if f is frame and s.name in values}


def time_text(us):
    return "%d.%06d" % (us // 1000000, us % 1000000)


def expected_changes(db, log_path):
    cols, _ = columns_of(db)
    last = [None] * len(cols)
    rows = []
    for us, values in decoded_frames(db, log_path):
        changed = False
        for i, v in values.items():
            if last[i] is None or last[i] != v:
                changed = True
            last[i] = v
        if changed:
            rows.append([time_text(us)] + last[:])
    return rows


def expected_steps(db, log_path):
    cols, _ = columns_of(db)
    came = [None] * len(cols)
    rows = []
    next_step = None
    for us, values in decoded_frames(db, log_path):
        if next_step is not None:
            while next_step < us:
                rows.append([time_text(next_step)] + came)
                came = [None] * len(cols)
                next_step += STEP_US
        if values:
            for i, v in values.items():
                came[i] = v
            if next_step is None:
                next_step = -(-us // STEP_US) * STEP_US
    if next_step is not None:
        rows.append([time_text(next_step)] + came)
    return rows


def compare(name, headers, expected, path):
    with open(path, newline="") as f:
        table = list(csv.reader(f))
    if table[0] != ["time"] + headers:
        sys.exit("%s: header %r, canmatrix gives %r" % (name, table[0], ["time"] + headers))
    got = table[1:]
    if len(got) != len(expected):
        sys.exit("%s: %d rows, expected %d" % (name, len(got), len(expected)))
    for n, (row, want) in enumerate(zip(got, expected)):
        if row[0] != want[0]:
            sys.exit("%s row %d: time %s, expected %s" % (name, n, row[0], want[0]))
        for cell, value in zip(row[1:], want[1:]):
            if value is None:
                ok = cell == ""
            else:
                ok = cell != "" and math.isclose(float(cell), value, rel_tol=1e-12, abs_tol=1e-12)
            if not ok:
                sys.exit("%s row %d: %r, canmatrix gives %r" % (name, n, row, want))
    print("%s: %d rows agree" % (name, len(got)))


def main():
    convert, dbc_path, work = sys.argv[1:4]
    log_path = os.path.join(work, "frames.log")
    write_log(log_path)
    db = canmatrix.formats.loadp_flat(dbc_path)
    _, headers = columns_of(db)
    changes = os.path.join(work, "changes.csv")
    steps = os.path.join(work, "steps.csv")
    subprocess.run([convert, "--dbc", dbc_path, "--signals", log_path, changes], check=True)
    subprocess.run([convert, "--dbc", dbc_path, "--signals", "--step", "10ms", "--fill", "empty",
                    log_path, steps], check=True)
    compare("changes", headers, expected_changes(db, log_path), changes)
    compare("steps", headers, expected_steps(db, log_path), steps)


if __name__ == "__main__":
    main()
