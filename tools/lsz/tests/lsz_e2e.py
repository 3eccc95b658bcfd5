# SPDX-License-Identifier: MIT
"""End-to-end tests of the lsz tool: the real binary on real files in a temporary directory.

    python3 lsz_e2e.py --lsz /path/to/lsz [unittest arguments, e.g. LinkTraps]

Archives with hostile content are built here field by field; archives with exploded members
come from lsz create itself and are then damaged on purpose.
"""

import json
import os
import pty
import re
import select
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

LSZ = None  # the command that runs the tool, set from --lsz
WINE_ENV = None  # under Wine: the environment of the session (None on the native tree)

SIGNATURE = bytes([0x37, 0xF0, 0xFF, 0xFF, 0x00, 0x03])
STORED, EXPLODED = 1, 2
DOS_1995_NOON = ((1995 - 1980) << 9 | 1 << 5 | 1, 12 << 11)  # 1995-01-01 12:00:00


def member(name, data, method=STORED, crc=None, when=DOS_1995_NOON, stored_size=None):
    """One member: its 51-byte header and data. name is bytes, put into the 19-byte field
    (NUL-padded; a 19-byte name has no terminator)."""
    field = name.ljust(19, b"\0")[:19]
    size = len(data) if stored_size is None else stored_size
    crc = zlib.crc32(data) if crc is None else crc
    header = (bytes(4) + field + struct.pack("<IIHHHH", size, crc, when[0], when[1], 0, method)
              + bytes(12))
    assert len(header) == 51
    return header + data


def archive(*members):
    return SIGNATURE + b"".join(members)


def members_of(blob):
    """(offset of header, header fields) of every member, walked by storedSize."""
    out, pos = [], 6
    while pos + 51 <= len(blob):
        size, crc, date, tm, _, method = struct.unpack_from("<IIHHHH", blob, pos + 23)
        name = blob[pos + 4:pos + 23].split(b"\0")[0]
        out.append((pos, dict(name=name, size=size, crc=crc, method=method)))
        pos += 51 + size
    return out


class Run:
    def __init__(self, code, out, err, text_mode=True):
        self.code = code
        # lsz.exe writes text with CRLF line ends, as Windows programs do; -p writes bytes.
        if WINE_ENV is not None and text_mode:
            out, err = out.replace(b"\r\n", b"\n"), err.replace(b"\r\n", b"\n")
        self.out = out
        self.err = err
        self.text = (out + err).decode("utf-8", "replace")


def posix_only(test):
    """Links, terminals and file modes that the Windows build does not have under Wine.
    Decided when the test runs, since --wine is read after the classes are made."""
    if isinstance(test, type):
        set_up = test.setUp

        def checked_set_up(self):
            if WINE_ENV is not None:
                self.skipTest("POSIX file system or terminal")
            set_up(self)
        test.setUp = checked_set_up
        return test

    def checked(self, *args, **kwargs):
        if WINE_ENV is not None:
            self.skipTest("POSIX file system or terminal")
        return test(self, *args, **kwargs)
    return checked


def snapshot(root):
    """Every entry under root: kind, mode, size and content (files), target (links)."""
    seen = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            st = os.lstat(path)
            if stat.S_ISLNK(st.st_mode):
                seen[path] = ("link", os.readlink(path))
            elif stat.S_ISDIR(st.st_mode):
                seen[path] = ("dir", stat.S_IMODE(st.st_mode))
            else:
                with open(path, "rb") as f:
                    seen[path] = ("file", stat.S_IMODE(st.st_mode), f.read(), st.st_ino)
    return seen


class LszCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="lsz_e2e_")
        self.addCleanup(self._cleanup)

    def _cleanup(self):
        for dirpath, dirnames, _ in os.walk(self.tmp):
            for d in dirnames:
                os.chmod(os.path.join(dirpath, d), 0o755)
        shutil.rmtree(self.tmp)

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    def write(self, rel, data, mtime=None):
        p = self.path(rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)
        if mtime is not None:
            os.utime(p, (mtime, mtime))
        return p

    def read(self, rel):
        with open(self.path(rel), "rb") as f:
            return f.read()

    def lsz(self, *args, env=None, stdin=subprocess.DEVNULL):
        full_env = dict(WINE_ENV or os.environ)
        full_env.update(env or {})
        # Output through files, not pipes: Wine's service processes inherit the streams and
        # outlive the program, and a pipe would wait for them.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            proc = subprocess.run(LSZ + list(args), cwd=self.tmp, env=full_env, stdin=stdin,
                                  stdout=out, stderr=err, timeout=120)
            out.seek(0)
            err.seek(0)
            return Run(proc.returncode, out.read(), err.read(), "-p" not in args)

    def assertRun(self, run, code, *pieces):
        self.assertEqual(run.code, code, run.text)
        for piece in pieces:
            self.assertIn(piece, run.text)

    def text_files(self):
        """Two files lsz create turns into an exploded and a stored member."""
        text = b"".join(b"line %d of a setup list file\n" % (i % 41) for i in range(600))
        self.write("src/README.TXT", text)
        self.write("src/DATA.BIN", os.urandom(3000))
        return text


class HostileNames(LszCase):
    # Each refused name with a piece of the reason lsz gives.
    REFUSED = [
        (b"\x1b[2Jclear.txt", "control character"),
        (b"bell\x07.txt", "control character"),
        (b"del\x7f.txt", "control character"),
        (b"a<b.txt", "< > :"), (b"a>b.txt", "< > :"), (b"a:b.txt", "< > :"),
        (b'a"b.txt', "< > :"), (b"a/b.txt", "< > :"), (b"a\\b.txt", "< > :"),
        (b"a|b.txt", "< > :"), (b"a?b.txt", "< > :"), (b"a*b.txt", "< > :"),
        (b"../up.txt", "< > :"), (b"/etc/passwd", "< > :"),
        (b"trailing.", "ends with a dot"), (b"trailing ", "ends with a dot"),
        (b"..", "ends with a dot"), (b"CON", "device name"), (b"nul.txt", "device name"),
        (b"COM1.LOG", "device name"),
        (b"", "empty"),
        (b"NINETEEN_CHARS_LONG", "not ended"),
    ]

    def build(self):
        parts = [member(name, b"hostile %d\n" % i) for i, (name, _) in enumerate(self.REFUSED)]
        parts.insert(3, member(b"GOOD.TXT", b"good\n"))
        self.write("H.LSZ", archive(*parts))

    def test_refused_names_are_reported_and_the_others_extracted(self):
        self.build()
        os.mkdir(self.path("out"))
        before = snapshot(self.tmp)
        run = self.lsz("x", "H.LSZ", "-d", "out")
        self.assertRun(run, 1)
        self.assertEqual(os.listdir(self.path("out")), ["GOOD.TXT"])
        after = snapshot(self.tmp)
        changed = {p for p in set(before) | set(after) if before.get(p) != after.get(p)}
        self.assertEqual(changed, {self.path("out", "GOOD.TXT")})
        err = run.err.decode("utf-8", "replace")
        for name, reason in self.REFUSED:
            shown = name.decode("latin-1").replace("\\", "\\\\").replace("\x1b", "\\x1B") \
                .replace("\x07", "\\x07").replace("\x7f", "\\x7F")
            self.assertIn("lsz: H.LSZ: %s: refused: " % shown, err)
            line = [l for l in err.splitlines() if ("H.LSZ: %s: refused" % shown) in l][0]
            self.assertIn(reason, line)

    def test_no_listing_or_message_prints_a_control_character(self):
        self.build()
        for args in (["l", "H.LSZ"], ["l", "-s", "H.LSZ"], ["l", "--json", "H.LSZ"],
                     ["t", "H.LSZ"], ["x", "H.LSZ", "-d", "out"], ["l", "--raw-names", "H.LSZ"]):
            run = self.lsz(*args)
            for stream in (run.out, run.err):
                controls = [c for c in stream if (c < 0x20 and c != 0x0A) or c == 0x7F]
                self.assertNotIn(b"\xc2\x9b", stream)  # CSI as a UTF-8 character
                self.assertEqual(controls, [], args)
            shown = b"\\u001b[2J" if "--json" in args else b"\\x1B[2J"
            self.assertIn(shown + b"clear.txt", run.out + run.err)

    def test_code_page_bytes_become_utf8_names(self):
        cases = [
            # (name bytes, options, file name on disk or None when refused)
            (b"caf\xe9.txt", [], "caf\u00e9.txt".encode()),
            (b"\x80uro.txt", [], "\u20acuro.txt".encode()),
            (b"caf\x82.txt", ["--codepage", "437"], "caf\u00e9.txt".encode()),
            # Windows names are text: the bytes as they are, in the system's code page.
            (b"caf\xe9.txt", ["--raw-names"],
             "caf\u00e9.txt".encode() if WINE_ENV else b"caf\xe9.txt"),
            (b"SHOUT\xc9.TXT", ["-L"], "shout\u00e9.txt".encode()),
            (b"x\x81.txt", [], None),  # no character at 0x81 in code page 1252
        ]
        for name, options, on_disk in cases:
            with self.subTest(name=name, options=options):
                self.write("N.LSZ", archive(member(name, b"named\n")))
                out = "out%d" % cases.index((name, options, on_disk))
                run = self.lsz("x", "N.LSZ", "-d", out, *options)
                got = os.listdir(os.fsencode(self.path(out)))
                if on_disk is None:
                    self.assertRun(run, 1, "code page 1252")
                    self.assertEqual(got, [])
                else:
                    self.assertRun(run, 0)
                    self.assertEqual(got, [on_disk])


