#!/usr/bin/python3
"""Checks JSON lines with signals against python3-canmatrix's decoding of the same frames.

    json_canmatrix_check.py FILE.dbc LINES.jsonl

Every line is read by the json module (which keeps big integers exact); for each frame of a
message in FILE.dbc, every integer signal of factor 1 and offset 0 must hold an int equal to
canmatrix's raw value, and every other signal a number within 1e-9 of its physical value.
Prints the number of exact and of scaled values compared.
"""
import json
import sys

import canmatrix
import canmatrix.formats


def main():
    dbc_path, lines_path = sys.argv[1:3]
    db = canmatrix.formats.loadp_flat(dbc_path)
    exact = scaled = 0
    for number, line in enumerate(open(lines_path, encoding="utf-8"), 1):
        o = json.loads(line)
        compound = o["id"] | (0x80000000 if o["ext"] else 0)
        frame = db.frame_by_id(canmatrix.ArbitrationId.from_compound_integer(compound))
        if frame is None:
            continue
        for name, value in frame.decode(bytes.fromhex(o["data"])).items():
            signal = frame.signal_by_name(name)
            got = o["signals"][name]
            if not signal.is_float and signal.factor == 1 and signal.offset == 0:
                if type(got) is not int or got != int(value.raw_value):
                    sys.exit("line %d: %s is %r, canmatrix %d" % (number, name, got,
                                                                  int(value.raw_value)))
                exact += 1
            else:
                want = float(value.phys_value)
                if abs(got - want) > 1e-9 * max(1.0, abs(want)):
                    sys.exit("line %d: %s is %r, canmatrix %r" % (number, name, got, want))
                scaled += 1
    print(exact, scaled)


if __name__ == "__main__":
    main()
