#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the image target's seed corpus: small setup media laid down byte by byte as a FAT12
floppy (in the root and in a folder, and with a cluster chain that loops), an ISO 9660 image,
the same as raw 2,352-byte sectors of mode 1 and mode 2, and a disk with a partition table,
each behind the options byte.

usage: make_seeds.py OUTDIR"""

import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../fuzz"))
import seedlib  # noqa: E402


def medium_files():
    text = seedlib.sample_data()["text"][:700]
    member = seedlib.member_header(b"README.TXT", len(text), crc=zlib.crc32(text)) + text
    listing = (b"[Params]\r\nWndTitle = Seed\r\nWndMess = Copying\r\nTmpDirName = ~SEED\r\n"
               b"TmpDirSize = 100\r\nCmdLine = README.TXT\r\n\r\n[Files]\r\nSETUP.LSZ\r\n"
               b"MFC30.DL_ = EXTRA.DLL\r\n")
    return {
        "MFC30.DL_": b"not packed: copied as it is",
        "SETUP.EXE": b"MZ seed",
        "SETUP.LST": listing,
        "SETUP.LSZ": seedlib.SIGNATURE + member,
        "UNSQUISH.DLL": b"MZ library",
    }


def fat12(files, folder=None, loop=False):
    """A 160 KB floppy (320 sectors, one per cluster, 64 root entries, one sector per FAT)."""
    sectors, root_entries, spf = 320, 64, 1
    image = bytearray(sectors * 512)
    image[0:3] = b"\xEB\x3C\x90"
    image[3:11] = b"SEEDDISK"
    struct.pack_into("<HBHBHHBHHHII", image, 11, 512, 1, 1, 2, root_entries, sectors, 0xFE,
                     spf, 8, 1, 0, 0)
    image[38] = 0x29
    image[43:54] = b"NO NAME    "
    image[54:62] = b"FAT12   "
    image[510:512] = b"\x55\xAA"
    fat = {0: 0xFFE, 1: 0xFFF}
    root = 512 * (1 + 2 * spf)
    data = root + root_entries * 32
    next_cluster = [2]

    def entry(at, name, attr, cluster, size):
        base, _, ext = name.partition(".")
        image[at:at + 11] = base.ljust(8).encode() + ext.ljust(3).encode()
        image[at + 11] = attr
        struct.pack_into("<HI", image, at + 26, cluster, size)

    def store(content):
        count = max(1, (len(content) + 511) // 512)
        first = next_cluster[0]
        for i in range(count):
            fat[first + i] = first + i + 1 if i + 1 < count else 0xFFF
        at = data + (first - 2) * 512
        image[at:at + len(content)] = content
        next_cluster[0] += count
        return first

    directory = root
    if folder:
        sub = store(b"")
        entry(root, folder, 0x10, sub, 0)
        directory = data + (sub - 2) * 512
        entry(directory, ".", 0x10, sub, 0)
        entry(directory + 32, "..", 0x10, 0, 0)
        image[directory:directory + 11] = b".          "
        image[directory + 32:directory + 43] = b"..         "
        directory += 64
    for i, (name, content) in enumerate(sorted(files.items())):
        first = store(content)
        if loop and name == "SETUP.LSZ":
            fat[first] = first  # the first cluster leads to itself
        entry(directory + 32 * i, name, 0x20, first, len(content))
    for copy in range(2):
        table = 512 * (1 + copy * spf)
        for cluster, value in fat.items():
            at = table + cluster * 3 // 2
            pair = struct.unpack_from("<H", image, at)[0]
            pair = (pair & 0x000F) | (value << 4) if cluster & 1 else (pair & 0xF000) | value
            struct.pack_into("<H", image, at, pair)
    return bytes(image)


def both(v16=None, v32=None):
    """ISO 9660 numbers are stored twice: little-endian, then big-endian."""
    if v16 is not None:
        return struct.pack("<H", v16) + struct.pack(">H", v16)
    return struct.pack("<I", v32) + struct.pack(">I", v32)


def iso9660(files):
    """Level 1: volume descriptor, terminator, both path tables, root directory, files."""
    names = sorted(files)
    first_file = 21
    extents, lba = {}, first_file
    for n in names:
        extents[n] = lba
        lba += max(1, (len(files[n]) + 2047) // 2048)
    total = lba
    when = bytes([95, 5, 9, 12, 0, 0, 0])

    def record(name, extent, size, is_dir):
        body = (both(v32=extent) + both(v32=size) + when + bytes([2 if is_dir else 0, 0, 0]) +
                both(v16=1) + bytes([len(name)]) + name)
        body = bytes([33 + len(name) + (len(name) + 1) % 2, 0]) + body
        return body + b"\0" * ((len(name) + 1) % 2)

    root = record(b"\0", 20, 2048, True) + record(b"\1", 20, 2048, True)
    for n in names:
        root += record(n.encode() + b";1", extents[n], len(files[n]), False)
    image = bytearray(total * 2048)
    pvd = bytearray(2048)
    pvd[0:6] = b"\x01CD001"
    pvd[6] = 1
    pvd[40:72] = b"SEED".ljust(32)
    pvd[80:88] = both(v32=total)
    pvd[120:124] = both(v16=1)
    pvd[124:128] = both(v16=1)
    pvd[128:132] = both(v16=2048)
    pvd[132:140] = both(v32=10)
    struct.pack_into("<I", pvd, 140, 18)
    struct.pack_into(">I", pvd, 148, 19)
    pvd[156:190] = record(b"\0", 20, 2048, True)
    pvd[881] = 1
    image[16 * 2048:17 * 2048] = pvd
    image[17 * 2048:17 * 2048 + 7] = b"\xFFCD001\x01"
    image[18 * 2048:18 * 2048 + 10] = bytes([1, 0]) + struct.pack("<IH", 20, 1) + b"\0\0"
    image[19 * 2048:19 * 2048 + 10] = bytes([1, 0]) + struct.pack(">IH", 20, 1) + b"\0\0"
    image[20 * 2048:20 * 2048 + len(root)] = root
    for n in names:
        image[extents[n] * 2048:extents[n] * 2048 + len(files[n])] = files[n]
    return bytes(image)


def raw(iso, mode):
    out = bytearray()
    for i in range(len(iso) // 2048):
        head = bytes([0] + [0xFF] * 10 + [0]) + bytes([0, 2, i % 75, mode])
        if mode == 2:
            head += bytes(8)
        sector = head + iso[i * 2048:(i + 1) * 2048]
        out += sector + bytes(2352 - len(sector))
    return bytes(out)


def partitioned(floppy, start=63):
    mbr = bytearray(512)
    sectors = len(floppy) // 512
    mbr[446:462] = bytes([0x80, 1, 1, 0, 0x01, 1, 1, 0]) + struct.pack("<II", start, sectors)
    mbr[510:512] = b"\x55\xAA"
    return bytes(mbr) + bytes((start - 1) * 512) + floppy


def main():
    out = sys.argv[1]
    seedlib.fresh_folder(out)
    files = medium_files()
    floppy = fat12(files)
    iso = iso9660(files)
    seeds = {
        "fat12_root": b"\0" + floppy,
        "fat12_root_small_reads": b"\4" + floppy,
        "fat12_in_folder": b"\0" + fat12(files, folder="SUB"),
        "fat12_looping_chain": b"\0" + fat12(files, loop=True),
        "iso9660": b"\0" + iso,
        "iso9660_cut": b"\0" + iso[:len(iso) - 3000],
        "raw_mode1": b"\0" + raw(iso, 1),
        "raw_mode2": b"\0" + raw(iso, 2),
        "partition_table": b"\0" + partitioned(floppy),
        "partition_table_second": b"\2" + partitioned(floppy),
        "random": b"\0" + seedlib.sample_data()["random"],
    }
    for name, data in seeds.items():
        seedlib.write_seed(out, name, data)


if __name__ == "__main__":
    main()