class Names(LszCase):
    """File names go into the archive's code page on create and come back as they were."""

    def round_trip(self, names, *options):
        for i, name in enumerate(names):
            self.write(os.path.join("src", name), b"file %d\n" % i)
        files = [os.path.join("src", n) for n in names]
        run = self.lsz("c", *options, "RT.LSZ", *files)
        self.assertRun(run, 0)
        listed = self.lsz("l", "-s", *options, "RT.LSZ")
        self.assertRun(listed, 0)
        self.assertEqual(listed.out.decode("utf-8").splitlines(), names)
        self.assertRun(self.lsz("x", *options, "RT.LSZ", "-d", "out"), 0)
        self.assertEqual(sorted(os.listdir(self.path("out"))), sorted(names))
        for i, name in enumerate(names):
            self.assertEqual(self.read(os.path.join("out", name)), b"file %d\n" % i)
        return self.read("RT.LSZ")

    def test_accented_names_round_trip_in_code_page_1252(self):
        names = ["caf\u00e9.txt", "na\u00efve\u20ac.txt", "\u0153uvre.txt", "stra\u00dfe.txt"]
        blob = self.round_trip(names)
        # Stored as the setup library on a Western system reads them, one byte a character.
        stored = [h["name"] for _, h in members_of(blob)]
        self.assertEqual(stored, [b"caf\xe9.txt", b"na\xefve\x80.txt", b"\x9cuvre.txt",
                                  b"stra\xdfe.txt"])

    @posix_only
    def test_cyrillic_names_round_trip_in_code_page_1251_by_any_of_its_names(self):
        for word in ("1251", "cp1251", "windows-1251", "CP1251"):
            with self.subTest(codepage=word):
                shutil.rmtree(self.path("out"), ignore_errors=True)
                shutil.rmtree(self.path("src"), ignore_errors=True)
                blob = self.round_trip(["\u043f\u0440\u0438\u0432\u0435\u0442.txt"],
                                       "--codepage", word)
                self.assertIn(b"\xef\xf0\xe8\xe2\xe5\xf2.txt\0", blob)

    @posix_only
    def test_lowercasing_reaches_cyrillic_letters(self):
        self.write("src/\u041f\u0420\u0418\u0412\u0415\u0422.TXT", b"upper\n")
        self.assertRun(self.lsz("c", "-q", "--codepage", "1251", "U.LSZ",
                                "src/\u041f\u0420\u0418\u0412\u0415\u0422.TXT"), 0)
        self.assertRun(self.lsz("x", "-q", "-L", "--codepage", "windows-1251", "U.LSZ",
                                "-d", "out"), 0)
        self.assertEqual(os.listdir(self.path("out")),
                         ["\u043f\u0440\u0438\u0432\u0435\u0442.txt"])

    @posix_only
    def test_a_name_the_code_page_cannot_hold_is_refused_and_the_others_packed(self):
        self.write("src/\u043f\u0440\u0438.txt", b"cyrillic\n")
        self.write("src/caf\u00e9.txt", b"latin\n")
        self.write("src/PLAIN.TXT", b"plain\n")
        run = self.lsz("c", "R.LSZ", "src/caf\u00e9.txt", "src/\u043f\u0440\u0438.txt",
                       "src/PLAIN.TXT")
        self.assertRun(run, 1, "src/\u043f\u0440\u0438.txt: refused",
                       "code page 1252 cannot hold", "--codepage", "2 members")
        self.assertEqual(self.lsz("l", "-s", "R.LSZ").out.decode().splitlines(),
                         ["caf\u00e9.txt", "PLAIN.TXT"])
        # With every name refused, nothing is written.
        run = self.lsz("c", "NONE.LSZ", "src/\u043f\u0440\u0438.txt")
        self.assertRun(run, 1, "not written")
        self.assertFalse(os.path.exists(self.path("NONE.LSZ")))

    def test_extract_refusal_of_an_unreadable_byte_suggests_another_code_page(self):
        self.write("B.LSZ", archive(member(b"x\x81.txt", b"x\n"), member(b"OK.TXT", b"ok\n")))
        run = self.lsz("x", "B.LSZ", "-d", "out")
        self.assertRun(run, 1, "code page 1252", "--codepage")
        self.assertEqual(os.listdir(self.path("out")), ["OK.TXT"])


@posix_only
class LinkTraps(LszCase):
    def plant(self):
        """DEST holding links named like members, and outside things they point to."""
        self.write("outside/target.txt", b"outside file\n")
        self.write("outside/readonly.txt", b"read-only outside file\n")
        os.chmod(self.path("outside/readonly.txt"), 0o444)
        os.mkdir(self.path("outside/dir"))
        self.write("outside/hard.txt", b"hard-linked outside file\n")
        os.mkdir(self.path("dest"))
        os.symlink(self.path("outside/target.txt"), self.path("dest/LINK.TXT"))
        os.symlink(self.path("outside/readonly.txt"), self.path("dest/RO.TXT"))
        os.symlink(self.path("outside/created.txt"), self.path("dest/DANGLE.TXT"))
        os.symlink(self.path("outside/dir"), self.path("dest/DIRLINK"))
        os.link(self.path("outside/hard.txt"), self.path("dest/HARD.TXT"))
        names = [b"LINK.TXT", b"RO.TXT", b"DANGLE.TXT", b"DIRLINK", b"HARD.TXT"]
        self.write("T.LSZ", archive(*[member(n, b"from the archive: " + n) for n in names]))
        return names

    def test_links_in_the_destination_are_replaced_never_written_through(self):
        for extra in ([], ["-o"], ["--time", "none"]):
            with self.subTest(options=extra):
                self.tearDown_links()
                names = self.plant()
                outside = snapshot(self.path("outside"))
                run = self.lsz("x", "T.LSZ", "-d", "dest", *extra)
                self.assertRun(run, 0)
                self.assertEqual(snapshot(self.path("outside")), outside)
                self.assertFalse(os.path.lexists(self.path("outside/created.txt")))
                for n in names:
                    p = self.path("dest", n.decode())
                    st = os.lstat(p)
                    self.assertTrue(stat.S_ISREG(st.st_mode), n)
                    self.assertEqual(st.st_nlink, 1, n)
                    self.assertEqual(self.read("dest/" + n.decode()), b"from the archive: " + n)
                self.assertEqual(sorted(os.listdir(self.path("dest"))),
                                 sorted(n.decode() for n in names))

    def tearDown_links(self):
        for d in ("outside", "dest"):
            p = self.path(d)
            if os.path.exists(p):
                for dirpath, _, filenames in os.walk(p):
                    for f in filenames:
                        fp = os.path.join(dirpath, f)
                        if not os.path.islink(fp):
                            os.chmod(fp, 0o644)
                shutil.rmtree(p)

    def test_keeping_existing_entries_leaves_links_and_outside_alone(self):
        self.plant()
        before = snapshot(self.tmp)
        run = self.lsz("x", "T.LSZ", "-d", "dest", "-n")
        self.assertRun(run, 0, "0 extracted", "5 kept")
        self.assertEqual(snapshot(self.tmp), before)

    def test_a_directory_of_a_members_name_is_reported_and_the_others_go_on(self):
        os.makedirs(self.path("dest/SUB"))
        self.write("dest/SUB/inner.txt", b"inner\n")
        self.write("D.LSZ", archive(member(b"SUB", b"x"), member(b"OK.TXT", b"ok\n")))
        run = self.lsz("x", "D.LSZ", "-d", "dest")
        self.assertRun(run, 3, "D.LSZ: SUB: a directory of that name is in the way")
        self.assertEqual(self.read("dest/OK.TXT"), b"ok\n")
        self.assertEqual(self.read("dest/SUB/inner.txt"), b"inner\n")

    def test_destination_is_created_and_no_temporary_file_is_left(self):
        self.write("G.LSZ", archive(member(b"A.TXT", b"a"), member(b"B.TXT", b"bad", crc=1)))
        run = self.lsz("x", "G.LSZ", "-d", "new/deeper/dest")
        self.assertRun(run, 1, "B.TXT: CRC-32 mismatch")
        self.assertEqual(os.listdir(self.path("new/deeper/dest")), ["A.TXT"])


