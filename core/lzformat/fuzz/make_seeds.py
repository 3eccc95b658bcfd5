#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the LZ target's seed corpus: packed files laid down item by item (literals, matches
into the ring's initial spaces and into written bytes, a file cut short, one that runs on
past its stated size, an unknown mode), and plain files, each behind the read-size and
last-character bytes.

usage: make_seeds.py OUTDIR"""

import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tools/fuzz"))
import seedlib  # noqa: E402

MAGIC = bytes([0x53, 0x5A, 0x44, 0x44, 0x88, 0xF0, 0x27, 0x33])


def header(size, last_char=ord("L"), mode=0x41):
    return MAGIC + bytes([mode, last_char]) + struct.pack("<I", size)


def literals(data):
    """Items that are all literals: a flag byte of ones before every eight bytes."""
    out = b""
    for at in range(0, len(data), 8):
        chunk = data[at:at + 8]
        out += bytes([(1 << len(chunk)) - 1]) + chunk
    return out


def match(position, length):
    return bytes([position & 0xFF, ((position >> 4) & 0xF0) | (length - 3)])


def main():
    out = sys.argv[1]
    seedlib.fresh_folder(out)
    text = seedlib.sample_data()["text"][:600]
    # Four literals, then a match of 18 taken from the ring's spaces, then one copying "abcd"
    # again from where it was written (ring position 4080).
    with_matches = bytes([0b0010_1111]) + b"abcd" + match(0, 18) + b"!" + match(4080, 4)
    seeds = {
        "text_literals": header(len(text)) + literals(text),
        "with_matches": header(4 + 18 + 1 + 4) + with_matches,
        "cut_short": header(len(text)) + literals(text)[:100],
        "runs_on": header(10) + literals(text[:40]),
        "unknown_mode": header(4, mode=0x42) + literals(b"abcd"),
        "header_only": header(0),
        "short_header": header(5)[:11],
        "plain_file": b"not packed, copied as it is",
        "empty": b"",
    }
    for name, data in seeds.items():
        seedlib.write_seed(out, name, bytes([255, ord("_")]) + data)
        seedlib.write_seed(out, name + "_pieces3", bytes([2, 0]) + data)


if __name__ == "__main__":
    main()
