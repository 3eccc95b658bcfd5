#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Lists an archive (or an LZ packed file) with libsq through ctypes, or writes one member to
standard output, as sq_example.c does.

usage: sq_list.py ARCHIVE [MEMBER]     (SQ_LIBRARY names libsq.so.0 when it is not installed
                                        where the loader finds it)"""
import ctypes
import os
import sys

SQ_OK, SQ_END = 0, 100
METHODS = {1: "stored", 2: "imploded", 256: "lz"}


class Member(ctypes.Structure):
    _fields_ = [("struct_size", ctypes.c_uint32), ("api_version", ctypes.c_uint32),
                ("stored_name", ctypes.c_char_p), ("name", ctypes.c_char_p),
                ("name_status", ctypes.c_int), ("header_status", ctypes.c_int),
                ("method", ctypes.c_int), ("stored_size", ctypes.c_uint64),
                ("size", ctypes.c_uint64), ("crc32", ctypes.c_uint32),
                ("dos_date", ctypes.c_uint16), ("dos_time", ctypes.c_uint16)]


def load():
    lib = ctypes.CDLL(os.environ.get("SQ_LIBRARY", "libsq.so.0"))
    lib.sq_strerror.restype = ctypes.c_char_p
    lib.sq_reader_cause.restype = ctypes.c_char_p
    lib.sq_version.restype = ctypes.c_char_p
    lib.sq_open_path.argtypes = [ctypes.c_char_p, ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p)]
    for name in ("sq_next", "sq_test", "sq_close", "sq_reader_cause", "sq_member_init"):
        getattr(lib, name).argtypes = [ctypes.c_void_p] + ([ctypes.POINTER(Member)]
                                                           if name == "sq_next" else [])
    lib.sq_member_init.argtypes = [ctypes.POINTER(Member)]
    lib.sq_stat.argtypes = [ctypes.c_void_p, ctypes.POINTER(Member)]
    lib.sq_read.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t,
                            ctypes.POINTER(ctypes.c_size_t)]
    return lib


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    lib = load()
    reader = ctypes.c_void_p()
    status = lib.sq_open_path(argv[1].encode(), None, ctypes.byref(reader))
    if status != SQ_OK:
        print(f"{argv[1]}: {lib.sq_strerror(status).decode()}", file=sys.stderr)
        return 1
    member = Member()
    lib.sq_member_init(ctypes.byref(member))
    failed = 0
    buffer = ctypes.create_string_buffer(4096)
    got = ctypes.c_size_t()
    while (status := lib.sq_next(reader, ctypes.byref(member))) == SQ_OK:
        name = (member.name or member.stored_name).decode("utf-8", "replace")
        if len(argv) == 2:
            status = lib.sq_test(reader)
            lib.sq_stat(reader, ctypes.byref(member))
            print(f"{member.size:10d} {METHODS.get(member.method, 'unknown'):<8s} {name}"
                  + ("" if status == SQ_OK else "  (damaged)"))
        elif name == argv[2]:
            while (status := lib.sq_read(reader, buffer, len(buffer), ctypes.byref(got))) == SQ_OK \
                    and got.value > 0:
                sys.stdout.buffer.write(buffer.raw[:got.value])
        else:
            continue
        if status != SQ_OK:
            print(f"{argv[1]}: {name}: {lib.sq_reader_cause(reader).decode()}", file=sys.stderr)
            failed = 1
    if status != SQ_END:
        print(f"{argv[1]}: {lib.sq_reader_cause(reader).decode()}", file=sys.stderr)
        failed = 1
    lib.sq_close(reader)
    return failed


if __name__ == "__main__":
    sys.exit(main(sys.argv))