class Damage(LszCase):
    def good(self):
        text = self.text_files()
        run = self.lsz("c", "-q", "GOOD.LSZ", "src/README.TXT", "src/DATA.BIN")
        self.assertRun(run, 0)
        blob = bytearray(self.read("GOOD.LSZ"))
        (pos1, h1), (pos2, h2) = members_of(bytes(blob))
        self.assertEqual((h1["method"], h2["method"]), (EXPLODED, STORED))
        return text, blob, pos1, pos2

    def test_flipped_bytes_fail_the_member_and_name_it(self):
        text, blob, pos1, pos2 = self.good()
        cases = [
            # (where to flip, the member that fails, cause)
            (pos1 + 51 + 40, "README.TXT", "README.TXT: "),
            (pos1 + 27, "README.TXT", "README.TXT: CRC-32 mismatch"),  # the stored CRC itself
            (pos2 + 51 + 100, "DATA.BIN", "DATA.BIN: CRC-32 mismatch"),
        ]
        for where, failing, cause in cases:
            with self.subTest(where=where):
                bad = bytearray(blob)
                bad[where] ^= 0x10
                self.write("BAD.LSZ", bytes(bad))
                self.assertRun(self.lsz("t", "BAD.LSZ"), 1, "BAD.LSZ: " + cause)
                shutil.rmtree(self.path("out"), ignore_errors=True)
                run = self.lsz("x", "BAD.LSZ", "-d", "out")
                self.assertRun(run, 1, cause, "not extracted")
                other = {"README.TXT", "DATA.BIN"} - {failing}
                self.assertEqual(set(os.listdir(self.path("out"))), other)
                run = self.lsz("x", "BAD.LSZ", "-d", "kept", "--keep-broken")
                self.assertRun(run, 1, cause, "kept as it came out")
                self.assertEqual(set(os.listdir(self.path("kept"))), {"README.TXT", "DATA.BIN"})

    def test_stored_member_without_crc_is_not_checked(self):
        self.write("Z.LSZ", archive(member(b"NOCRC.TXT", b"anything", crc=0)))
        self.assertRun(self.lsz("t", "Z.LSZ"), 0, "1 member tested, 0 failed")

    def test_truncation_and_junk(self):
        text, blob, pos1, pos2 = self.good()
        blob = bytes(blob)
        cases = [
            # (archive bytes, exit code, piece of the message)
            (blob[:pos2 + 20], 5, "header cut short after the last member (20 bytes)"),
            (blob[:pos2 + 51 + 10], 1, "CUT.LSZ: DATA.BIN: data cut short"),
            (blob[:pos1 + 51 + 100], 1, "CUT.LSZ: README.TXT: data cut short"),
            (blob + b"junk", 5, "header cut short after the last member (4 bytes)"),
            (blob + b"J" * 60, 5, "junk after the last member"),
            (blob[:3], 4, "not an archive"),
            (SIGNATURE, 0, "0 members tested"),
        ]
        for data, code, piece in cases:
            with self.subTest(size=len(data), code=code):
                self.write("CUT.LSZ", data)
                self.assertRun(self.lsz("t", "CUT.LSZ"), code, piece)
                self.assertEqual(self.lsz("l", "CUT.LSZ").code, code)
                shutil.rmtree(self.path("out"), ignore_errors=True)
                self.assertEqual(self.lsz("x", "CUT.LSZ", "-d", "out").code, code)
                if os.path.isdir(self.path("out")):
                    self.assertEqual([n for n in os.listdir(self.path("out")) if n.startswith(".")],
                                     [])

    def test_unknown_method_stops_every_command_alike(self):
        self.write("M.LSZ", archive(member(b"A.TXT", b"a"), member(b"B.TXT", b"b", method=0x0201),
                                    member(b"C.TXT", b"c")))
        for args in (["t", "M.LSZ"], ["l", "M.LSZ"], ["x", "M.LSZ", "-d", "out"]):
            with self.subTest(args=args):
                self.assertRun(self.lsz(*args), 5, "B.TXT: unknown method")
        self.assertEqual(os.listdir(self.path("out")), ["A.TXT"])


