#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the list-file target's seed corpus: the worked example of a medium's list file
and the shapes its reader has rules for (tokens, headers, long lines, Ctrl-Z, carriage
returns), each with a chunk-size byte in front.

usage: make_seeds.py OUTDIR"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tools/fuzz"))
import seedlib  # noqa: E402

EXAMPLE = (b"[Params]\r\nWndTitle = Product Setup\r\nWndMess = Copying setup files...\r\n"
           b"TmpDirName = ~INSTTMP\r\nTmpDirSize = 1500\r\nCmdLine = RUNINST.EXE\r\n\r\n"
           b"[Files]\r\nSETUP.LSZ\r\nreadme.tx_ = README.TXT\r\n[MFCDLL]\r\n"
           b"SYSLIB.DL_ = SYSLIB.DLL\r\n")

SEEDS = {
    "example": EXAMPLE,
    "example_lf_only": EXAMPLE.replace(b"\r\n", b"\n"),
    "token_forms": (b"WndTitle=Product Setup\nCmdLine = RUNINST.EXE /X=1\nTmpDirSize = 2048K\n"
                    b"TmpDirSize = -5\nTmpDirSize = 99999999999\nCmdLine =\n\t WndMess \t= x\n"
                    b"[files]\nA.TX_\t= A.TXT\nB.TX_=B.TXT\nC.TX_ =C.TXT\n = \n[Params]\nD.LSZ\n"),
    "header_with_space": b"[Files] \nSETUP.LSZ\n[MFCDLL]\nX.DL_ = X.DLL\n",
    "mfcdll_first": b"[MFCDLL]\nX.DL_ = X.DLL\n[Files]\nSETUP.LSZ\n",
    "long_line": b"WndTitle = " + b"T" * 300 + b"\n[Files]\n" + b"N" * 600 + b" = x\n",
    "ctrl_z": b"[Files]\nA.LSZ\n\x1a\nB.LSZ\n",
    "lone_cr": b"WndTitle = a\rb\r\n[Files]\r\nA.LSZ\rB.LSZ\r\n\r\r\n",
    "nul_bytes": b"WndTitle = a\0b\n[Files]\nA\0.LSZ\n",
    "stop_entry": b"[Files]\nSTOP\nAFTER.LSZ\n[MFCDLL]\nSTOP\nAFTER.DLL\n",
    "no_final_newline": b"[Files]\nA.LSZ\nB.LSZ",
}


def main():
    out = sys.argv[1]
    seedlib.fresh_folder(out)
    for name, text in SEEDS.items():
        seedlib.write_seed(out, name, bytes([255]) + text)
        seedlib.write_seed(out, name + "_chunk7", bytes([6]) + text)


if __name__ == "__main__":
    main()
