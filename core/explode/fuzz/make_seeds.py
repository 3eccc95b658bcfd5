#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the explode target's seed corpus: streams from the archive tool's encoder in both
literal modes and all three dictionary sizes, delivered whole or in uneven pieces, and a
few broken headers.

usage: make_seeds.py OUTDIR --lsz PATH_TO_LSZ"""

import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tools/fuzz"))
import seedlib  # noqa: E402

# Control prefix (see explode_fuzz.cpp): piece-size count, work-area fill, piece sizes.
WHOLE = bytes([0, 0xA5])
UNEVEN = bytes([3, 0x00, 4, 0, 200])  # first piece 5 bytes, then 1, then 1,168


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("outdir")
    parser.add_argument("--lsz", required=True)
    args = parser.parse_args()
    seedlib.fresh_folder(args.outdir)
    for name, data in seedlib.sample_data().items():
        for literal in ("binary", "ascii"):
            for dict_bits in (4, 5, 6):
                stream = seedlib.implode(args.lsz, data, 2, literal, dict_bits)
                base = f"{name}_{literal}_dict{dict_bits}"
                seedlib.write_seed(args.outdir, base, WHOLE + stream)
                if name in ("text", "runs"):
                    seedlib.write_seed(args.outdir, base + "_pieces", UNEVEN + stream)
    # The empty stream with one byte more, the bare four bytes, and refused headers.
    seedlib.write_seed(args.outdir, "empty_data", WHOLE + bytes([0, 6, 0x01, 0xFF, 0x00]))
    seedlib.write_seed(args.outdir, "four_bytes", WHOLE + bytes([1, 4, 0x01, 0xFF]))
    seedlib.write_seed(args.outdir, "bad_dictionary", WHOLE + bytes([5, 7, 0x01, 0xFF, 0]))
    seedlib.write_seed(args.outdir, "bad_literal_mode", WHOLE + bytes([2, 6, 0x01, 0xFF, 0]))


if __name__ == "__main__":
    main()