class Overwrite(LszCase):
    def setUp(self):
        super().setUp()
        self.write("O.LSZ", archive(member(b"ONE.TXT", b"new one\n"),
                                    member(b"TWO.TXT", b"new two\n")))
        self.write("out/ONE.TXT", b"old one\n")
        self.write("out/TWO.TXT", b"old two\n")

    def contents(self):
        return self.read("out/ONE.TXT"), self.read("out/TWO.TXT")

    def test_choices_without_a_terminal(self):
        cases = [([], (b"new one\n", b"new two\n")), (["-o"], (b"new one\n", b"new two\n")),
                 (["-n"], (b"old one\n", b"old two\n"))]
        for options, expected in cases:
            with self.subTest(options=options):
                self.write("out/ONE.TXT", b"old one\n")
                self.write("out/TWO.TXT", b"old two\n")
                self.assertRun(self.lsz("x", "O.LSZ", "-d", "out", *options), 0)
                self.assertEqual(self.contents(), expected)
        self.assertRun(self.lsz("x", "O.LSZ", "-n", "-o"), 2)

    def run_on_terminal(self, answers):
        master, slave = pty.openpty()
        try:
            os.write(master, answers)
            proc = subprocess.run(LSZ + ["x", "O.LSZ", "-d", "out"], cwd=self.tmp, stdin=slave,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        finally:
            os.close(slave)
            os.close(master)
        return Run(proc.returncode, proc.stdout, proc.stderr)

    @posix_only
    def test_prompt_on_a_terminal(self):
        cases = [(b"n\ny\n", (b"old one\n", b"new two\n"), 2),
                 (b"A\n", (b"new one\n", b"new two\n"), 1),
                 (b"N\n", (b"old one\n", b"old two\n"), 1),
                 (b"what\ny\nn\n", (b"new one\n", b"old two\n"), 3)]
        for answers, expected, prompts in cases:
            with self.subTest(answers=answers):
                self.write("out/ONE.TXT", b"old one\n")
                self.write("out/TWO.TXT", b"old two\n")
                run = self.run_on_terminal(answers)
                self.assertEqual(run.code, 0, run.text)
                self.assertEqual(self.contents(), expected)
                self.assertEqual(run.err.count(b"[y]es, [n]o, [A]ll, [N]one"), prompts)

    def test_a_read_only_file_is_replaced(self):
        os.chmod(self.path("out/ONE.TXT"), 0o444)
        self.assertRun(self.lsz("x", "-o", "O.LSZ", "-d", "out"), 0)
        self.assertEqual(self.contents(), (b"new one\n", b"new two\n"))

    def test_member_named_twice_later_wins_with_a_warning(self):
        self.write("TWICE.LSZ", archive(member(b"SAME.TXT", b"first\n"),
                                        member(b"SAME.TXT", b"second\n")))
        run = self.lsz("x", "TWICE.LSZ", "-d", "out", "-n")
        self.assertRun(run, 0, "warning: TWICE.LSZ: SAME.TXT: named twice")
        self.assertEqual(self.read("out/SAME.TXT"), b"second\n")


class Selection(LszCase):
    def setUp(self):
        super().setUp()
        self.data = {b"README.TXT": b"read me\n", b"SETUP.INF": b"[setup]\n",
                     b"DATA1.BIN": b"\x00\x01", b"DATA2.BIN": b"\x02\x03"}
        self.write("S.LSZ", archive(*[member(n, d) for n, d in self.data.items()]))

    def test_members_by_name_and_wildcard_without_regard_to_case(self):
        cases = [(["readme.txt"], {"README.TXT"}), (["*.bin"], {"DATA1.BIN", "DATA2.BIN"}),
                 (["data?.BIN", "SETUP.*"], {"DATA1.BIN", "DATA2.BIN", "SETUP.INF"})]
        for i, (patterns, expected) in enumerate(cases):
            with self.subTest(patterns=patterns):
                run = self.lsz("x", "S.LSZ", *patterns, "-d", "o%d" % i)
                self.assertRun(run, 0)
                self.assertEqual(set(os.listdir(self.path("o%d" % i))), expected)

    def test_a_pattern_that_matches_nothing_is_reported_and_fails(self):
        # (patterns, files extracted, patterns reported)
        cases = [(["nothing"], set(), ["nothing"]),
                 (["readme.txt", "*.exe"], {"README.TXT"}, ["*.exe"]),
                 (["*.bin", "x?", "SETUP.INF"], {"DATA1.BIN", "DATA2.BIN", "SETUP.INF"}, ["x?"])]
        for i, (patterns, expected, unmatched) in enumerate(cases):
            with self.subTest(patterns=patterns):
                run = self.lsz("x", "S.LSZ", *patterns, "-d", "o%d" % i)
                self.assertRun(run, 1)
                self.assertEqual(set(os.listdir(self.path("o%d" % i))), expected)
                said = [l for l in run.err.decode().splitlines() if "no member matches" in l]
                self.assertEqual(said, ["lsz: S.LSZ: no member matches '%s'" % p
                                        for p in unmatched])

    def test_an_archive_given_as_a_member_is_warned_about(self):
        self.write("T.LSZ", archive(member(b"OTHER.TXT", b"other\n")))
        self.write("README.TXT", b"a plain file, no archive\n")
        run = self.lsz("x", "S.LSZ", "T.LSZ", "-d", "out")
        self.assertRun(run, 1, "warning: S.LSZ: T.LSZ: is itself an archive file; "
                               "did you mean several archives? use -A",
                       "no member matches 'T.LSZ'")
        run = self.lsz("x", "S.LSZ", "README.TXT", "-d", "out2")
        self.assertRun(run, 0)
        self.assertNotIn("use -A", run.text)

    def test_several_archives_in_one_call_with_A(self):
        self.write("T.LSZ", archive(member(b"OTHER.TXT", b"other\n"),
                                    member(b"README.TXT", b"read me too\n")))
        # Members of the same name follow the overwrite rules, archive after archive.
        cases = [([], b"read me too\n"), (["-n"], b"read me\n"), (["-o"], b"read me too\n")]
        for i, (options, readme) in enumerate(cases):
            with self.subTest(options=options):
                out = "all%d" % i
                run = self.lsz("x", "-A", "S.LSZ", "T.LSZ", "-d", out, *options)
                self.assertRun(run, 0, "S.LSZ: 4 extracted, 0 failed, 0 kept",
                               "T.LSZ: %d extracted, 0 failed, %d kept" % (
                                   (1, 1) if options == ["-n"] else (2, 0)))
                self.assertEqual(set(os.listdir(self.path(out))),
                                 {n.decode() for n in self.data} | {"OTHER.TXT"})
                self.assertEqual(self.read(os.path.join(out, "README.TXT")), readme)
        self.assertRun(self.lsz("x", "--archives", "S.LSZ", "MISSING.LSZ", "-d", "m"), 3,
                       "MISSING.LSZ: cannot open")
        self.assertEqual(len(os.listdir(self.path("m"))), 4)

    def test_pipe_writes_only_the_selected_bytes(self):
        run = self.lsz("x", "-p", "S.LSZ", "*.bin", "readme.txt")
        self.assertRun(run, 0)
        self.assertEqual(run.out, b"read me\n\x00\x01\x02\x03")
        self.assertEqual(sorted(os.listdir(self.tmp)), ["S.LSZ"])

    @posix_only
    def test_pipe_into_a_full_device_says_so(self):
        self.write("BIG.LSZ", archive(member(b"BIG.BIN", os.urandom(100000))))
        with open("/dev/full", "wb") as full:
            proc = subprocess.run(LSZ + ["x", "-p", "BIG.LSZ"], cwd=self.tmp, stdout=full,
                                  stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(proc.returncode, 3)
        self.assertIn(b"BIG.LSZ: BIG.BIN: cannot write to standard output: No space left",
                      proc.stderr)

    def test_lowercase_names(self):
        self.assertRun(self.lsz("x", "S.LSZ", "-L", "-d", "low"), 0)
        self.assertEqual(set(os.listdir(self.path("low"))),
                         {"readme.txt", "setup.inf", "data1.bin", "data2.bin"})


class Times(LszCase):
    MTIME = 1_000_000_001  # 2001-09-09, an odd second, in summer time in New York

    def test_round_trip_keeps_modification_time_under_any_zone(self):
        for tz in ("America/New_York", "Asia/Tokyo", "UTC"):
            for mode in ("local", "utc"):
                with self.subTest(tz=tz, mode=mode):
                    self.write("in/FILE.TXT", b"timed\n", mtime=self.MTIME)
                    env = {"TZ": tz}
                    self.assertRun(self.lsz("c", "-q", "--time", mode, "T.LSZ", "in/FILE.TXT",
                                            env=env), 0)
                    shutil.rmtree(self.path("out"), ignore_errors=True)
                    self.assertRun(self.lsz("x", "-q", "--time", mode, "T.LSZ", "-d", "out",
                                            env=env), 0)
                    got = os.stat(self.path("out/FILE.TXT")).st_mtime
                    self.assertLessEqual(abs(got - self.MTIME), 2)

    def test_stored_clock_reading_is_local_time_by_default(self):
        self.write("in/FILE.TXT", b"timed\n", mtime=self.MTIME)  # 01:46:41 UTC
        cases = [({"TZ": "Asia/Tokyo"}, [], "10:46:40"), ({"TZ": "America/New_York"}, [], "21:46:40"),
                 ({"TZ": "Asia/Tokyo"}, ["--time", "utc"], "01:46:40")]
        for env, options, clock in cases:
            with self.subTest(env=env, options=options):
                self.assertRun(self.lsz("c", "-q", *options, "T.LSZ", "in/FILE.TXT", env=env), 0)
                doc = json.loads(self.lsz("l", "--json", "T.LSZ").out)
                self.assertEqual(doc["archives"][0]["members"][0]["time"], clock)

    def test_time_none_leaves_the_time_of_extraction(self):
        self.write("N.LSZ", archive(member(b"OLD.TXT", b"old\n")))  # dated 1995
        start = time.time()
        self.assertRun(self.lsz("x", "--time", "none", "N.LSZ", "-d", "out"), 0)
        self.assertGreaterEqual(os.stat(self.path("out/OLD.TXT")).st_mtime, start - 2)

    def test_impossible_clock_readings_keep_the_data_and_the_time_of_extraction(self):
        """A reading that names no moment must not be carried into a neighbouring one (month
        13 as next January) nor stop the member: its bytes come out, dated when written."""
        day, noon = DOS_1995_NOON
        readings = {
            b"MONTH0.TXT": (day & ~(0x0F << 5), noon),
            b"MONTH13.TXT": (day & ~(0x0F << 5) | 13 << 5, noon),
            b"DAY0.TXT": (day & ~0x1F, noon),
            # The day field stops at 31, so a day past the month's end is the 31st of a short
            # month.
            b"APR31.TXT": ((day & ~(0x0F << 5) & ~0x1F) | 4 << 5 | 31, noon),
            b"FEB31.TXT": ((day & ~(0x0F << 5) & ~0x1F) | 2 << 5 | 31, noon),
            b"HOUR24.TXT": (day, 24 << 11),
            b"MINUTE60.TXT": (day, 23 << 11 | 60 << 5),
            b"SECOND60.TXT": (day, 30),
        }
        self.write("D.LSZ", archive(*(member(name, name.lower(), when=when)
                                      for name, when in readings.items())))
        start = time.time()
        for mode in ("local", "utc"):
            with self.subTest(mode=mode):
                shutil.rmtree(self.path("out"), ignore_errors=True)
                self.assertRun(self.lsz("x", "-q", "--time", mode, "D.LSZ", "-d", "out"), 0)
                for name in readings:
                    self.assertEqual(self.read("out/" + name.decode()), name.lower())
                    self.assertGreaterEqual(os.stat(self.path("out", name.decode())).st_mtime,
                                            start - 2, name)
        self.assertRun(self.lsz("t", "D.LSZ"), 0)
        doc = json.loads(self.lsz("l", "--json", "D.LSZ").out)
        self.assertEqual(len(doc["archives"][0]["members"]), len(readings))


class Create(LszCase):
    def test_failed_create_leaves_the_old_archive_byte_for_byte(self):
        self.text_files()
        self.assertRun(self.lsz("c", "-q", "OLD.LSZ", "src/DATA.BIN"), 0)
        old = self.read("OLD.LSZ")
        cases = [(["src/README.TXT", "missing"], 3), (["src/README.TXT", "src/README.TXT"], 2),
                 (["src"], 3)]
        for files, code in cases:
            with self.subTest(files=files):
                self.assertRun(self.lsz("c", "OLD.LSZ", *files), code, "stays as it was")
                self.assertEqual(self.read("OLD.LSZ"), old)
                self.assertEqual(sorted(os.listdir(self.tmp)), ["OLD.LSZ", "src"])

    def test_implode_is_kept_even_when_it_does_not_pay(self):
        noise = os.urandom(4000)
        self.write("src/NOISE.BIN", noise)
        for options, method in (([], "stored"), (["--implode"], "exploded")):
            with self.subTest(options=options):
                self.assertRun(self.lsz("c", "-q", *options, "R.LSZ", "src/NOISE.BIN"), 0)
                doc = json.loads(self.lsz("l", "--json", "R.LSZ").out)
                self.assertEqual(doc["archives"][0]["members"][0]["method"], method)
                self.assertRun(self.lsz("x", "-q", "-o", "R.LSZ", "-d", "out"), 0)
                self.assertEqual(self.read("out/NOISE.BIN"), noise)

    def test_levels_dictionaries_and_literal_modes_round_trip(self):
        text = self.text_files()
        cases = [(["-0"], "stored", None, None), (["--store"], "stored", None, None),
                 (["-1", "--dict", "4"], "exploded", 1024, None),
                 (["--level=9", "--dict=2048", "--binary"], "exploded", 2048, "binary"),
                 (["-5", "--dict", "4096", "--ascii"], "exploded", 4096, "ascii"),
                 (["--implode", "-3", "--dict=5", "--binary"], "exploded", 2048, "binary")]
        for options, method, window, literals in cases:
            with self.subTest(options=options):
                self.assertRun(self.lsz("c", "-q", *options, "L.LSZ", "src/README.TXT"), 0)
                doc = json.loads(self.lsz("l", "--json", "L.LSZ").out)
                m = doc["archives"][0]["members"][0]
                self.assertEqual(m["method"], method)
                if window:
                    self.assertEqual(m["dictionary"], window)
                if literals:
                    self.assertEqual(m["literals"], literals)
                shutil.rmtree(self.path("out"), ignore_errors=True)
                self.assertRun(self.lsz("x", "-q", "L.LSZ", "-d", "out"), 0)
                self.assertEqual(self.read("out/README.TXT"), text)


class Listing(LszCase):
    def test_json_document_parses_back_with_the_archive_facts(self):
        text = self.text_files()
        self.assertRun(self.lsz("c", "-q", "J.LSZ", "src/README.TXT", "src/DATA.BIN"), 0)
        blob = self.read("J.LSZ")
        run = self.lsz("l", "--json", "J.LSZ", "J.LSZ")
        self.assertRun(run, 0)
        doc = json.loads(run.out)
        self.assertEqual(doc["format"], 1)
        self.assertEqual(len(doc["archives"]), 2)
        arc = doc["archives"][0]
        headers = members_of(blob)
        self.assertEqual([m["name"] for m in arc["members"]], ["README.TXT", "DATA.BIN"])
        for m, (pos, h) in zip(arc["members"], headers):
            self.assertEqual(m["storedSize"], h["size"])
            self.assertEqual(int(m["crc32"], 16), zlib.crc32(blob[pos + 51:pos + 51 + h["size"]]))
            self.assertEqual(m["status"], "ok")
        self.assertEqual(arc["members"][0]["size"], len(text))
        self.assertEqual(arc["members"][1]["size"], 3000)
        self.assertEqual(arc["totals"]["members"], 2)
        self.assertEqual(arc["totals"]["size"], len(text) + 3000)

    def test_table_bare_names_and_archive_name_rules(self):
        self.write("v1.0/setup", archive(member(b"A.TXT", b"abc"), member(b"B.TXT", b"")))
        self.write("DISK1.LSZ", archive(member(b"C.TXT", b"c")))
        cases = [(["l", "v1.0/setup"], "2 members"), (["l", "DISK1"], "C.TXT"),
                 (["l", "-s", "v1.0/setup"], "A.TXT\nB.TXT\n")]
        for args, piece in cases:
            with self.subTest(args=args):
                self.assertRun(self.lsz(*args), 0, piece)
        table = self.lsz("l", "v1.0/setup").out.decode()
        self.assertRegex(table, r"\n\s+3\s+3 stored\s+0% 1995-01-01 12:00:00 352441C2  A.TXT\n")
        self.assertEqual(self.lsz("l", "-s", "v1.0/setup").out, b"A.TXT\nB.TXT\n")


class CommandLine(LszCase):
    def test_help_version_and_usage_errors(self):
        cases = [(["--help"], 0, ["list, l", "test, t", "extract, x", "create, c",
                                  "5  the archive is damaged"]),
                 (["x", "--help"], 0, ["-d,--dir", "--keep-broken", "-p,--pipe", "--time"]),
                 (["--version"], 0, ["lsz "]),
                 (["x"], 2, ["ARCHIVE"]), (["bogus"], 2, ["unknown command 'bogus'"]),
                 (["x", "A.LSZ", "--time", "mars"], 2, ["--time"]),
                 (["c", "--dict", "3", "A.LSZ", "f"], 2, ["--dict"]),
                 (["l", "--codepage", "99999", "A.LSZ"], 2, ["no such code page"]),
                 (["l", "-s", "--json", "A.LSZ"], 2, ["--json"]),
                 (["c", "--store", "--implode", "A.LSZ", "f"], 2, ["--implode"])]
        for args, code, pieces in cases:
            with self.subTest(args=args):
                self.assertRun(self.lsz(*args), code, *pieces)

    def test_conventions_of_other_tools(self):
        cases = [(["-v"], 0, ["lsz 1."]), (["--version"], 0, ["lsz 1."]),
                 (["x", "A.LSZ", "--frob"], 2, ["lsz: unknown option '--frob'"]),
                 (["l", "--frob=1", "A.LSZ"], 2, ["lsz: unknown option '--frob=1'"]),
                 (["l", "-A", "A.LSZ"], 2, ["lsz: unknown option '-A'"])]
        for args, code, pieces in cases:
            with self.subTest(args=args):
                run = self.lsz(*args)
                self.assertRun(run, code, *pieces)
                self.assertNotIn("subcommand", run.text)
                self.assertNotIn("not expected", run.text)

    def test_a_missing_input_is_told_alike_with_the_same_code(self):
        cases = [["stage", "missing", "-d", "out"], ["stage", "--test", "missing"],
                 ["media", "missing", "-o", "out"], ["l", "missing.LSZ"], ["t", "missing.LSZ"],
                 ["x", "missing.LSZ"]]
        for args in cases:
            with self.subTest(args=args):
                run = self.lsz(*args)
                self.assertEqual(run.code, 3, run.text)
                self.assertRegex(run.text, r"^lsz: missing(\.LSZ)?: ")
                self.assertFalse(os.path.exists(self.path("out")))

    def test_help_shows_examples_and_no_type_noise(self):
        for args in (["--help"], ["x", "--help"], ["c", "--help"], ["stage", "--help"],
                     ["media", "--help"], ["--help-all"]):
            with self.subTest(args=args):
                run = self.lsz(*args)
                self.assertRun(run, 0, "Examples:", "lsz x -A",
                               "l, t and x also take LZ packed files")
                for noise in ("TEXT", "INT", " in [", "Excludes", "REQUIRED", "UINT"):
                    self.assertNotIn(noise, run.text)
        self.assertRun(self.lsz("x", "--help"), 0, "-d,--dir DIR", "-j,--jobs N",
                       "--codepage CP")

    @posix_only  # NAME.LSZ and NAME.lsz are one file on Windows
    def test_archive_names_with_either_extension(self):
        self.write("upper.LSZ", archive(member(b"U.TXT", b"u")))
        self.write("lower.lsz", archive(member(b"L.TXT", b"l")))
        self.write("both.LSZ", archive(member(b"UPPER.TXT", b"u")))
        self.write("both.lsz", archive(member(b"LOWER.TXT", b"l")))
        self.write("v1.0.lsz", archive(member(b"V.TXT", b"v")))
        cases = [("upper", "U.TXT\n"), ("lower", "L.TXT\n"), ("both", "UPPER.TXT\n"),
                 ("v1.0", "V.TXT\n"), ("lower.lsz", "L.TXT\n")]
        for given, listed in cases:
            with self.subTest(given=given):
                run = self.lsz("l", "-s", given)
                self.assertRun(run, 0)
                self.assertEqual(run.out.decode(), listed)
        self.assertRun(self.lsz("l", "none"), 3, "none.LSZ: cannot open")


class ParallelJobs(LszCase):
    def mixed_archive(self):
        """Many members of every kind: exploded and stored, damaged, refused, named twice,
        kept by -n, blocked by a directory, and an unknown method at the end."""
        files = []
        for i in range(24):
            body = (b"text %d\n" % i) * (50 + 37 * i) if i % 2 else os.urandom(500 + 97 * i)
            files.append(self.write("src/M%02d.DAT" % i, body))
        self.assertRun(self.lsz("c", "-q", "BASE.LSZ", *files), 0)
        blob = bytearray(self.read("BASE.LSZ"))
        headers = members_of(bytes(blob))
        blob[headers[5][0] + 51 + 10] ^= 0x08  # damage an exploded and a stored member
        blob[headers[12][0] + 51 + 7] ^= 0x80
        extra = [member(b"bad\x1bname", b"x"), member(b"M03.DAT", b"again\n"),
                 member(b"KEEP.TXT", b"from archive\n"), member(b"INWAY", b"y"),
                 member(b"LAST.TXT", b"last\n"), member(b"ODD", b"z", method=9)]
        self.write("MIX.LSZ", bytes(blob) + b"".join(extra))

    def test_jobs_give_the_same_files_and_messages_in_the_same_order(self):
        self.mixed_archive()
        runs = {}
        for jobs in ("1", "2", "3"):
            out = "out" + jobs
            self.write(out + "/KEEP.TXT", b"mine\n", mtime=1_000_000_000)
            os.makedirs(self.path(out, "INWAY"))
            x = self.lsz("x", "-n", "-j", jobs, "MIX.LSZ", "-d", out)
            t = self.lsz("t", "-j", jobs, "MIX.LSZ")
            tree = {os.path.relpath(p, self.path(out)): v[:3] + ((os.lstat(p).st_mtime,)
                                                             if v[0] == "file" else ())
                    for p, v in snapshot(self.path(out)).items()}
            runs[jobs] = (x.code, x.out, x.err.replace(out.encode(), b"OUT"), t.code, t.out,
                          t.err, tree)
        self.assertEqual(runs["1"][0], 5)
        self.assertIn(b"M05.DAT: CRC-32 mismatch", runs["1"][2])
        self.assertIn(b"INWAY: a directory of that name is in the way", runs["1"][2])
        self.assertEqual(runs["1"][6]["KEEP.TXT"][2], b"mine\n")
        self.assertEqual(runs["1"][6]["M03.DAT"][2], b"again\n")
        self.assertEqual(runs["2"], runs["1"])
        self.assertEqual(runs["3"], runs["1"])
        self.assertEqual([n for n in os.listdir(self.path("out2")) if n.startswith(".")], [])


class ParallelCreate(LszCase):
    """lsz create and media on several threads: members at once, and large ones in chunks of
    1 MiB encoded at once; the archive is the same bytes whatever -j says."""

    CHUNK = 1 << 20

    def files(self):
        text = b"".join(b"%d: the setup program copies files to your hard disk\n" % (i % 997)
                        for i in range(90000))
        names = []
        for i in range(30):
            body = text[i * 1000:i * 1000 + 300 + 211 * i] if i % 3 else os.urandom(200 + 50 * i)
            names.append(self.write("src/S%02d.DAT" % i, body))
        big = {"EMPTY.DAT": b"", "ONECHUNK.TXT": text[:self.CHUNK],
               "CHUNKPLUS.TXT": text[:self.CHUNK + 1], "THREE.TXT": text[:3 * self.CHUNK - 5],
               # Packed whole up to four chunks; one byte more and it streams.
               "FOUR.TXT": text[:4 * self.CHUNK], "OVERFOUR.TXT": text[:4 * self.CHUNK + 1],
               "NOISE.BIN": os.urandom(self.CHUNK + 4096)}
        for name, body in big.items():
            names.append(self.write("src/" + name, body))
        return names

    def test_every_job_count_gives_the_same_archive(self):
        names = self.files()
        archives = {}
        for jobs in (["-j", "1"], ["-j", "2"], ["--jobs=3"], []):
            self.assertRun(self.lsz("c", "-q", *jobs, "J.LSZ", *names), 0)
            archives[" ".join(jobs)] = self.read("J.LSZ")
        self.assertEqual(len(set(archives.values())), 1, list(archives))
        self.assertRun(self.lsz("t", "J.LSZ"), 0)
        self.assertRun(self.lsz("x", "-q", "J.LSZ", "-d", "out"), 0)
        for path in names:
            name = os.path.basename(path)
            self.assertEqual(self.read("out/" + name), self.read("src/" + name), name)
        methods = {m["name"]: m["method"]
                   for m in json.loads(self.lsz("l", "--json", "J.LSZ").out)["archives"][0]["members"]}
        self.assertEqual(methods["NOISE.BIN"], "stored")
        self.assertEqual(methods["THREE.TXT"], "exploded")
        self.assertEqual(methods["EMPTY.DAT"], "stored")

    def test_media_is_the_same_for_every_job_count(self):
        for name, data in Media.DELIVERABLES.items():
            self.write("dlv/" + name, data)
        self.write("product/RUNINST.EXE", b"MZ second stage " * 64)
        for i, path in enumerate(self.files()):
            if os.path.getsize(path) > 0:
                os.rename(path, self.path("product", "F%02d.DAT" % i))
        media = {}
        for jobs in ("1", "2"):
            self.assertRun(self.lsz("media", "product", "-o", "m" + jobs, "--deliverables",
                                    "dlv", "-j", jobs, env={"SOURCE_DATE_EPOCH": "900000000"}),
                           0)
            media[jobs] = self.read("m%s/SETUP.LSZ" % jobs)
        self.assertEqual(media["1"], media["2"])
        self.assertRun(self.lsz("t", "m2/SETUP.LSZ"), 0)

    @posix_only
    def test_a_file_that_changes_while_packed_leaves_the_old_archive(self):
        self.text_files()
        self.assertRun(self.lsz("c", "-q", "OLD.LSZ", "src/README.TXT"), 0)
        old = self.read("OLD.LSZ")
        # The kernel's files state one size and read another: as files that grow (/proc
        # states 0 bytes) or shrink (/sys states 4,096) while they are packed.
        changing = [p for p in ("/proc/self/status", "/sys/devices/system/cpu/online")
                    if os.path.exists(p)]
        for path in changing:
            for jobs in ("1", "2"):
                with self.subTest(path=path, jobs=jobs):
                    self.assertRun(self.lsz("c", "-j", jobs, "OLD.LSZ", "src/README.TXT", path),
                                   3, "changed while it was being packed", "stays as it was")
                    self.assertEqual(self.read("OLD.LSZ"), old)
        # A file that another program goes on writing to while lsz packs it: over four chunks,
        # so that it is streamed and read all the while it is packed.
        grow = self.write("src/GROWING.TXT", b"".join(b"line %d\n" % i for i in range(700000)))
        with open(grow, "ab") as f:
            proc = subprocess.Popen(LSZ + ["c", "-9", "-j", "2", "OLD.LSZ", grow], cwd=self.tmp,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            while proc.poll() is None:
                f.write(b"more\n" * 100)
                f.flush()
                time.sleep(0.001)
            out = proc.communicate()[0].decode()
        self.assertEqual(proc.returncode, 3, out)
        self.assertIn("changed while it was being packed", out)
        self.assertEqual(self.read("OLD.LSZ"), old)
        self.assertEqual(sorted(os.listdir(self.tmp)), ["OLD.LSZ", "src"])


@posix_only
class LargeWrites(LszCase):
    """Extraction gathers the decoder's pieces into large writes: a write that fails, in the
    middle of a member or only with its last bytes, is still reported for that member."""

    def lsz_with_file_limit(self, limit, *args):
        import resource
        import signal

        def limited():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a write past it fails with EFBIG
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        proc = subprocess.run(LSZ + list(args), cwd=self.tmp, preexec_fn=limited,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        return Run(proc.returncode, proc.stdout, proc.stderr)

    def test_a_failed_write_fails_its_member_only(self):
        text = b"".join(b"%d: a line of the product's notes\n" % (i % 89) for i in range(4500))
        members = {"SMALL.TXT": text[:150000],  # one write, when the member ends
                   "BIG.BIN": os.urandom(1000000),  # a write of 256 KB fails midway
                   "FITS.TXT": text[:50000]}
        paths = [self.write("src/" + n, d) for n, d in members.items()]
        self.assertRun(self.lsz("c", "-q", "W.LSZ", *paths), 0)
        for jobs in ("1", "2"):
            with self.subTest(jobs=jobs):
                out = "out" + jobs
                run = self.lsz_with_file_limit(120000, "x", "-j", jobs, "W.LSZ", "-d", out)
                self.assertRun(run, 3, "SMALL.TXT: ", "BIG.BIN: ", "File too large",
                               "1 extracted, 2 failed")
                self.assertEqual(os.listdir(self.path(out)), ["FITS.TXT"])
                self.assertEqual(self.read(out + "/FITS.TXT"), members["FITS.TXT"])


class LzFiles(LszCase):
    """Files in the platform's LZ format: packed by lsz (every size, including those under
    16 bytes that Debian's mscompress mis-packs), then tested, listed and extracted by lsz and
    expanded by msexpand as an outside peer."""

    SAMPLES = [b"", b"x", b"MFC30.DLL here!", b"0123456789ABCDEF", b"a" * 17,
               b"".join(b"[Files] entry %d\r\n" % (i % 29) for i in range(300))]

    def test_pack_test_list_and_extract_every_size(self):
        for i, data in enumerate(self.SAMPLES):
            with self.subTest(size=len(data)):
                self.write("in/F%d.TXT" % i, data)
                packed = "F%d.TX_" % i
                self.assertRun(self.lsz("c", "-q", "--lz", packed, "in/F%d.TXT" % i), 0)
                self.assertRun(self.lsz("t", packed), 0, "OK    F%d.TXT" % i)
                self.assertEqual(self.lsz("l", "-s", packed).text, "F%d.TXT\n" % i)
                self.assertRun(self.lsz("x", packed, "-d", "out"), 0)
                self.assertEqual(self.read("out/F%d.TXT" % i), data)
                with open(self.path(packed), "rb") as source:
                    peer = subprocess.run(["msexpand"], stdin=source, stdout=subprocess.PIPE,
                                          check=True)
                self.assertEqual(peer.stdout, data)

    def alike_sources(self):
        """The same file as the one member of an archive and as an LZ packed file."""
        self.write("in/NOTE.TXT", b"new note\n")
        self.assertRun(self.lsz("c", "-q", "ONE.LSZ", "in/NOTE.TXT"), 0)
        self.assertRun(self.lsz("c", "-q", "--lz", "NOTE.TX_", "in/NOTE.TXT"), 0)
        return ["ONE.LSZ", "NOTE.TX_"]

    def test_extract_goes_the_same_way_for_an_archive_and_an_lz_file(self):
        # (options, exit code, file made and its content, pieces of the output)
        cases = [
            ([], 0, ("NOTE.TXT", b"new note\n"),
             ["  extracted: NOTE.TXT", ": 1 extracted, 0 failed, 0 kept as they were"]),
            (["-o"], 0, ("NOTE.TXT", b"new note\n"), ["  extracted: NOTE.TXT"]),
            (["-n"], 0, ("NOTE.TXT", b"old note\n"),
             ["  kept: NOTE.TXT", ": 0 extracted, 0 failed, 1 kept as they were"]),
            (["-L"], 0, ("note.txt", b"new note\n"), ["  extracted: note.txt"]),
            (["note.*"], 0, ("NOTE.TXT", b"new note\n"), ["1 extracted"]),
            (["nothing"], 1, ("NOTE.TXT", b"old note\n"),
             [": no member matches 'nothing'", "0 extracted, 0 failed, 0 kept"]),
        ]
        for source in self.alike_sources():
            for options, code, (made, content), pieces in cases:
                with self.subTest(source=source, options=options):
                    shutil.rmtree(self.path("out"), ignore_errors=True)
                    self.write("out/NOTE.TXT", b"old note\n")
                    run = self.lsz("x", source, "-d", "out", *options)
                    self.assertRun(run, code, *[source + p if p.startswith(":") else p
                                                for p in pieces])
                    if WINE_ENV is not None:  # Windows names are case-blind: NOTE.TXT stays
                        made = next(n for n in os.listdir(self.path("out"))
                                    if n.lower() == made.lower())
                    self.assertEqual(self.read(os.path.join("out", made)), content)
            with self.subTest(source=source, options=["-p"]):
                self.assertEqual(self.lsz("x", "-p", source).out, b"new note\n")

    def test_list_and_test_go_the_same_way_for_an_archive_and_an_lz_file(self):
        for source in self.alike_sources():
            with self.subTest(source=source):
                self.assertRun(self.lsz("t", source), 0, "OK    NOTE.TXT",
                               source + ": 1 member tested, 0 failed")
                run = self.lsz("l", "--json", source)
                self.assertRun(run, 0)
                doc = json.loads(run.out)["archives"][0]
                self.assertEqual(doc["status"], "ok")
                self.assertEqual(doc["totals"]["members"], 1)
                self.assertEqual(doc["totals"]["size"], 9)
                only = doc["members"][0]
                self.assertEqual((only["name"], only["size"], only["status"]),
                                 ("NOTE.TXT", 9, "ok"))
        # Cut short, both fail the same way: reported with the member, exit code 1.
        for source, cut, name in (("ONE.LSZ", "CUT.LSZ", "NOTE.TXT"),
                                  ("NOTE.TX_", "CUT.TX_", "CUT.TXT")):
            self.write(cut, self.read(source)[:-3])
            with self.subTest(source=cut):
                self.assertRun(self.lsz("t", cut), 1, "lsz: %s: %s: " % (cut, name),
                               cut + ": 1 member tested, 1 failed")
                listed = json.loads(self.lsz("l", "--json", cut).out)["archives"][0]
                self.assertNotEqual(listed["members"][0]["status"], "ok")

    @posix_only
    def test_replacing_is_asked_on_a_terminal_for_an_lz_file_too(self):
        for source in self.alike_sources():
            for answer, content in ((b"n\n", b"old note\n"), (b"y\n", b"new note\n")):
                with self.subTest(source=source, answer=answer):
                    self.write("out/NOTE.TXT", b"old note\n")
                    master, slave = pty.openpty()
                    try:
                        os.write(master, answer)
                        proc = subprocess.run(LSZ + ["x", source, "-d", "out"], cwd=self.tmp,
                                              stdin=slave, stdout=subprocess.PIPE,
                                              stderr=subprocess.PIPE, timeout=60)
                    finally:
                        os.close(slave)
                        os.close(master)
                    self.assertEqual(proc.returncode, 0, proc.stderr)
                    self.assertEqual(proc.stderr.count(b"replace NOTE.TXT? [y]es"), 1)
                    self.assertEqual(self.read("out/NOTE.TXT"), content)

    def test_the_restored_last_character_takes_the_case_of_the_name(self):
        self.write("in/MFC30.DLL", b"library\n")
        self.write("in/setup.inf", b"[setup]\n")
        self.assertRun(self.lsz("c", "-q", "--lz", "MFC30.DL_", "in/MFC30.DLL"), 0)
        self.assertRun(self.lsz("c", "-q", "--lz", "SETUP.IN_", "in/setup.inf"), 0)
        # (the packed file as the medium names it, the file it becomes)
        cases = [("MFC30.DL_", "MFC30.DLL"), ("mfc30.dl_", "mfc30.dll"),
                 ("Mfc30.dl_", "Mfc30.dlL"),  # mixed case: as the header keeps it
                 ("SETUP.IN_", "SETUP.INF"), ("setup.in_", "setup.inf"),
                 ("SETUP_", "SETUPF")]
        for i, (packed, made) in enumerate(cases):
            with self.subTest(packed=packed):
                source = "MFC30.DL_" if packed.lower().startswith("mfc") else "SETUP.IN_"
                self.write("m%d/%s" % (i, packed), self.read(source))
                self.assertEqual(self.lsz("l", "-s", "m%d/%s" % (i, packed)).text, made + "\n")
                self.assertRun(self.lsz("x", "-q", "m%d/%s" % (i, packed), "-d", "o%d" % i), 0)
                self.assertEqual(os.listdir(self.path("o%d" % i)), [made])

    @posix_only
    def test_pack_messages_print_no_control_character(self):
        os.makedirs(self.path("in/esc\x1b[2J.txt"))  # a folder: cannot be packed
        cases = [(["c", "--lz", "OUT.TX_", "in/esc\x1b[2J.txt"], 3),
                 (["c", "--lz", "no/such/dir/\x1b[2J.TX_", "in/missing\x07.txt"], 3)]
        for args, code in cases:
            with self.subTest(args=args):
                run = self.lsz(*args)
                self.assertEqual(run.code, code, run.text)
                self.assertNotIn(b"\x1b", run.err)
                self.assertNotIn(b"\x07", run.err)
                self.assertRegex(run.text, r"\\x(1B|07)")

    def test_a_cut_file_fails_and_leaves_nothing(self):
        self.write("in/DATA.TXT", self.SAMPLES[-1])
        self.assertRun(self.lsz("c", "-q", "--lz", "DATA.TX_", "in/DATA.TXT"), 0)
        self.write("CUT.TX_", self.read("DATA.TX_")[:-7])
        self.assertRun(self.lsz("t", "CUT.TX_"), 1, "end before the size")
        self.assertRun(self.lsz("x", "CUT.TX_", "-d", "out"), 1)
        self.assertFalse(os.path.exists(self.path("out", "CUT.TXT")))


class Media(LszCase):
    """A medium built by lsz media from a product folder, then staged and checked by lsz stage:
    the same commands in lsz and in lsz.exe, with no Wine inside either."""

    # Stand-ins for the deliverables: media only copies them, stage only expands them back.
    DELIVERABLES = {"SETUP.EXE": b"MZ setup " * 40, "UNSQUISH.DLL": b"MZ library " * 30,
                    "MFC30.DLL": b"MZ runtime\0" * 500}
    PRODUCT = {"RUNINST.EXE": b"MZ second stage " * 64,
               "README.TXT": b"".join(b"line %d of the product's notes\r\n" % (i % 23)
                                      for i in range(400)),
               "DATA.BIN": bytes(range(256)) * 9}
    MTIME = 800000000  # an even second, as the archive keeps times to two seconds

    def build_medium(self, *extra, env=None):
        for name, data in self.DELIVERABLES.items():
            self.write("dlv/" + name, data)
        for name, data in self.PRODUCT.items():
            self.write("product/" + name, data, mtime=self.MTIME)
        return self.lsz("media", "product", "-o", "medium", "--deliverables", "dlv",
                        "--title", "Demo setup", *extra, env=env)

    def test_medium_stages_back_to_the_product_and_checks(self):
        self.assertRun(self.build_medium(), 0, "second stage RUNINST.EXE")
        self.assertEqual(sorted(os.listdir(self.path("medium"))),
                         ["MFC30.DL_", "SETUP.EXE", "SETUP.LST", "SETUP.LSZ", "UNSQUISH.DLL"])
        self.assertEqual(self.read("medium/SETUP.EXE"), self.DELIVERABLES["SETUP.EXE"])
        self.assertIn(b"WndTitle = Demo setup\r\n", self.read("medium/SETUP.LST"))
        # Media were made for systems that ignore case: the list's SETUP.LSZ is found anyway.
        os.rename(self.path("medium/SETUP.LSZ"), self.path("medium/setup.lsz"))

        staged = self.lsz("stage", "medium", "-d", "stage")
        sep = "\\" if WINE_ENV is not None else "/"  # as the system joins paths
        self.assertRun(staged, 0, "Title:         Demo setup",
                       "Second-stage command: stage{0}RUNINST.EXE /S medium{0}\n".format(sep),
                       "5 files staged", "0 faults")
        expected = dict(self.PRODUCT, **{"UNSQUISH.DLL": self.DELIVERABLES["UNSQUISH.DLL"]})
        self.assertEqual(sorted(os.listdir(self.path("stage"))), sorted(list(expected) + ["SYSTEM"]))
        for name, data in expected.items():
            self.assertEqual(self.read("stage/" + name), data, name)
        for name in self.PRODUCT:
            self.assertEqual(os.path.getmtime(self.path("stage", name)), self.MTIME, name)
        self.assertEqual(os.listdir(self.path("stage", "SYSTEM")), ["mfc30.dll"])
        self.assertEqual(self.read("stage/SYSTEM/mfc30.dll"), self.DELIVERABLES["MFC30.DLL"])

        # Staging again replaces what is there, and leaves no temporary file behind.
        self.write("stage/README.TXT", b"old")
        self.assertRun(self.lsz("stage", "-q", "medium", "-d", "stage"), 0, "0 faults")
        self.assertEqual(self.read("stage/README.TXT"), self.PRODUCT["README.TXT"])
        self.assertEqual(len(os.listdir(self.path("stage"))), len(expected) + 1)

        self.assertRun(self.lsz("stage", "medium", "--test"), 0, "5 files checked", "0 faults")
        self.assertFalse(os.path.exists(self.path("STAGING")))

    def test_a_listed_system_library_goes_into_system(self):
        self.assertRun(self.build_medium(), 0)
        library = b"MZ a system library " * 50
        self.write("SYSLIB.DLL", library)
        self.assertRun(self.lsz("c", "-q", "--lz", "medium/SYSLIB.DL_", "SYSLIB.DLL"), 0)
        with open(self.path("medium", "SETUP.LST"), "ab") as f:
            f.write(b"[MFCDLL]\r\nSYSLIB.DL_ = SYSLIB.DLL\r\n")
        self.write("stage/SYSTEM/SYSLIB.DLL", b"the one installed before")
        self.assertRun(self.lsz("stage", "medium", "-d", "stage"), 0, "0 faults")
        self.assertEqual(self.read("stage/SYSTEM/SYSLIB.DLL"), library)
        self.assertEqual(sorted(os.listdir(self.path("stage", "SYSTEM"))),
                         ["SYSLIB.DLL", "mfc30.dll"])
        self.assertFalse(os.path.exists(self.path("stage", "SYSLIB.DLL")))

    def test_test_names_a_damaged_archive_and_a_missing_library(self):
        self.assertRun(self.build_medium(), 0)
        archive = bytearray(self.read("medium/SETUP.LSZ"))
        at, fields = [m for m in members_of(archive) if m[1]["name"] == b"README.TXT"][0]
        archive[at + 51 + fields["size"] // 2] ^= 0xFF
        self.write("medium/SETUP.LSZ", bytes(archive))
        os.remove(self.path("medium/UNSQUISH.DLL"))
        self.assertRun(self.lsz("stage", "medium", "--test"), 1, "SETUP.LSZ: README.TXT", "UNSQUISH.DLL: not on the medium",
                       "2 faults")
        self.assertEqual(sorted(os.listdir(self.path())), ["dlv", "medium", "product"])

    def test_same_input_same_bytes(self):
        epoch = {"SOURCE_DATE_EPOCH": "900000000"}
        self.assertRun(self.build_medium(env=epoch), 0)
        first = {n: self.read("medium/" + n) for n in os.listdir(self.path("medium"))}
        shutil.rmtree(self.path("medium"))
        for name in self.PRODUCT:
            os.utime(self.path("product", name), (self.MTIME + 86400, self.MTIME + 86400))
        self.assertRun(self.lsz("media", "product", "-o", "medium", "--deliverables", "dlv",
                                "--title", "Demo setup", env=epoch), 0)
        second = {n: self.read("medium/" + n) for n in os.listdir(self.path("medium"))}
        self.assertEqual(first, second)


class Documentation(LszCase):
    HERE = os.path.dirname(os.path.abspath(__file__))

    def test_exit_codes_agree_in_help_man_page_and_readme(self):
        import re
        help_text = self.lsz("--help").text
        from_help = dict(re.findall(r"^  (\d)  (.+)$", help_text, re.M))
        with open(os.path.join(self.HERE, "..", "lsz.1")) as f:
            from_man = {code: " ".join(text.split())
                        for code, text in re.findall(r"^\.TP 4\n\.B (\d)\n(.+?)\n(?=\.)",
                                                     f.read(), re.M | re.S)}
        with open(os.path.join(self.HERE, "..", "..", "..", "README.md")) as f:
            from_readme = dict(re.findall(r"^\| (\d) \| (.+) \|$", f.read(), re.M))
        self.assertEqual(sorted(from_help), ["0", "1", "2", "3", "4", "5"])
        self.assertEqual(from_man, from_help)
        self.assertEqual(from_readme, from_help)

    def test_the_manual_synopsis_names_every_option(self):
        import re
        help_text = self.lsz("--help-all").text
        options = set(re.findall(r"^\s+(?:-\w,)?(--[\w-]+)", help_text, re.M))
        self.assertIn("--codepage", options)
        self.assertIn("--archives", options)
        with open(os.path.join(self.HERE, "..", "lsz.1")) as f:
            man = f.read()
        synopsis = man[man.index(".SH SYNOPSIS"):man.index(".SH DESCRIPTION")]
        synopsis = synopsis.replace("\\-", "-")
        shorts = {"--archives": "-A", "--short": "-s", "--quiet": "-q", "--jobs": "-j",
                  "--lowercase": "-L", "--no-overwrite": "-n", "--overwrite": "-o",
                  "--pipe": "-p", "--dir": "-d", "--output": "-o"}
        missing = [o for o in sorted(options)
                   if not re.search(r"(?<![\w-])%s(?![\w-])" % re.escape(o), synopsis)
                   and not re.search(r"(?<![\w-])%s(?![\w-])" % re.escape(shorts.get(o, o)),
                                     synopsis)]
        self.assertEqual(missing, [])


@posix_only
class Completion(LszCase):
    """The bash completion file, sourced by a real bash as bash-completion would."""
    SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "completion",
                          "lsz.bash")

    def complete(self, *words):
        """What the completion offers for the words typed so far (the last one being typed)."""
        quoted = " ".join("'%s'" % w for w in ("lsz",) + words)
        script = ('source "$1"; COMP_WORDS=(%s); COMP_CWORD=%d; _lsz; '
                  'printf "%%s\\n" "${COMPREPLY[@]}"' % (quoted, len(words)))
        env = dict(os.environ, PATH=os.path.dirname(os.path.abspath(LSZ[0])) + os.pathsep +
                   os.environ.get("PATH", ""))
        proc = subprocess.run(["bash", "-c", script, "bash", self.SCRIPT], cwd=self.tmp,
                              env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=60)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        return sorted(line for line in proc.stdout.decode().splitlines() if line)

    def test_the_file_registers_the_completion(self):
        proc = subprocess.run(["bash", "-c", 'source "$1" && complete -p lsz', "bash",
                               self.SCRIPT], stdout=subprocess.PIPE, timeout=60)
        self.assertEqual(proc.returncode, 0)
        self.assertIn(b"-F _lsz", proc.stdout)

    def test_commands_options_archives_and_members(self):
        self.write("A.LSZ", archive(member(b"ONE.TXT", b"1"), member(b"TWO.INF", b"2")))
        self.write("b.lsz", archive(member(b"B.TXT", b"b")))
        self.write("NOTE.TX_", b"SZDD")
        self.write("plain.txt", b"not an archive")
        os.mkdir(self.path("sub"))
        cases = [
            ((""), ["-h", "-v", "--help", "--help-all", "--version", "c", "create", "extract",
                    "l", "list", "media", "stage", "t", "test", "x"]),
            (("e",), ["extract"]),
            (("x", "--ar"), ["--archives"]),
            (("l", "--j"), ["--json"]),
            (("x", "--time", ""), ["local", "none", "utc"]),
            (("c", "--codepage", "125"), ["1250", "1251", "1252", "1253", "1254", "1255",
                                          "1256", "1257", "1258"]),
            (("l", ""), ["A.LSZ", "NOTE.TX_", "b.lsz", "sub"]),
            (("x", "-A", "A.LSZ", ""), ["A.LSZ", "NOTE.TX_", "b.lsz", "sub"]),
            (("x", "A.LSZ", ""), ["ONE.TXT", "TWO.INF"]),
            (("x", "-d", "sub", "A.LSZ", "T"), ["TWO.INF"]),
        ]
        for words, offered in cases:
            words = words if isinstance(words, tuple) else (words,)
            with self.subTest(words=words):
                self.assertEqual(self.complete(*words), sorted(offered))


@posix_only
@unittest.skipUnless(shutil.which("zsh"), "zsh is not installed (scripts/install-deps adds it)")
class ZshCompletion(LszCase):
    """The zsh completion function, loaded by compinit from its folder in an interactive zsh on
    a pseudo-terminal, where a tab is typed and the listing read back."""
    FOLDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "completion")

    def complete(self, line):
        master, slave = pty.openpty()
        env = dict(os.environ, TERM="dumb", HOME=self.tmp,
                   PATH=os.path.dirname(os.path.abspath(LSZ[0])) + os.pathsep +
                   os.environ.get("PATH", ""))
        proc = subprocess.Popen(["zsh", "-f", "-i"], stdin=slave, stdout=slave, stderr=slave,
                                cwd=self.tmp, env=env, close_fds=True)
        os.close(slave)

        def read_until(prompt=None, quiet=3.0, limit=60):
            # Until the prompt shows (when given), then until nothing more comes for a while.
            out, end, last = b"", time.time() + limit, time.time()
            while time.time() < end:
                ready, _, _ = select.select([master], [], [], 0.2)
                if ready:
                    try:
                        chunk = os.read(master, 65536)
                    except OSError:
                        break
                    if not chunk:
                        break
                    out, last = out + chunk, time.time()
                elif (prompt is None or prompt in out) and out and time.time() - last > quiet:
                    break
            return out
        try:
            os.write(master, ("PS1='READY> '; fpath=(%s $fpath); autoload -Uz compinit; "
                              "compinit -u -D; zstyle ':completion:*' menu no; LISTMAX=1000; "
                              "unsetopt beep\n" % self.FOLDER).encode())
            read_until(prompt=b"READY> ", quiet=0.5)
            os.write(master, line.encode() + b"\t")
            out = read_until()
        finally:
            proc.kill()
            proc.wait(timeout=60)
            os.close(master)
        # What the terminal showed, without its control sequences; on a busy machine the
        # typed line may show twice (echoed before the line editor took over).
        return re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]|\r", b"", out).decode(errors="replace")

    def test_commands_archives_members_and_options(self):
        self.write("A.LSZ", archive(member(b"ONE.TXT", b"1"), member(b"TWO.INF", b"2")))
        self.write("NOTE.TX_", b"SZDD")
        self.write("plain.txt", b"not an archive")
        # (typed, the line it completes to or None, words listed, words never listed)
        cases = [
            ("lsz ", None, {"create", "extract", "list", "media", "stage", "test"}, set()),
            ("lsz x --ar", "lsz x --archives ", set(), set()),
            ("lsz l ", None, {"A.LSZ", "NOTE.TX_"}, {"plain.txt"}),
            ("lsz x A.LSZ ", None, {"ONE.TXT", "TWO.INF"}, {"plain.txt"}),
            ("lsz x A.LSZ T", "lsz x A.LSZ TWO.INF ", set(), set()),
            ("lsz x -A A.LSZ ", None, {"NOTE.TX_"}, {"ONE.TXT"}),
        ]
        for typed, completed, listed, absent in cases:
            with self.subTest(typed=typed):
                text = self.complete(typed)
                if completed is not None:
                    self.assertIn(completed, text)
                # The words shown besides those typed.
                words = set(text.split()) - set(typed.split()) - {"--", "READY>"}
                self.assertLessEqual(listed, words, text)
                self.assertFalse(absent & words, text)


def main():
    global LSZ, WINE_ENV
    args = sys.argv[1:]
    i = args.index("--lsz")
    exe = args[i + 1]
    del args[i:i + 2]
    if "--wine" in args:
        # lsz.exe under Wine, in the harness's prefix and display.
        args.remove("--wine")
        import winharness
        session = winharness.WineSession()
        session.open()
        WINE_ENV = session.wine_environment()
        LSZ = [winharness.WINE, exe]
    else:
        LSZ = [exe]
    unittest.main(argv=[sys.argv[0]] + args, verbosity=1)


if __name__ == "__main__":
    main()
