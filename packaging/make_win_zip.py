#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the Windows zip of a release: lsz.exe, the deliverables, the README as text and the
licence, each file stamped with SOURCE_DATE_EPOCH (or 1980-01-01) and stored in a fixed
order, so the same input gives the same bytes.

usage: make_win_zip.py OUT.zip LSZ_EXE DELIVERABLES_DIR README LICENSE"""
import os
import sys
import time
import zipfile


def text_for_windows(path):
    with open(path, "rb") as f:
        return f.read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def main(argv):
    if len(argv) != 6:
        print(__doc__, file=sys.stderr)
        return 2
    out, lsz, deliverables, readme, licence = argv[1:]
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "315532800"))
    stamp = time.gmtime(max(epoch, 315532800))[:6]  # a zip cannot date before 1980
    folder = os.path.basename(out)[:-len(".zip")] + "/"
    entries = [("lsz.exe", open(lsz, "rb").read())]
    for name in ("SETUP.EXE", "UNSQUISH.DLL", "MFC30.DLL"):
        entries.append(("deliverables/" + name,
                        open(os.path.join(deliverables, name), "rb").read()))
    entries += [("README.txt", text_for_windows(readme)), ("LICENSE.txt", text_for_windows(licence))]
    temp = out + ".part"
    with zipfile.ZipFile(temp, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for name, data in entries:
            info = zipfile.ZipInfo(folder + name, date_time=stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            info.create_system = 0  # MS-DOS: no Unix fields that would vary
            z.writestr(info, data)
    os.replace(temp, out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
