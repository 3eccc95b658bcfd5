#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""lsz against SETUP.EXE under Wine: files packed by lsz's LZ packer expanded by the
platform's LZ service, `lsz stage` leaving the same files as SETUP.EXE leaves in its staging
directory, and a medium built by `lsz media` running to its second stage."""
import os
import random
import shutil
import subprocess
import unittest
import zlib

from medium import (BootstrapCase, DELIVERABLES, LSZ, fixture, main, read_file,
                    stored_archive)


def lsz(*args):
    return subprocess.run([LSZ] + list(args), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, errors="replace")


def lsz_pack(source_bytes, packed_path, name="FILE.BIN"):
    """Packs bytes with `lsz c --lz`; the header keeps the last character of name."""
    scratch = os.path.join(os.path.dirname(packed_path), "lzsrc", name)
    os.makedirs(os.path.dirname(scratch), exist_ok=True)
    with open(scratch, "wb") as file:
        file.write(source_bytes)
    result = lsz("c", "-q", "--lz", packed_path, scratch)
    shutil.rmtree(os.path.dirname(scratch))
    if result.returncode != 0:
        raise AssertionError("lsz c --lz failed: " + result.stdout)


def tree(root):
    """{relative path: (size, crc32)} of the plain files under root."""
    files = {}
    for directory, _, names in os.walk(root):
        for name in names:
            path = os.path.join(directory, name)
            data = read_file(path)
            files[os.path.relpath(path, root)] = (len(data), zlib.crc32(data))
    return files


def staged_by_setup(report):
    return {f["name"]: (f["size"], f["crc32"]) for f in report["cwdfiles"] if not f["dir"]}


def lz_samples():
    rng = random.Random(8)
    text = b"".join(b"[Files] line %d of the medium\r\n" % (i % 37) for i in range(400))
    return [
        ("EMPTY", b""), ("ONE", b"x"), ("FIFTEEN", b"MFC30.DLL here!"),
        ("SIXTEEN", b"0123456789ABCDEF"), ("SEVENTEEN", b"a" * 17),
        ("SPACES", b" " * 40 + b"end"), ("TEXT", text),
        ("RANDOM", bytes(rng.getrandbits(8) for _ in range(6000))),
        ("REPEAT", b"ab" * 20000),
    ]


@unittest.skipUnless(os.path.exists(LSZ), "lsz of a native build tree missing "
                                          "(SQ_NATIVE_TOOLS_DIR)")
class LszAgainstSetup(BootstrapCase):
    def medium_with_our_mfc30(self, list_text):
        """A medium whose MFC30.DL_ was packed by lsz, not mscompress."""
        self.make_medium(list_text, mfc30=False, second_stage=None)
        lsz_pack(read_file(os.path.join(DELIVERABLES, "MFC30.DLL")),
                 os.path.join(self.medium, "MFC30.DL_"), "MFC30.DLL")
        self.add_second_stage_archive()

    def test_platform_lz_service_expands_our_packed_files(self):
        samples = lz_samples()
        entries = "".join("%s.BI_ = %s.BIN\n" % (name, name) for name, _ in samples)
        self.medium_with_our_mfc30(self.basic_list(entries))
        for name, data in samples:
            lsz_pack(data, os.path.join(self.medium, name + ".BI_"))
        result = self.run_setup()
        self.assertEqual(result.box_summary(), [])
        files = staged_by_setup(self.only_stage2_report())
        for name, data in samples:
            self.assertEqual(files.get(name + ".BIN"), (len(data), zlib.crc32(data)), name)
        self.assertEqual(read_file(self.installed("mfc30.dll")),
                         read_file(os.path.join(DELIVERABLES, "MFC30.DLL")))

    def test_stage_leaves_what_setup_leaves(self):
        probe = read_file(self.wine.helper("stage2probe.exe"))
        readme = b"Read me first.\r\n" * 100
        data = b"member data\r\n" * 50
        params = ("[Params]\nWndTitle = Product Setup\nWndMess = Copying setup files...\n"
                  "TmpDirName = ~INSTTMP\nTmpDirSize = 1500\nCmdLine = RUNINST.EXE\n\n")
        cases = [
            ("worked", params + "[Files]\nSETUP.LSZ\nreadme.tx_ = README.TXT\n[MFCDLL]\n"
                                "SYSLIB.DL_ = SYSLIB.DLL\n"),
            ("lastline", params + "[Files]\nSETUP.LSZ\nreadme.tx_ = README.TXT"),
            ("paramsin", params + "[Files]\nSETUP.LSZ\n[Params]\nREADME.TX_ = R.TXT\n"),
            ("tab", params + "[files]\nsetup.lsz\nREADME.TX_\t= TAB.TXT\n"),
            ("trailing", params + "[Files] \nSETUP.LSZ\n"),
            ("plain", params + "[Files]\nSETUP.LSZ\nPLAIN.TXT = COPY.TXT\n"),
            ("archlib", params + "[Files]\nSETUP.LSZ\n[MFCDLL]\nSYS.LSZ = X.DLL\n"),
        ]
        for variant, list_text in cases:
            with self.subTest(variant):
                self.fresh(variant)
                self.medium_with_our_mfc30(list_text)
                self.put("setup.lsz", stored_archive([("RUNINST.EXE", probe, 0x2821, 0x6000),
                                                      ("DATA.BIN", data, 0x2821, 0x6000)]))
                lsz_pack(readme, os.path.join(self.medium, "Readme.Tx_"), "README.TXT")
                lsz_pack(read_file(fixture("mfc30_v3_1_0_0.DLL")),
                         os.path.join(self.medium, "SYSLIB.DL_"), "SYSLIB.DLL")
                self.put("PLAIN.TXT", b"not packed\r\n")
                self.put("SYS.LSZ", stored_archive([("X.DLL", b"library", 0x2821, 0x6000),
                                                    ("OTHER.DAT", b"other", 0x2821, 0x6000)]))
                # With no second stage, SETUP.EXE leaves nothing to compare.
                if variant == "trailing":
                    staged = self.run_stage()
                    self.assertEqual(sorted(staged), ["SYSTEM/mfc30.dll", "UNSQUISH.DLL"])
                    continue
                self.run_setup()
                by_setup = staged_by_setup(self.only_stage2_report())
                staged = self.run_stage()
                in_system = {k: v for k, v in staged.items() if k.startswith("SYSTEM/")}
                in_staging = {k: v for k, v in staged.items() if not k.startswith("SYSTEM/")}
                self.assertEqual(in_staging, by_setup)
                for path, (size, crc) in in_system.items():
                    installed = read_file(self.installed(path.split("/", 1)[1]))
                    self.assertEqual((len(installed), zlib.crc32(installed)), (size, crc), path)

    def test_stage_names_what_setup_installs_or_keeps(self):
        cases = [  # installed fixture (None: nothing installed), media fixture
            ("mfc30_v3_0_0_1.DLL", "mfc30_v3_0_7_7.DLL"),
            ("mfc30_v3_0_0_1.DLL", "mfc30_v3_1_0_0.DLL"),
            ("mfc30_v2_9_0_0.DLL", "mfc30_v3_0_0_1.DLL"),
            ("mfc30_v3_0_0_1.DLL", "mfc30_v2_10_0_0.DLL"),
            (None, "mfc30_v2_9_0_0.DLL"),
            ("mfc30_noversion.DLL", "mfc30_v2_9_0_0.DLL"),
            ("mfc30_v3_0_0_1.DLL", "mfc30_noversion.DLL"),
            ("mfc30_shortversion.DLL", "mfc30_v2_9_0_0.DLL"),
        ]
        for installed, media in cases:
            with self.subTest(installed=installed, media=media):
                self.fresh((installed or "none")[6:12] + media[6:12])
                self.medium_with_our_mfc30(self.basic_list(mfcdll="VERLIB.DL_ = VERLIB.DLL\n"))
                lsz_pack(read_file(fixture(media)), os.path.join(self.medium, "VERLIB.DL_"),
                         "VERLIB.DLL")
                if installed:
                    shutil.copyfile(fixture(installed), self.installed("VERLIB.DLL"))
                said = lsz("stage", self.medium, "--test", "--system", self.system_dir)
                self.assertEqual(said.returncode, 0, said.stdout)
                [line] = [l for l in said.stdout.splitlines() if "SYSTEM/VERLIB.DLL" in l]
                self.run_setup()
                replaced = read_file(self.installed("VERLIB.DLL")) == read_file(fixture(media))
                self.assertIn("would install" if replaced else "would keep", line)

    def run_stage(self):
        target = os.path.join(self.case, "lszstage")
        result = lsz("stage", self.medium, "-d", target)
        self.assertEqual(result.returncode, 0, result.stdout)
        return tree(target)

    def unpack_image(self, image, kind):
        """The files of an image lsz media wrote, into self.medium, with the usual tools."""
        os.makedirs(self.medium)
        if kind == "floppy":
            done = subprocess.run(["mcopy", "-n", "-i", image, "::/*", self.medium],
                                  capture_output=True, text=True)
            self.assertEqual(done.returncode, 0, done.stderr)
            return
        listing = subprocess.run(["isoinfo", "-J", "-f", "-i", image], capture_output=True,
                                 text=True, check=True).stdout.split()
        for path in listing:
            data = subprocess.run(["isoinfo", "-J", "-x", path, "-i", image],
                                  capture_output=True, check=True).stdout
            with open(os.path.join(self.medium, path.lstrip("/")), "wb") as file:
                file.write(data)

    def test_medium_from_lsz_media_runs_to_the_second_stage(self):
        # The medium as lsz media writes it: a directory, or an image unpacked again by the
        # tools the users of such images have.
        for kind, suffix in (("directory", ""), ("floppy", ".img"), ("iso", ".iso")):
            tool = {"floppy": "mcopy", "iso": "isoinfo"}.get(kind)
            if tool and shutil.which(tool) is None:
                self.skipTest(tool + " missing")
            with self.subTest(kind):
                self.fresh(kind)
                self.run_medium_built_by_lsz(kind, suffix)

    def run_medium_built_by_lsz(self, kind, suffix):
        product = os.path.join(self.case, "product")
        os.makedirs(product)
        shutil.copyfile(self.wine.helper("stage2probe.exe"), os.path.join(product, "RUNINST.EXE"))
        contents = {"README.TXT": b"Read me.\r\n" * 300, "EMPTY.DAT": b"",
                    "DATA.BIN": bytes(range(256)) * 400}
        for name, data in contents.items():
            with open(os.path.join(product, name), "wb") as file:
                file.write(data)
        shutil.rmtree(self.medium)
        output = self.medium if kind == "directory" else os.path.join(self.case, "m" + suffix)
        built = lsz("media", product, "-o", output, "--deliverables", DELIVERABLES,
                    "--title", "Built Setup", "--staging-name", "~BUILT")
        self.assertEqual(built.returncode, 0, built.stdout)
        if kind != "directory":
            self.unpack_image(output, kind)

        result = self.run_setup()
        self.assertEqual(result.box_summary(), [])
        report = self.only_stage2_report()
        staging = self.win(self.temp) + "\\~BUILT"
        self.assertEqual(report["commandline"],
                         staging + "\\RUNINST.EXE /S " + self.medium_dir_windows())
        files = staged_by_setup(report)
        for name, data in contents.items():
            self.assertEqual(files.get(name), (len(data), zlib.crc32(data)), name)
        self.assertEqual(sorted(files), ["DATA.BIN", "EMPTY.DAT", "README.TXT", "RUNINST.EXE",
                                         "UNSQUISH.DLL"])
        self.assertEqual(read_file(self.installed("mfc30.dll")),
                         read_file(os.path.join(DELIVERABLES, "MFC30.DLL")))
        self.assertEqual(self.temp_entries(), [])

if __name__ == "__main__":
    main()
