"""The client side of pelmora-socketcand's python-can test: python-can's own socketcand
interface on the server's port. Prints one line per frame received ("rx ID ext|std DLC HEX")
and a line per step; the test checks them and what the simulated adapter saw.

Usage: socketcand_python_client.py PORT
       socketcand_python_client.py PORT flood COUNT
         asks for the adapter's flood and prints "flood got N missing M": frames received
         and frame numbers (the flood's first 8 bytes) skipped among them
"""

import sys
import time

import can

HELLO_ID = 0x7E0  # asks the simulated adapter to send its frames
EXPECTED = 18  # the data frames among them (python-can skips the remote ones)


def frame_line(msg):
    return "rx %X %s %d %s" % (
        msg.arbitration_id,
        "ext" if msg.is_extended_id else "std",
        msg.dlc,
        msg.data.hex().upper(),
    )


def flood(port, count):
    bus = can.Bus(interface="socketcand", channel="can0", host="127.0.0.1", port=port)
    bus.send(can.Message(arbitration_id=HELLO_ID, data=[3], is_extended_id=False))
    got = 0
    missing = 0
    last = None
    while got < count:
        msg = bus.recv(timeout=2)
        if msg is None:
            break
        number = int.from_bytes(msg.data[:8], "little")
        if last is not None and number != last + 1:
            missing += number - last - 1
        last = number
        got += 1
    print("flood got %d missing %d" % (got, missing))
    bus.shutdown()


def main():
    port = int(sys.argv[1])
    if len(sys.argv) > 3 and sys.argv[2] == "flood":
        flood(port, int(sys.argv[3]))
        return
    bus = can.Bus(interface="socketcand", channel="can0", host="127.0.0.1", port=port)
    print("connected")
    bus.send(can.Message(arbitration_id=HELLO_ID, data=[1], is_extended_id=False))
    got = []
    deadline = time.monotonic() + 10
    while len(got) < EXPECTED and time.monotonic() < deadline:
        msg = bus.recv(timeout=0.2)
        if msg is not None:
            got.append(msg)
    for msg in got:
        print(frame_line(msg))
    print("received %d" % len(got))

    # Towards the adapter: 11-bit and 29-bit data frames of every length; then a 29-bit
    # frame whose identifier python-can writes with fewer than 8 digits.
    for dlc in range(9):
        data = [(0x10 * dlc + i) & 0xFF for i in range(dlc)]
        bus.send(can.Message(arbitration_id=0x400 + dlc, data=data, is_extended_id=False))
        bus.send(can.Message(arbitration_id=0x1A000000 + dlc, data=data, is_extended_id=True))
    bus.send(can.Message(arbitration_id=0x123, data=[0x29], is_extended_id=True))
    bus.send(can.Message(arbitration_id=HELLO_ID, data=[2], is_extended_id=False))
    print("sent 20")
    time.sleep(0.2)  # python-can's send returns before the server has read it
    bus.shutdown()
    print("done")


if __name__ == "__main__":
    main()
