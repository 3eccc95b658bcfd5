# SPDX-License-Identifier: MIT
"""End-to-end tests of lsz on disk images: the real binary, media built by `lsz media`, images
made from them by the usual tools (genisoimage, mkfs.fat and mcopy, sfdisk) and by lsz itself,
then read back by lsz and by those tools.

    python3 lsz_images.py --lsz /path/to/lsz GROUP [unittest arguments]

Exits 77 (skipped) when an outside tool the group needs is missing.
"""

import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

LSZ = None
EPOCH = "800000000"  # 1995-05-09, for every time in what lsz media writes

# The outside tools each group needs.
TOOLS = {
    "ReadImages": ["genisoimage", "mkfs.fat", "mcopy", "sfdisk"],
    "WriteImages": ["isoinfo", "mdir", "mcopy", "fsck.fat"],
    "Hostile": ["genisoimage", "mkfs.fat", "mcopy", "mmd"],
    "Collection": ["genisoimage", "mkfs.fat", "mcopy"],
}


def run(args, cwd, env=None, check=True):
    full_env = dict(os.environ)
    full_env.update(env or {})
    # Bounded: a run that does not end is a failure, not a wait (no speed is measured here).
    proc = subprocess.run(args, cwd=cwd, env=full_env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=300)
    if check and proc.returncode != 0:
        raise AssertionError("%s failed (%d): %s" % (args, proc.returncode,
                                                     proc.stderr.decode(errors="replace")))
    return proc


