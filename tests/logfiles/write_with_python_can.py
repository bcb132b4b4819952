#!/usr/bin/python3
"""Writes COUNT frames with python-can's BLFWriter, TRCWriter or SqliteWriter (by the file's
extension), for the tests to convert: identifiers of both formats, every length, both
directions, remote frames where the writer takes them (TRCWriter does not). Prints nothing."""
import sys
import time

import can

path, count = sys.argv[1], int(sys.argv[2])
if path.endswith(".blf"):
    writer = can.BLFWriter(path)
elif path.endswith(".trc"):
    writer = can.TRCWriter(path)
else:
    writer = can.SqliteWriter(path)
for i in range(count):
    extended = i % 3 == 0
    remote = i % 7 == 3 and not path.endswith(".trc")
    dlc = i % 9
    writer.on_message_received(can.Message(
        timestamp=1700000000.0 + i * 0.001234,
        arbitration_id=(i * 0x10101) & (0x1FFFFFFF if extended else 0x7FF),
        is_extended_id=extended,
        is_remote_frame=remote,
        is_rx=i % 4 != 1,
        dlc=dlc,
        data=b"" if remote else bytes((i + b) & 0xFF for b in range(dlc)),
        channel=0))
if isinstance(writer, can.SqliteWriter):
    # Its thread writes in batches and drops what it has not written when stop comes.
    deadline = time.monotonic() + 20
    while writer.num_frames < count and time.monotonic() < deadline:
        time.sleep(0.02)
writer.stop()
