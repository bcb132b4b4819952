"""The host side of the gateway's python-can test: python-can's own slcan interface on the
gateway's pseudo-terminal. Prints one line per frame received ("rx ID ext|std data|remote
DLC HEX") and a line per step; the test checks them and what the simulated adapter saw.

Usage: slcan_python_host.py PTY_PATH
"""

import sys
import time

import can

HELLO_ID = 0x7E0  # asks the simulated adapter to send its frames for this session
EXPECTED_FIRST = 36  # frames of every kind the adapter sends in the first session


def frame_line(msg):
    data = "" if msg.is_remote_frame else msg.data.hex().upper()
    return "rx %X %s %s %d %s" % (
        msg.arbitration_id,
        "ext" if msg.is_extended_id else "std",
        "remote" if msg.is_remote_frame else "data",
        msg.dlc,
        data,
    )


def receive(bus, count, bound_s):
    got = []
    deadline = time.monotonic() + bound_s
    while len(got) < count and time.monotonic() < deadline:
        msg = bus.recv(timeout=0.2)
        if msg is not None:
            got.append(msg)
    for msg in got:
        print(frame_line(msg))
    return len(got)


def main():
    path = sys.argv[1]
    bus = can.Bus(interface="slcan", channel=path, bitrate=250000, sleep_after_open=0)
    print("version %s %s" % bus.get_version(2))
    print("serial %s" % bus.get_serial_number(2))
    bus.send(can.Message(arbitration_id=HELLO_ID, data=[1], is_extended_id=False))
    print("received %d" % receive(bus, EXPECTED_FIRST, 10))

    # Every kind towards the adapter: 11/29-bit, data/remote, length 0..8.
    for dlc in range(9):
        data = [(0x10 * dlc + i) & 0xFF for i in range(dlc)]
        bus.send(can.Message(arbitration_id=0x400 + dlc, data=data, is_extended_id=False))
        bus.send(can.Message(arbitration_id=0x1A000000 + dlc, data=data, is_extended_id=True))
        bus.send(can.Message(arbitration_id=0x500 + dlc, is_remote_frame=True, dlc=dlc,
                             is_extended_id=False))
        bus.send(can.Message(arbitration_id=0x1B000000 + dlc, is_remote_frame=True, dlc=dlc,
                             is_extended_id=True))
    print("sent 36")

    periodic = can.Message(arbitration_id=0x3E8, data=[0xCA, 0xFE], is_extended_id=False)
    task = bus.send_periodic(periodic, 0.02)
    time.sleep(0.6)
    task.stop()
    print("periodic done")

    bus.shutdown()  # C
    bus = can.Bus(interface="slcan", channel=path, bitrate=500000, sleep_after_open=0)
    bus.send(can.Message(arbitration_id=HELLO_ID, data=[2], is_extended_id=False))
    print("received %d" % receive(bus, 1, 10))
    bus.shutdown()
    print("done")


if __name__ == "__main__":
    main()
