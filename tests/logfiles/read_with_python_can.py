#!/usr/bin/python3
"""Reads a candump log, ASC, BLF, TRC or SQLite file with python-can and prints every frame,
one per line: SECONDS.MICROSECONDS ID(hex) EXT RTR DLC DATA(hex) DIR, for the tests to compare
with what was written. python-can gives TRC times as offsets from the file's start."""
import sys

import can

path = sys.argv[1]
if path.endswith(".asc"):
    reader = can.ASCReader(path, relative_timestamp=False)
elif path.endswith(".blf"):
    reader = can.BLFReader(path)
elif path.endswith(".trc"):
    reader = can.TRCReader(path)
elif path.endswith(".db"):
    reader = can.SqliteReader(path)
else:
    reader = can.CanutilsLogReader(path)
for m in reader:
    micros = round(m.timestamp * 1e6)
    data = "" if m.is_remote_frame else m.data.hex().upper()
    print(f"{micros // 1000000}.{micros % 1000000:06d} {m.arbitration_id:X} "
          f"{int(m.is_extended_id)} {int(m.is_remote_frame)} {m.dlc} {data or '-'} "
          f"{'rx' if m.is_rx else 'tx'}")
