#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""SETUP.EXE under Wine with copies of VERSION.dll, LZ32.dll and MFC30.DLL planted beside it
and in the current directory, and the loader told to prefer such copies over its own: none
of them is ever loaded, and the medium still installs.

Each planted copy (fixtures/planted.DLL) leaves "<its path>.loaded" beside itself when a
process loads it ("static" or "dynamic") and "<its path>.called" when one of its exports is
called."""
import glob
import os
import shutil

from medium import BootstrapCase, DELIVERABLES, fixture, lz_pack, main, read_file

PLANTED_NAMES = ["VERSION.dll", "LZ32.dll", "MFC30.DLL"]
# Native first: a loader that searches the program's directory takes the planted copy there.
NATIVE_FIRST = {"WINEDLLOVERRIDES": "mscoree,mshtml=;version,lz32,mfc30=n,b"}
# Wine differs: its own user32 imports version.dll, so with version preferred native it binds
# the plant beside any program that uses user32 while the process starts, before the
# program's first instruction; Windows' user32 imports no VERSION.DLL.
WINE_USER32_IMPORT = ("medium", "version.dll", "loaded")


class PlantedLibraries(BootstrapCase):
    def plant(self):
        # The current directory of the run is the case directory (run_setup's cwd).
        for where in (self.medium, self.case):
            for name in PLANTED_NAMES:
                shutil.copyfile(fixture("planted.DLL"), os.path.join(where, name))

    def markers(self):
        """{(where, library name in lower case, "loaded" or "called"): marker text}."""
        found = {}
        for label, where in (("medium", self.medium), ("cwd", self.case)):
            for path in glob.glob(os.path.join(where, "*.loaded")) + \
                    glob.glob(os.path.join(where, "*.called")):
                library, kind = os.path.splitext(os.path.basename(path))
                found[(label, library.lower(), kind[1:])] = read_file(path).decode()
        return found

    def test_loader_takes_a_planted_copy_of_a_library_named_bare(self):
        # Shows that the loader, as set up here, would take each plant; without this the
        # next test could pass because the plants were simply never looked at.
        self.make_medium(None, unsquish=False, mfc30=False, second_stage=None)
        shutil.copyfile(fixture("loadbyname.EXE"), os.path.join(self.medium, "LOADER.EXE"))
        self.plant()
        for name in PLANTED_NAMES:
            with self.subTest(name):
                result = self.wine.run_windows_program(
                    os.path.join(self.medium, "LOADER.EXE"), [name], cwd=self.case,
                    unix_env=NATIVE_FIRST)
                self.assertEqual(result.exit_code, 0)
                self.assertEqual(self.markers().get(("medium", name.lower(), "loaded")),
                                 "dynamic")

    def test_setup_loads_no_planted_library_and_still_installs(self):
        # Every service is used: LZ for MFC30.DL_ and README.TX_, the version service for
        # VERLIB.DLL (an installed 3.1 must be kept against the media's 2.9, which only a
        # working version service can tell), the run-time and UNSQUISH for STAGE2.LSZ.
        self.make_medium(self.basic_list(files="README.TX_ = README.TXT\n",
                                         mfcdll="VERLIB.DL_ = VERLIB.DLL\n"),
                         second_stage=None)
        self.add_second_stage_archive()
        readme = b"read me\r\n" * 30
        source = self.put("README.SRC", readme, where=self.case)
        lz_pack(source, os.path.join(self.medium, "README.TX_"))
        lz_pack(fixture("mfc30_v2_9_0_0.DLL"), os.path.join(self.medium, "VERLIB.DL_"))
        shutil.copyfile(fixture("mfc30_v3_1_0_0.DLL"), self.installed("VERLIB.DLL"))
        self.plant()

        result = self.run_setup(unix_env=NATIVE_FIRST)

        found = self.markers()
        if found.get(WINE_USER32_IMPORT) == "static":
            del found[WINE_USER32_IMPORT]
        self.assertEqual(found, {})
        self.assertEqual(result.box_summary(), [])
        report = self.only_stage2_report()
        files = {f["name"]: f for f in report["cwdfiles"]}
        self.assertEqual(files["README.TXT"]["size"], len(readme))
        self.assertIn("UNSQUISH.DLL", files)
        self.assertEqual(read_file(self.installed("mfc30.dll")),
                         read_file(os.path.join(DELIVERABLES, "MFC30.DLL")))
        self.assertEqual(read_file(self.installed("VERLIB.DLL")),
                         read_file(fixture("mfc30_v3_1_0_0.DLL")))
        self.assertEqual(self.temp_entries(), [])


if __name__ == "__main__":
    main()
