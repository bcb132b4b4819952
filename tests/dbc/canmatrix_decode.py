#!/usr/bin/python3
"""Decodes frames with python3-canmatrix, as a reference for the project's own decoder.

    canmatrix_decode.py FILE.dbc FRAMES OUT

FRAMES holds one frame a line: the message identifier as the DBC writes it (decimal, bit 31
for 29 bits) and the data bytes in hex. OUT gets, for each frame, a line "frame N" and then
one line per decoded signal: name, raw value, physical value and value text, tab-separated
(the text empty when there is none).
"""
import sys

import canmatrix
import canmatrix.formats


def main():
    dbc_path, frames_path, out_path = sys.argv[1:4]
    db = canmatrix.formats.loadp_flat(dbc_path)
    with open(frames_path) as frames, open(out_path, "w") as out:
        for index, line in enumerate(frames):
            file_id, data = line.split()
            frame = db.frame_by_id(canmatrix.ArbitrationId.from_compound_integer(int(file_id)))
            out.write("frame %d\n" % index)
            for name, value in frame.decode(bytes.fromhex(data)).items():
                text = value.named_value
                text = text if isinstance(text, str) else ""
                raw = value.raw_value
                raw = repr(float(raw)) if isinstance(raw, float) else str(raw)
                out.write("%s\t%s\t%r\t%s\n" % (name, raw, float(value.phys_value), text))


if __name__ == "__main__":
    main()
