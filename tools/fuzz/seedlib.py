# SPDX-License-Identifier: MIT
"""Helpers for the fuzz targets' seed scripts: sample data, explode streams and archives made
with the project's own archive tool, and writing a seed folder afresh."""

import os
import random
import shutil
import struct
import subprocess
import tempfile

SIGNATURE = bytes([0x37, 0xF0, 0xFF, 0xFF, 0x00, 0x03])
HEADER_SIZE = 51


def sample_data():
    """Small inputs of the kinds a setup medium holds, named for what they exercise."""
    rng = random.Random(1995)
    words = [b"setup", b"copies", b"the", b"files", b"to", b"your", b"disk", b"Please",
             b"wait", b"Windows", b"system", b"library", b"version"]
    text = b""
    while len(text) < 3000:
        text += rng.choice(words) + rng.choice([b" ", b" ", b", ", b".\r\n"])
    return {
        "one_byte": b"A",
        "text": text,
        "random": bytes(rng.randrange(256) for _ in range(1500)),
        # More than 8,192 decoded bytes: flushes, history reached across a flush, long matches.
        "runs": (b"\0" * 5000 + b"ABCABCABD" * 300 + b"\xff" * 1037),
        "every_byte": bytes(range(256)) * 3,
    }


def implode(lsz, data, level, literal, dict_bits):
    """The explode stream that the archive tool writes for data with these options."""
    with tempfile.TemporaryDirectory() as tmp:
        source = os.path.join(tmp, "DATA.BIN")
        archive = os.path.join(tmp, "OUT.LSZ")
        with open(source, "wb") as f:
            f.write(data)
        # Levels 1, 2 and 3 of the encoder are the tool's fast, default and best groups.
        subprocess.run([lsz, "create", "-q", "--implode", f"--level={3 * level - 1}",
                        f"--{literal}", f"--dict={dict_bits}", archive, source], check=True)
        with open(archive, "rb") as f:
            raw = f.read()
    assert raw[:6] == SIGNATURE, "the archive tool wrote no archive"
    stored_size = struct.unpack_from("<I", raw, 6 + 23)[0]
    return raw[6 + HEADER_SIZE:6 + HEADER_SIZE + stored_size]


def member_header(name, stored_size, crc=0, method=1, dos_date=0x1E21, dos_time=0x6000):
    """One 51-byte member header, field by field; name is bytes, cut or padded to 19."""
    field = name[:19].ljust(19, b"\0")
    return (b"\0" * 4 + field + struct.pack("<IIHHHH", stored_size, crc, dos_date, dos_time, 0,
                                            method) + b"\0" * 12)


def fresh_folder(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)


def write_seed(folder, name, data):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
