#!/usr/bin/env python3
"""Prints FILE's printer bytes with each drawer wait's polls folded into one.

  fold-drawer-polls.py FILE > FOLDED

WaitDrawerClosed asks DLE EOT 1 (10 04 01) until the cashier shuts the
drawer, so two runs of the same sale send as many of them after their pulse
(ESC p m t1 t2) as the cashier took: the rest is theirs byte for byte. Each
run of DLE EOT 1 straight after a pulse becomes one; one followed by DLE EOT 2
keeps its last for the status request that starts there (GetPrinterStatus
asks 1, 2 and 4). A pulse with no poll after it stays as it is, so a run that
did not wait differs from one that did. The count of each run goes to stderr.
"""
import re
import sys

POLLS = re.compile(rb"(\x1bp...)((?:\x10\x04\x01)+)(?!\x10\x04\x02)", re.DOTALL)


def main():
    data = open(sys.argv[1], "rb").read()
    counts = []

    def fold(match):
        counts.append(len(match.group(2)) // 3)
        return match.group(1) + b"\x10\x04\x01"

    sys.stdout.buffer.write(POLLS.sub(fold, data))
    print("drawer polls after each pulse: %s" % (" ".join(map(str, counts)) or "none"),
          file=sys.stderr)


if __name__ == "__main__":
    main()
