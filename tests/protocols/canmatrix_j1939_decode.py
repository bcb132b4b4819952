#!/usr/bin/python3
"""Decodes 29-bit frames by their J1939 PGN with python3-canmatrix, as a reference.

    canmatrix_j1939_decode.py FILE.dbc FRAMES OUT

FRAMES holds one frame a line: the 29-bit identifier in hex and the data bytes in hex. OUT
gets, for each frame, a line "frame N MESSAGE" (MESSAGE "-" when no message has the frame's
PGN) and then one line per decoded signal: name, raw value, physical value and value text,
tab-separated.
"""
import sys

import canmatrix
import canmatrix.formats


def main():
    dbc_path, frames_path, out_path = sys.argv[1:4]
    db = canmatrix.formats.loadp_flat(dbc_path)
    with open(frames_path) as frames, open(out_path, "w") as out:
        for index, line in enumerate(frames):
            can_id, data = line.split()
            pgn = canmatrix.ArbitrationId(int(can_id, 16), extended=True).pgn
            frame = db.frame_by_pgn(pgn)
            if frame is None:
                out.write("frame %d -\n" % index)
                continue
            out.write("frame %d %s\n" % (index, frame.name))
            for name, value in frame.decode(bytes.fromhex(data)).items():
                text = value.named_value
                text = text if isinstance(text, str) else ""
                out.write("%s\t%s\t%r\t%s\n" % (name, value.raw_value, float(value.phys_value), text))


if __name__ == "__main__":
    main()
