// SPDX-License-Identifier: MIT
// The list file of a typical product medium: one archive, one LZ file renamed on the way, one
// system library. The reader's tests walk it; lsz stage's tests stage a medium built around it.
#ifndef BOOTSTRAP_TESTS_PRODUCT_LIST_H
#define BOOTSTRAP_TESTS_PRODUCT_LIST_H

const char kProductList[] = "[Params]\r\n"
                            "WndTitle = Product Setup\r\n"
                            "WndMess = Copying setup files...\r\n"
                            "TmpDirName = ~INSTTMP\r\n"
                            "TmpDirSize = 1500\r\n"
                            "CmdLine = RUNINST.EXE\r\n"
                            "\r\n"
                            "[Files]\r\n"
                            "SETUP.LSZ\r\n"
                            "readme.tx_ = README.TXT\r\n"
                            "[MFCDLL]\r\n"
                            "SYSLIB.DL_ = SYSLIB.DLL\r\n";

#endif
