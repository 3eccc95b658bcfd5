#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the encoder round-trip target's seed corpus: the sample data under every level,
literal mode and dictionary size (the options byte), fed to the encoder and read back by
the decoder in a few piece sizes.

usage: make_seeds.py OUTDIR"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tools/fuzz"))
import seedlib  # noqa: E402


def main():
    out = sys.argv[1]
    seedlib.fresh_folder(out)
    samples = seedlib.sample_data()
    samples["empty"] = b""
    for name, data in samples.items():
        for options in range(27):
            reads = (255, 0, 99)[options % 3]
            feed = (0, 200, 6)[options % 3]
            seedlib.write_seed(out, f"{name}_options{options}", bytes([options, reads, feed]) + data)


if __name__ == "__main__":
    main()
