#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the archive-extraction target's seed corpus: archives from the archive tool with
stored and exploded members of every literal mode and dictionary size, and archives built
field by field with the shapes that a reader must refuse or survive.

usage: make_seeds.py OUTDIR --lsz PATH_TO_LSZ"""

import argparse
import binascii
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tools/fuzz"))
import seedlib  # noqa: E402
from seedlib import SIGNATURE, member_header  # noqa: E402

NO_FAULT = bytes([0, 0])


def tool_archive(lsz, files, options):
    with tempfile.TemporaryDirectory() as tmp:
        paths = []
        for name, data in files.items():
            paths.append(os.path.join(tmp, name))
            with open(paths[-1], "wb") as f:
                f.write(data)
        archive = os.path.join(tmp, "OUT.LSZ")
        subprocess.run([lsz, "create", "-q", *options, archive, *paths], check=True)
        with open(archive, "rb") as f:
            return f.read()


def exploded(stream, name=b"PACKED.BIN", crc=None):
    crc = binascii.crc32(stream) if crc is None else crc
    return member_header(name, len(stream), crc, method=2) + stream


def stored(data, name=b"STORED.TXT", size=None, method=1, **dates):
    return member_header(name, len(data) if size is None else size, 0, method, **dates) + data


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("outdir")
    parser.add_argument("--lsz", required=True)
    args = parser.parse_args()
    out = args.outdir
    seedlib.fresh_folder(out)
    samples = seedlib.sample_data()
    files = {"README.TXT": samples["text"], "DATA.BIN": samples["random"],
             "RUNS.BIN": samples["runs"], "EMPTY.TXT": b""}
    for literal in ("binary", "ascii"):
        for dict_bits in (4, 5, 6):
            options = ["--implode", f"--{literal}", f"--dict={dict_bits}"]
            archive = tool_archive(args.lsz, files, options)
            seedlib.write_seed(out, f"tool_{literal}_dict{dict_bits}", NO_FAULT + archive)
    stored_archive = tool_archive(args.lsz, files, ["--store"])
    seedlib.write_seed(out, "tool_stored", NO_FAULT + stored_archive)
    # The same archive with each operation failing early.
    for kind, what in enumerate(("read", "write", "seek", "alloc"), start=1):
        seedlib.write_seed(out, f"tool_stored_{what}_fails", bytes([kind, 2]) + stored_archive)

    stream = seedlib.implode(args.lsz, samples["text"], 2, "ascii", 6)
    seeds = {
        "signature_only": SIGNATURE,
        "not_an_archive": b"plain text, copied whole",
        "trailing_bytes": SIGNATURE + stored(b"abc") + b"\0" * 50,
        "wrong_crc": SIGNATURE + exploded(stream, crc=0x12345678) + stored(b"next"),
        "stream_cut_short": SIGNATURE + exploded(stream[:-3]) + stored(b"next"),
        "size_past_end": SIGNATURE + stored(b"abc", size=0x10000),
        "size_past_2gib": SIGNATURE + stored(b"abc", size=0x7FFFFFF0) + stored(b"lost"),
        "method_3": SIGNATURE + stored(b"first") + stored(b"x", name=b"B.TXT", method=3),
        "method_0x0201": SIGNATURE + stored(b"x", method=0x0201),
        "name_dotdot": SIGNATURE + stored(b"x", name=b"..") + stored(b"y"),
        "name_backslash": SIGNATURE + stored(b"x", name=b"..\\EVIL.TXT"),
        "name_device": SIGNATURE + stored(b"x", name=b"con.txt"),
        "name_no_nul": SIGNATURE + stored(b"x", name=b"A" * 19),
        "impossible_date": SIGNATURE + stored(b"x", dos_date=0x01A0, dos_time=0xC000),
    }
    for name, data in seeds.items():
        seedlib.write_seed(out, name, NO_FAULT + data)


if __name__ == "__main__":
    main()