def raw_sectors(iso, mode):
    """The ISO's 2,048-byte sectors as a raw CD image: sync, header (address, mode), a mode 2
    subheader of form 1, the user data, zeros for the error codes."""
    out = bytearray()
    for i in range(len(iso) // 2048):
        lba = i + 150
        m, s, f = lba // 4500, lba // 75 % 60, lba % 75
        bcd = lambda v: (v // 10) << 4 | v % 10
        head = bytes([0] + [0xFF] * 10 + [0]) + bytes([bcd(m), bcd(s), bcd(f), mode])
        if mode == 2:
            head += bytes([0, 0, 8, 0] * 2)
        sector = head + iso[i * 2048:(i + 1) * 2048]
        out += sector + bytes(2352 - len(sector))
    return bytes(out)


class Fat:
    """The few fields of a FAT12/16 boot sector the damage tests patch."""

    def __init__(self, image, base=0):
        self.base = base
        (self.bps, self.spc, reserved, fats, self.root_entries, _, _,
         self.spf) = struct.unpack_from("<HBHBHHBH", image, base + 11)
        self.fat = base + reserved * self.bps
        self.root = self.fat + fats * self.spf * self.bps
        self.data = self.root + self.root_entries * 32
        self.fats = fats

    def entries(self, image, offset, count):
        for i in range(count):
            e = offset + 32 * i
            if image[e] == 0:
                break
            yield e, bytes(image[e:e + 11])

    def find(self, image, name11, offset=None, count=None):
        offset = self.root if offset is None else offset
        count = self.root_entries if count is None else count
        for e, name in self.entries(image, offset, count):
            if name == name11:
                return e
        raise AssertionError("%r not in the directory" % name11)

    def cluster_offset(self, cluster):
        return self.data + (cluster - 2) * self.spc * self.bps

    def set12(self, image, cluster, value):
        for copy in range(self.fats):
            at = self.fat + copy * self.spf * self.bps + cluster * 3 // 2
            pair = struct.unpack_from("<H", image, at)[0]
            if cluster & 1:
                pair = (pair & 0x000F) | (value << 4)
            else:
                pair = (pair & 0xF000) | value
            struct.pack_into("<H", image, at, pair)


class ImageCase(unittest.TestCase):
    medium = None  # built once: the directory medium and what staging it gives
    reference = None

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="lsz_images_")
        for d in ("product", "deliverables"):
            os.makedirs(os.path.join(cls.tmp, d))
        files = {
            "deliverables/SETUP.EXE": b"MZ setup stand-in",
            "deliverables/UNSQUISH.DLL": b"MZ library stand-in",
            "deliverables/MFC30.DLL": bytes(range(256)) * 40 + b"mfc" * 3000,
            "product/RUNINST.EXE": b"MZ" + b"second stage " * 2500,
            "product/README.TXT": b"Read me first.\r\n" * 700,
            "product/DATA.BIN": bytes((i * 7919) % 251 for i in range(60000)),
        }
        for rel, data in files.items():
            with open(os.path.join(cls.tmp, rel), "wb") as f:
                f.write(data)
        cls.lsz_run(["media", "product", "-o", "medium", "--deliverables", "deliverables"])
        cls.medium = os.path.join(cls.tmp, "medium")
        cls.reference = cls.staged_files(cls.check(["medium"])["media"][0])
        assert len(cls.reference) == 5, cls.reference

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    @classmethod
    def lsz_run(cls, args, check=True, env=None):
        return run(LSZ + args, cls.tmp, env=dict(env or {}, SOURCE_DATE_EPOCH=EPOCH),
                   check=check)

    @classmethod
    def check(cls, media, extra=(), expect=0, env=None):
        proc = cls.lsz_run(["stage", "--test", "--json"] + list(extra) + list(media), check=False,
                           env=env)
        assert proc.returncode == expect, (media, proc.returncode, proc.stderr)
        doc = json.loads(proc.stdout)
        doc["stderr"] = proc.stderr.decode(errors="replace")
        return doc

    @staticmethod
    def staged_files(medium):
        """name -> (size, CRC-32) of every file staging the medium gives."""
        out = {}
        for f in medium["files"]:
            for m in f["members"]:
                if m["outcome"] == "ok":
                    out[m["name"]] = (m["size"], m["crc32"])
        return out

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    def read(self, rel):
        with open(self.path(rel), "rb") as f:
            return f.read()

    def write(self, rel, data):
        with open(self.path(rel), "wb") as f:
            f.write(data)
        return self.path(rel)

    def iso(self, name, *flags, source=None):
        run(["genisoimage", "-quiet"] + list(flags) + ["-o", self.path(name),
                                                       source or self.medium], self.tmp)
        return name

    def floppy(self, name, kilobytes, folder=None, more_folders=()):
        if os.path.exists(self.path(name)):
            os.remove(self.path(name))
        run(["mkfs.fat", "-C", self.path(name), str(kilobytes)], self.tmp)
        target = "::/"
        if folder:
            parts = folder.split("/")
            made = list(more_folders) + ["/".join(parts[:i + 1]) for i in range(len(parts))]
            for f in made:
                run(["mmd", "-i", self.path(name), "::/" + f], self.tmp)
            target = "::/" + folder + "/"
        files = sorted(os.path.join(self.medium, f) for f in os.listdir(self.medium))
        run(["mcopy", "-i", self.path(name)] + files + [target], self.tmp)
        return name

    def assertStagesAsDirectory(self, image, kind, extra=()):
        doc = self.check([image], extra)
        medium = doc["media"][0]
        self.assertEqual(medium["kind"], kind)
        self.assertEqual(self.staged_files(medium), self.reference)
        self.assertEqual(doc["totals"]["faults"], 0)
        return medium


class ReadImages(ImageCase):
    def test_every_kind_stages_to_the_same_files(self):
        iso = self.read(self.iso("plain.iso"))
        cases = {
            "plain ISO": (lambda: "plain.iso", "iso"),
            "Joliet": (lambda: self.iso("joliet.iso", "-J"), "iso"),
            "Rock Ridge": (lambda: self.iso("rr.iso", "-R"), "iso"),
            "raw mode 1": (lambda: os.path.basename(self.write("m1.bin", raw_sectors(iso, 1))),
                           "raw-2352"),
            "raw mode 2": (lambda: os.path.basename(self.write("m2.bin", raw_sectors(iso, 2))),
                           "raw-2352"),
            "cue sheet": (lambda: (self.write("m1.bin", raw_sectors(iso, 1)),
                                   self.write("m1.cue", b'FILE "m1.bin" BINARY\r\n'
                                              b'  TRACK 01 MODE1/2352\r\n'
                                              b'    INDEX 01 00:00:00\r\n'))
                          and "m1.cue", "raw-2352"),
            "floppy 720": (lambda: self.floppy("f720.img", 720), "fat"),
            "floppy 1200": (lambda: self.floppy("f1200.ima", 1200), "fat"),
            "floppy 1440": (lambda: self.floppy("f1440.vfd", 1440), "fat"),
            "floppy 2880": (lambda: self.floppy("f2880.img", 2880), "fat"),
        }
        for name, (make, kind) in cases.items():
            with self.subTest(name):
                self.assertStagesAsDirectory(make(), kind)

    def test_staged_bytes_equal_the_directory_medium(self):
        self.iso("bytes.iso", "-J")
        self.lsz_run(["stage", "medium", "-d", "from-dir", "-q"])
        self.lsz_run(["stage", "bytes.iso", "-d", "from-iso", "-q"])
        for root, _, names in os.walk(self.path("from-dir")):
            for n in names:
                rel = os.path.relpath(os.path.join(root, n), self.path("from-dir"))
                self.assertEqual(self.read(os.path.join("from-iso", rel)),
                                 self.read(os.path.join("from-dir", rel)), rel)
        self.assertEqual(sum(len(n) for _, _, n in os.walk(self.path("from-iso"))), 5)

    def test_medium_folder_is_searched_breadth_first_and_named(self):
        deep = self.path("deep", "CD", "DISK1")
        decoy = self.path("deep", "CD", "DISK1", "OLD", "SETUP")
        os.makedirs(decoy)
        for f in os.listdir(self.medium):
            shutil.copy(os.path.join(self.medium, f), deep)
        # A setup program deeper down without its archive: the nearer one must win.
        shutil.copy(os.path.join(self.medium, "SETUP.EXE"), decoy)
        shutil.copy(os.path.join(self.medium, "SETUP.LST"), decoy)
        self.iso("deep.iso", "-J", source=self.path("deep"))
        medium = self.assertStagesAsDirectory("deep.iso", "iso")
        self.assertEqual(medium["folder"], "CD/DISK1")
        proc = self.lsz_run(["stage", "--test", "deep.iso"])
        self.assertIn("medium in CD/DISK1/", proc.stdout.decode())
        # --path picks the other folder, whose list names an archive that is not there.
        doc = self.check(["deep.iso"], ["--path", "cd/disk1/old/setup"], expect=1)
        self.assertEqual(doc["media"][0]["folder"], "CD/DISK1/OLD/SETUP")
        self.assertIn("SETUP.LSZ: not on the medium", doc["stderr"])
        proc = self.lsz_run(["stage", "--test", "deep.iso", "--path", "NOWHERE"], check=False)
        self.assertEqual(proc.returncode, 3)
        self.assertIn("no such folder in the image", proc.stderr.decode())

    def test_memory_does_not_grow_with_the_image(self):
        # An ISO of 96 MB (an archive of twelve stored 8 MB members): read whole, or an archive
        # read whole, it would take more than the 64 MB that staging may use.
        big = self.path("big")
        os.makedirs(big)
        for f in os.listdir(self.medium):
            shutil.copy(os.path.join(self.medium, f), big)
        parts = []
        for i in range(12):
            parts.append(self.write("PART%02d.BIN" % i, os.urandom(8 << 20)))
        os.remove(os.path.join(big, "SETUP.LSZ"))
        self.lsz_run(["c", "--level", "0", "-q", os.path.join(big, "SETUP.LSZ")] +
                     [os.path.basename(p) for p in parts])
        for p in parts:
            os.remove(p)
        self.iso("big.iso", "-J", source=big)
        shutil.rmtree(big)
        self.assertGreater(os.path.getsize(self.path("big.iso")), 96 << 20)
        for args in (["--test"], ["-d", "out-big"]):
            with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
                proc = subprocess.Popen(LSZ + ["stage", "big.iso", "-q"] + args, cwd=self.tmp,
                                        stdout=out, stderr=err)
                # The peak resident size of lsz and of the process it reads the image in.
                _, status, usage = os.wait4(proc.pid, 0)
                proc.returncode = os.waitstatus_to_exitcode(status)
                out.seek(0)
                err.seek(0)
                self.assertEqual(proc.returncode, 0, err.read())
                self.assertIn(b"14 files", out.read())
            self.assertLess(usage.ru_maxrss, 64 * 1024, args)
        self.assertEqual(os.path.getsize(self.path("out-big", "PART11.BIN")), 8 << 20)
        shutil.rmtree(self.path("out-big"))

    def test_disk_image_with_partition_table(self):
        # Two FAT partitions: an empty one first, the medium in the second.
        mib = 1 << 20
        with open(self.path("disk.img"), "wb") as f:
            f.truncate(24 * mib)
        table = b"label: dos\nstart=2048, size=16384, type=6\nstart=18432, type=6\n"
        subprocess.run(["sfdisk", "-q", self.path("disk.img")], input=table, check=True,
                       stdout=subprocess.DEVNULL)
        for offset_sectors, size_kb, bits in ((2048, 8192, "12"), (18432, 15360, "16")):
            run(["mkfs.fat", "-F", bits, "--offset", str(offset_sectors), self.path("disk.img"),
                 str(size_kb)], self.tmp)
        files = sorted(os.path.join(self.medium, f) for f in os.listdir(self.medium))
        run(["mcopy", "-i", self.path("disk.img") + "@@%d" % (18432 * 512)] + files + ["::/"],
            self.tmp)
        doc = self.check(["disk.img"], expect=3)
        self.assertIn("SETUP.LST: not in the image", doc["stderr"])
        self.assertStagesAsDirectory("disk.img", "fat-partition", ["--partition", "2"])
        doc = self.check(["disk.img"], ["--partition", "3"], expect=3)
        self.assertIn("no partition 3 (2 in the table)", doc["stderr"])


class WriteImages(ImageCase):
    def test_iso_reads_back_and_is_reproducible(self):
        self.lsz_run(["media", "product", "-o", "a.iso", "--deliverables", "deliverables", "-q"])
        # Another zone and other file times: SOURCE_DATE_EPOCH stands for every time.
        for f in os.listdir(self.path("product")):
            os.utime(self.path("product", f), (1e9, 1e9))
        self.lsz_run(["media", "product", "-o", "b.iso", "--deliverables", "deliverables", "-q"],
                     env={"TZ": "Asia/Tokyo"})
        self.assertEqual(self.read("a.iso"), self.read("b.iso"))
        plain = run(["isoinfo", "-l", "-i", self.path("a.iso")], self.tmp).stdout.decode()
        joliet = run(["isoinfo", "-J", "-l", "-i", self.path("a.iso")], self.tmp).stdout.decode()
        for name in os.listdir(self.medium):
            self.assertIn(name + ";1", plain)
            self.assertRegex(joliet, r"(?m) %s $" % name.replace(".", r"\."))
        self.assertStagesAsDirectory("a.iso", "iso")
        # Each file's bytes as isoinfo extracts them.
        for name in os.listdir(self.medium):
            got = run(["isoinfo", "-J", "-x", "/" + name, "-i", self.path("a.iso")],
                      self.tmp).stdout
            self.assertEqual(got, self.read(os.path.join("medium", name)), name)

    def test_floppy_of_every_size(self):
        for kb in (720, 1200, 1440, 2880):
            with self.subTest(kb):
                out = "f%d.img" % kb
                self.lsz_run(["media", "product", "-o", out, "--floppy", str(kb),
                              "--deliverables", "deliverables", "-q"])
                image = self.read(out)
                self.assertEqual(len(image), kb * 1024)
                run(["fsck.fat", "-n", self.path(out)], self.tmp)
                listing = run(["mdir", "-i", self.path(out), "::/"], self.tmp).stdout.decode()
                for name in os.listdir(self.medium):
                    base, _, ext = name.partition(".")
                    self.assertRegex(listing, r"(?m)^%s\s+%s\s" % (base, ext.replace("_", r"\_")))
                back = self.path("back%d" % kb)
                os.makedirs(back)
                run(["mcopy", "-n", "-i", self.path(out), "::/*", back], self.tmp)
                self.assertEqual(sorted(os.listdir(back)), sorted(os.listdir(self.medium)))
                for name in os.listdir(back):
                    self.assertEqual(self.read(os.path.join(back, name)),
                                     self.read(os.path.join("medium", name)), name)
                self.assertStagesAsDirectory(out, "fat")
                self.lsz_run(["media", "product", "-o", "again.img", "--floppy", str(kb),
                              "--deliverables", "deliverables", "-q"],
                             env={"TZ": "America/New_York"})
                self.assertEqual(self.read("again.img"), image)

    def test_medium_too_large_for_the_floppy_names_the_missing_bytes(self):
        os.makedirs(self.path("big"))
        # Bytes that do not compress: the archive stays about as large.
        self.write("big/RUNINST.EXE", os.urandom(900 * 1024))
        proc = self.lsz_run(["media", "big", "-o", "big.img", "--floppy", "720",
                             "--deliverables", "deliverables"], check=False)
        self.assertEqual(proc.returncode, 3)
        err = proc.stderr.decode()
        self.assertRegex(err, r"does not fit on a 720 KB floppy: \d+ bytes missing")
        missing = int(err.split("floppy: ")[1].split(" bytes")[0])
        self.assertTrue(900 * 1024 - 713 * 1024 <= missing <= 300 * 1024, missing)
        self.assertFalse(os.path.exists(self.path("big.img")))
        self.lsz_run(["media", "big", "-o", "big.img", "--floppy", "1440",
                      "--deliverables", "deliverables", "-q"])


class Hostile(ImageCase):
    def outcome(self, image, expect):
        """Checks image in a run that must end, and stages it into a folder: nothing may be
        written outside that folder."""
        doc = self.check([image], expect=expect)
        before = set(os.listdir(self.tmp))
        proc = self.lsz_run(["stage", image, "-d", "out-" + image, "-q"], check=False)
        self.assertEqual(proc.returncode, expect, proc.stderr)
        after = set(os.listdir(self.tmp)) - before
        self.assertTrue(after <= {"out-" + image}, after)
        return doc

    def patched_iso(self, name, patch):
        self.iso(name)
        image = bytearray(self.read(name))
        patch(image)
        self.write(name, bytes(image))
        return name

    @staticmethod
    def iso_record(image, name):
        at = bytes(image).find(name + b";1")
        assert at > 33
        return at - 33

    def test_damaged_images(self):
        def size_past_image(image):
            r = self.iso_record(image, b"SETUP.LSZ")
            struct.pack_into("<I", image, r + 10, 0x7FFFFFF0)
            struct.pack_into(">I", image, r + 14, 0x7FFFFFF0)

        def fat_size_past_image(image):
            fat = Fat(image)
            e = fat.find(image, b"SETUP   LSZ")
            struct.pack_into("<I", image, e + 28, 0x7FFFFFF0)

        def cut_in_archive():
            image = self.read(self.iso("whole.iso"))
            r = self.iso_record(image, b"SETUP.LSZ")
            extent = struct.unpack_from("<I", image, r + 2)[0]
            self.write("cut.iso", image[:extent * 2048 + 100])
            return "cut.iso"

        def extent_past_end(image):
            r = self.iso_record(image, b"SETUP.LSZ")
            struct.pack_into("<I", image, r + 2, len(image) // 2048 - 1)
            struct.pack_into(">I", image, r + 6, len(image) // 2048 - 1)

        def looping_chain(image):
            fat = Fat(image)
            e = fat.find(image, b"SETUP   LSZ")
            first = struct.unpack_from("<H", image, e + 26)[0]
            fat.set12(image, first + 1, first)  # the second cluster leads back to the first

        def cross_linked(image):
            fat = Fat(image)
            e = fat.find(image, b"SETUP   LSZ")
            first = struct.unpack_from("<H", image, e + 26)[0]
            mfc = fat.find(image, b"MFC30   DL_")
            fat.set12(image, first, struct.unpack_from("<H", image, mfc + 26)[0])

        def chain_to_free(image):
            fat = Fat(image)
            e = fat.find(image, b"SETUP   LSZ")
            first = struct.unpack_from("<H", image, e + 26)[0]
            fat.set12(image, first, 0)  # the chain ends in a free cluster

        cases = {
            # name: (make, code, text in the messages, files still staged)
            # TSK leaves a file whose size the image cannot hold out of its listing (on ISO
            # also the next one); lsz's own check behind it is never reached here.
            "file larger than the image": (
                lambda: self.patch_floppy("big.img", fat_size_past_image), 1,
                "big.img: SETUP.LSZ: not on the medium", 2),
            "ISO record larger than the image": (
                lambda: self.patched_iso("big.iso", size_past_image), 1,
                "big.iso: SETUP.LSZ: not on the medium", 1),
            "extent runs past the end": (
                lambda: self.patched_iso("past.iso", extent_past_end), 1,
                "past.iso: SETUP.LSZ:", 2),
            # Cut inside the archive; UNSQUISH.DLL lies after it and is gone too.
            "truncated image": (cut_in_archive, 1, "cut.iso: SETUP.LSZ:", 1),
            "looping cluster chain": (
                lambda: self.patch_floppy("loop.img", looping_chain), 1, "loop.img: SETUP.LSZ:",
                2),
            # SETUP.LSZ's chain runs on into MFC30.DL_'s clusters, which stay its own.
            "cross-linked cluster chain": (
                lambda: self.patch_floppy("cross.img", cross_linked), 1, "cross.img: SETUP.LSZ:",
                2),
            "chain into a free cluster": (
                lambda: self.patch_floppy("free.img", chain_to_free), 1, "free.img: SETUP.LSZ:",
                2),
            "sector image of an unknown mode": (
                lambda: self.write("mode3.bin", raw_sectors(self.read(self.iso("m.iso")), 3))
                and "mode3.bin", 3, "mode3.bin: raw CD image with sector mode 3", 0),
            "random bytes": (
                lambda: self.write("noise.iso", bytes((i * 7 + 3) % 256 for i in range(70000)))
                and "noise.iso", 3, "noise.iso: neither ISO 9660 nor FAT", 0),
            "empty file": (lambda: self.write("empty.img", b"") and "empty.img", 3,
                           "empty.img:", 0),
        }
        for name, (make, code, text, still) in cases.items():
            with self.subTest(name):
                image = make()
                doc = self.outcome(image, code)
                self.assertIn("lsz: " + text, doc["stderr"])
                medium = doc["media"][0]
                ok = sum(1 for f in medium["files"] if f["outcome"] == "ok")
                self.assertEqual(ok, still, medium["files"])

    def patch_floppy(self, name, patch, kilobytes=1440, folder=None, more_folders=()):
        self.floppy(name, kilobytes, folder, more_folders)
        image = bytearray(self.read(name))
        patch(image)
        self.write(name, bytes(image))
        return name

    def test_folder_that_loops_and_bad_names(self):
        def loop_and_names(image):
            fat = Fat(image)
            sub = fat.find(image, b"SUB        ")
            cluster = struct.unpack_from("<H", image, sub + 26)[0]
            at = fat.cluster_offset(cluster)
            entries = list(fat.entries(image, at, fat.spc * fat.bps // 32))
            free = at + 32 * len(entries)
            # SUB/LOOP is SUB itself, SUB/UP the root: a search that follows them never ends.
            for i, (name, target) in enumerate(((b"LOOP       ", cluster), (b"UP         ", 0))):
                e = free + 32 * i
                image[e:e + 32] = name + bytes([0x10]) + bytes(20)
                struct.pack_into("<H", image, e + 26, target)
            # Names no list file can reach: a control byte, a slash, a device name.
            root_free = fat.root + 32 * len(list(fat.entries(image, fat.root,
                                                              fat.root_entries)))
            for i, bad in enumerate((b"BAD\x01NAMETXT", b"A/B     TXT", b"CON     TXT")):
                e = root_free + 32 * i
                image[e:e + 32] = bad + bytes([0x20]) + bytes(20)

        # SUB comes first in the search and loops; the medium lies two levels down elsewhere.
        self.patch_floppy("tree.img", loop_and_names, folder="ZZZ/DEEP", more_folders=["SUB"])
        medium = self.assertStagesAsDirectory("tree.img", "fat")
        self.assertEqual(medium["folder"], "ZZZ/DEEP")

    def test_image_that_takes_too_long_is_stopped_and_the_others_checked(self):
        # TSK's time to read an ISO folder grows with the square of its entries: 30,000 take
        # it many seconds, far past the limit of one second of CPU time given here.
        crowd = self.path("crowd")
        os.makedirs(crowd)
        for i in range(30000):
            open(os.path.join(crowd, "F%05d.TXT" % i), "wb").close()
        for f in os.listdir(self.medium):
            shutil.copy(os.path.join(self.medium, f), crowd)
        self.iso("crowd.iso", source=crowd)
        self.iso("fine.iso")
        doc = self.check(["crowd.iso", "fine.iso"], ["-j", "2"], expect=3,
                         env={"LSZ_IMAGE_CPU_SECONDS": "1"})
        self.assertIn("lsz: crowd.iso: stopped after 1 s of CPU time", doc["stderr"])
        self.assertEqual(doc["media"][0]["exitCode"], 3)
        self.assertEqual(self.staged_files(doc["media"][1]), self.reference)
        proc = self.lsz_run(["stage", "crowd.iso", "-d", "out-crowd"], check=False,
                            env={"LSZ_IMAGE_CPU_SECONDS": "1"})
        self.assertEqual(proc.returncode, 3)
        self.assertFalse(os.path.exists(self.path("out-crowd", "README.TXT")))

    def test_list_names_that_climb_out(self):
        os.makedirs(self.path("climb", "SETUP"))
        for f in os.listdir(self.medium):
            shutil.copy(os.path.join(self.medium, f), self.path("climb", "SETUP"))
        lst = self.read("climb/SETUP/SETUP.LST").replace(
            b"SETUP.LSZ\r\n", b"..\\SETUP\\SETUP.LSZ\r\n/SETUP.LSZ\r\nSETUP.LSZ\r\n")
        self.write("climb/SETUP/SETUP.LST", lst)
        self.iso("climb.iso", source=self.path("climb"))
        doc = self.outcome("climb.iso", 1)
        # Shown as lsz shows names, a backslash doubled.
        self.assertIn(r"lsz: climb.iso: SETUP/..\\SETUP\\SETUP.LSZ: not on the medium",
                      doc["stderr"])
        self.assertEqual(self.staged_files(doc["media"][0]), self.reference)


class Collection(ImageCase):
    def test_many_media_in_order_worst_code(self):
        self.iso("good.iso", "-J")
        self.floppy("good.img", 1440)
        self.write("bad.iso", b"\0" * 40000)
        self.write("notes.bin", bytes([0] + [0xFF] * 10 + [0]) + bytes([0, 2, 0, 9]) + bytes(3000))
        media = ["medium", "good.iso", "bad.iso", "good.img", "notes.bin", "missing.iso"]
        one = self.check(media, expect=3)
        three = self.check(media, ["-j", "3"], expect=3)
        del one["stderr"], three["stderr"]
        self.assertEqual(one, three)
        self.assertEqual([m["medium"] for m in one["media"]], media)
        kinds = [m.get("kind") for m in one["media"]]
        self.assertEqual(kinds, ["directory", "iso", None, "fat", None, None])
        for i in (0, 1, 3):
            self.assertEqual(self.staged_files(one["media"][i]), self.reference)
            self.assertEqual(one["media"][i]["listFile"].rsplit("/", 1)[-1], "SETUP.LST")
            self.assertEqual(one["media"][i]["settings"],
                             {"title": "Setup", "message": "Copying setup files...",
                              "stagingName": "~LSZTMP", "cmdLine": "RUNINST.EXE",
                              "stagingSize": one["media"][0]["settings"]["stagingSize"]})
            self.assertEqual([(f["source"], f["section"], f["outcome"])
                              for f in one["media"][i]["files"]],
                             [("MFC30.DL_", "prepare", "ok"), ("UNSQUISH.DLL", "prepare", "ok"),
                              ("SETUP.LSZ", "Files", "ok")])
            self.assertEqual(one["media"][i]["exitCode"], 0)
            self.assertTrue(one["media"][i]["secondStage"].endswith(" /S " + (
                "medium/" if i == 0 else media[i] + ":/")), one["media"][i]["secondStage"])
        for i in (2, 4, 5):
            self.assertEqual(one["media"][i]["exitCode"], 3)
            self.assertTrue(one["media"][i]["messages"][0].startswith("lsz: " + media[i]))
        self.assertGreater(one["media"][0]["settings"]["stagingSize"], 0)
        self.assertEqual(one["totals"]["media"], 6)
        self.assertEqual(one["totals"]["exitCode"], 3)
        self.assertEqual(one["totals"]["files"], 3 * 5)

    def test_member_fault_ranks_below_io(self):
        self.iso("good.iso")
        archive = bytearray(self.read("medium/SETUP.LSZ"))
        archive[-10] ^= 0xFF  # a member's data: its CRC-32 no longer holds
        os.makedirs(self.path("broken"))
        for f in os.listdir(self.medium):
            shutil.copy(os.path.join(self.medium, f), self.path("broken"))
        self.write("broken/SETUP.LSZ", bytes(archive))
        doc = self.check(["good.iso", "broken"], expect=1)
        broken = doc["media"][1]
        self.assertEqual(broken["exitCode"], 1)
        failed = [m for f in broken["files"] for m in f["members"] if m["outcome"] != "ok"]
        self.assertEqual(len(failed), 1)
        self.assertIn("cause", failed[0])
        archive_entry = [f for f in broken["files"] if f["source"] == "SETUP.LSZ"][0]
        self.assertEqual(archive_entry["outcome"], "failed")
        self.assertEqual(archive_entry["line"], 9)
        self.assertEqual(doc["media"][0]["exitCode"], 0)


def main():
    global LSZ
    args = sys.argv[1:]
    i = args.index("--lsz")
    LSZ = [os.path.abspath(args[i + 1])]
    del args[i:i + 2]
    group = args[0] if args else None
    missing = [t for t in TOOLS.get(group, sum(TOOLS.values(), [])) if shutil.which(t) is None]
    if missing:
        print("skipped: %s not installed (scripts/install-deps installs them)" %
              ", ".join(missing))
        sys.exit(77)
    unittest.main(argv=[sys.argv[0]] + args, verbosity=2)


if __name__ == "__main__":
    main()
