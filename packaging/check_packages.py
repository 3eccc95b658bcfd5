#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks a release as a user would use it: what each Debian package holds and needs, the
unpacked packages at work (lsz media with no --deliverables, lsz stage --test, a C program
built against libsq-dev through pkg-config), lsz.exe from the zip under Wine, and that a
second run of scripts/package gave the same bytes.

usage: check_packages.py OUTDIR [--again OUTDIR2] [--source ROOT]
Prints one line per check and ends with "N passed, M failed" (", K skipped" when Wine is
missing); the exit status is 1 when a check failed."""
import argparse
import glob
import os
import subprocess
import sys
import tempfile
import zipfile

RESULTS = {"passed": 0, "failed": 0, "skipped": 0}


def report(ok, what, detail=""):
    RESULTS["passed" if ok else "failed"] += 1
    print(("ok: " if ok else "FAIL: ") + what + (("\n  " + detail) if detail and not ok else ""),
          flush=True)
    return ok


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


# What each package must hold (paths as dpkg-deb -c shows them, less the leading ".").
CONTENTS = {
    "lsz": ["/usr/bin/lsz", "/usr/share/man/man1/lsz.1.gz", "/usr/share/doc/lsz/README.md",
            "/usr/share/doc/lsz/LICENSE", "/usr/share/doc/lsz/copyright",
            "/usr/share/lsz/deliverables/SETUP.EXE", "/usr/share/lsz/deliverables/UNSQUISH.DLL",
            "/usr/share/lsz/deliverables/MFC30.DLL",
            "/usr/lib/x86_64-linux-gnu/lsz/lsz-tsk.so",
            "/usr/share/bash-completion/completions/lsz", "/usr/share/zsh/site-functions/_lsz"],
    "libsq0": ["/usr/lib/x86_64-linux-gnu/libsq.so.0", "/usr/share/doc/libsq0/copyright"],
    "libsq-dev": ["/usr/include/sq.h", "/usr/lib/x86_64-linux-gnu/libsq.so",
                  "/usr/lib/x86_64-linux-gnu/libsq.a",
                  "/usr/lib/x86_64-linux-gnu/pkgconfig/sq.pc",
                  "/usr/lib/x86_64-linux-gnu/cmake/sq/sqConfig.cmake",
                  "/usr/share/doc/libsq-dev/copyright"],
}


def deb_of(outdir, package):
    found = glob.glob(os.path.join(outdir, package + "_*_amd64.deb"))
    return found[0] if len(found) == 1 else None


def field(deb, name):
    return run(["dpkg-deb", "-f", deb, name]).stdout.strip()


def check_packages(outdir):
    debs = {}
    for package, paths in CONTENTS.items():
        deb = deb_of(outdir, package)
        if not report(deb is not None, f"{package}: one package file"):
            continue
        debs[package] = deb
        listed = {line.split()[-1].lstrip(".").split(" -> ")[0]
                  for line in run(["dpkg-deb", "-c", deb]).stdout.splitlines()}
        listed |= {line.split()[-3].lstrip(".") for line in
                   run(["dpkg-deb", "-c", deb]).stdout.splitlines() if " -> " in line}
        missing = [p for p in paths if p not in listed]
        report(not missing, f"{package}: holds {len(paths)} named files", f"missing {missing}")
    if "lsz" in debs:
        out = run(["dpkg-deb", "-c", debs["lsz"]]).stdout
        binary = [line for line in out.splitlines() if line.endswith("./usr/bin/lsz")]
        report(bool(binary) and binary[0].startswith("-rwxr-xr-x"), "lsz: the binary is executable")
        report("libc6" in field(debs["lsz"], "Depends"), "lsz: depends on what it links",
               field(debs["lsz"], "Depends"))
    if "libsq-dev" in debs and "libsq0" in debs:
        version = field(debs["libsq0"], "Version")
        report(f"libsq0 (= {version})" in field(debs["libsq-dev"], "Depends"),
               "libsq-dev: depends on libsq0 of its version", field(debs["libsq-dev"], "Depends"))
        with tempfile.TemporaryDirectory() as control:
            run(["dpkg-deb", "-e", debs["libsq0"], control])
            shlibs = open(os.path.join(control, "shlibs")).read() if os.path.exists(
                os.path.join(control, "shlibs")) else ""
            triggers = open(os.path.join(control, "triggers")).read() if os.path.exists(
                os.path.join(control, "triggers")) else ""
        report(shlibs.startswith("libsq 0 libsq0"), "libsq0: has its shlibs entry", shlibs)
        report("activate-noawait ldconfig" in triggers, "libsq0: triggers ldconfig", triggers)
    return debs


def check_unpacked(debs, source, work):
    root = os.path.join(work, "root")
    for deb in debs.values():
        run(["dpkg", "-x", deb, root], check=True)
    lsz = os.path.join(root, "usr/bin/lsz")
    version = run([lsz, "--version"])
    report(version.returncode == 0 and field(debs["lsz"], "Version") in version.stdout,
           "lsz --version says the package's version", version.stdout + version.stderr)
    # A small product: the demo's texts and a second stage.
    product = os.path.join(work, "product")
    os.makedirs(product)
    for name in ("README.TXT", "NOTES.TXT"):
        with open(os.path.join(source, "demo/product", name), "rb") as f:
            data = f.read()
        with open(os.path.join(product, name), "wb") as f:
            f.write(data)
    with open(os.path.join(product, "RUNINST.EXE"), "wb") as f:
        f.write(b"MZ" + bytes(254))
    medium = os.path.join(work, "medium")
    made = run([lsz, "media", product, "-o", medium, "-q", "--title", "Package check"])
    report(made.returncode == 0 and os.path.exists(os.path.join(medium, "SETUP.EXE")),
           "lsz media with no --deliverables builds a medium", made.stdout + made.stderr)
    staged = run([lsz, "stage", medium, "--test"])
    report(staged.returncode == 0, "lsz stage --test passes on that medium",
           staged.stdout + staged.stderr)
    # As a CD image: written by lsz itself, read through the image reader module it loads.
    image = os.path.join(work, "medium.iso")
    made = run([lsz, "media", product, "-o", image, "-q", "--title", "Package check"])
    staged = run([lsz, "stage", image, "--test"]) if made.returncode == 0 else made
    report(staged.returncode == 0 and "iso" in staged.stdout,
           "lsz media -o NAME.iso, and lsz stage --test of that image", staged.stdout + staged.stderr)

    # A C program against the unpacked libsq-dev: pkg-config finds it from its own place.
    libdir = os.path.join(root, "usr/lib/x86_64-linux-gnu")
    env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(libdir, "pkgconfig"),
               LD_LIBRARY_PATH=libdir)
    flags = run(["pkg-config", "--cflags", "--libs", "sq"], env=env)
    program = os.path.join(work, "sq_example")
    built = run(["cc", "-o", program, os.path.join(source, "examples/sq_example.c")]
                + flags.stdout.split(), env=env)
    archives = sorted(glob.glob(os.path.join(medium, "*.LSZ")))
    if not report(len(archives) == 1, "the medium holds the product's archive", str(archives)):
        return None
    archive = archives[0]
    listing = run([program, archive], env=env) if built.returncode == 0 else built
    report(listing.returncode == 0 and "README.TXT" in listing.stdout,
           "a C program built with pkg-config against libsq-dev lists an archive",
           flags.stderr + listing.stdout + listing.stderr)
    return archive


def check_zip(outdir, archive, work):
    zips = glob.glob(os.path.join(outdir, "lsz-*-win32.zip"))
    if not report(len(zips) == 1, "one Windows zip"):
        return
    with zipfile.ZipFile(zips[0]) as z:
        names = sorted(n.split("/", 1)[1] for n in z.namelist())
        z.extractall(work)
    expected = sorted(["lsz.exe", "deliverables/SETUP.EXE", "deliverables/UNSQUISH.DLL",
                       "deliverables/MFC30.DLL", "README.txt", "LICENSE.txt"])
    report(names == expected, "the zip holds lsz.exe, the deliverables, README and LICENSE",
           str(names))
    try:
        import winharness
    except ImportError:
        winharness = None
    if winharness is None or not os.path.exists(winharness.WINE):
        RESULTS["skipped"] += 1
        print("skipped: lsz.exe under Wine (no Wine here)")
        return
    session = winharness.WineSession()
    session.open()
    try:
        exe = glob.glob(os.path.join(work, "lsz-*-win32", "lsz.exe"))[0]
        # Output through a file, not a pipe: Wine's service processes inherit the streams
        # and outlive the program, and a pipe would wait for them.
        with tempfile.TemporaryFile() as out:
            code = subprocess.run([winharness.WINE, exe, "l", os.path.basename(archive)],
                                  cwd=os.path.dirname(archive), env=session.wine_environment(),
                                  stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                                  timeout=300).returncode
            out.seek(0)
            text = out.read().decode("utf-8", "replace")
    finally:
        session.close()
    report(code == 0 and "README.TXT" in text, "lsz.exe from the zip lists an archive under Wine",
           text)


def check_again(outdir, again):
    for path in sorted(glob.glob(os.path.join(outdir, "*.deb")) +
                       glob.glob(os.path.join(outdir, "*.zip"))):
        other = os.path.join(again, os.path.basename(path))
        same = os.path.exists(other) and open(path, "rb").read() == open(other, "rb").read()
        report(same, f"a second run gives the same bytes: {os.path.basename(path)}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("outdir")
    parser.add_argument("--again")
    parser.add_argument("--source", default=os.path.dirname(os.path.dirname(
        os.path.abspath(__file__))))
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        debs = check_packages(args.outdir)
        archive = None
        if set(debs) == set(CONTENTS):
            archive = check_unpacked(debs, args.source, work)
        if archive:
            check_zip(args.outdir, archive, work)
    if args.again:
        check_again(args.outdir, args.again)
    line = f"{RESULTS['passed']} passed, {RESULTS['failed']} failed"
    if RESULTS["skipped"]:
        line += f", {RESULTS['skipped']} skipped"
    print(line)
    return 1 if RESULTS["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
