#!/usr/bin/env python3
"""Compiles and runs every C and C++ snippet of the README against the
built library, each in a fresh temporary directory, and runs every hdfutil
line of its shell snippets: on the example product, on a small archive of
daily grids written here (days/), and on the real sample files where they
are present; then every Python snippet whose manifests those lines made,
in the same directory.

check_readme.py README CC CXX LIBDIR HDFUTIL EXAMPLE SAMPLES -- COMPILE_FLAGS...
"""
import os
import re
import shlex
import subprocess
import sys
import tempfile


def main():
    readme, cc, cxx, libdir, hdfutil, example, samples = sys.argv[1:8]
    flags = sys.argv[sys.argv.index("--") + 1:]
    text = open(readme, encoding="utf-8").read()
    snippets = re.findall(r"```(c|cpp)\n(.*?)```", text, re.S)
    if not snippets:
        print("no C or C++ snippet found in", readme)
        return 1
    failures = 0
    for n, (lang, code) in enumerate(snippets, 1):
        with tempfile.TemporaryDirectory() as tmp:
            src = os.path.join(tmp, "snippet." + lang)
            exe = os.path.join(tmp, "snippet")
            with open(src, "w") as f:
                f.write(code)
            compiler = [cc, "-std=c99"] if lang == "c" else [cxx, "-std=c++17"]
            cmd = compiler + ["-Wall", "-Wextra", "-Werror", src, "-o", exe] + flags + [
                "-L" + libdir, "-lhdf_utils", "-Wl,-rpath," + libdir]
            built = subprocess.run(cmd, capture_output=True, text=True)
            if built.returncode != 0:
                print(f"snippet {n} ({lang}) does not compile:\n{built.stderr}")
                failures += 1
                continue
            ran = subprocess.run([exe], cwd=tmp, capture_output=True, text=True)
            status = "ok" if ran.returncode == 0 else f"exit {ran.returncode}"
            print(f"snippet {n} ({lang}): {status}\n{ran.stdout}{ran.stderr}")
            failures += ran.returncode != 0
    failures += run_tool_lines(text, hdfutil, example, samples)
    return 1 if failures else 0


# The README's sample names, and the real files that stand for them.
SAMPLE_FILES = {
    "3A11.HDF": "3A11.20020301.7.HDF",
    "3B42.HDF": "3B42.001003.5.HDF",
    "MOD04_L2.hdf": "MOD04_L2.A2015021.0020.051.NRT.hdf",
    "MOD05_L2.hdf": "MOD05_L2.A2019336.2315.061.2019337071952.hdf",
    "avhrr.hdf": "avhrr.hdf",
    "test_modis.hdf": "test_modis.hdf",
}
# The README's archive directory: the sample files' own.
SAMPLE_ARCHIVE = "archive/"


# The README's archive of daily grids, written here with pyhdf: a few
# days of one deflated, calibrated grid with a fill value, each file with
# the inventory metadata that dates it.
DAILY_ARCHIVE = "days"
DAILY_INVENTORY = """GROUP = INVENTORYMETADATA
  GROUP = RANGEDATETIME
    OBJECT = RANGEBEGINNINGDATE
      NUM_VAL = 1
      VALUE = "2021-01-%02d"
    END_OBJECT = RANGEBEGINNINGDATE
    OBJECT = RANGEBEGINNINGTIME
      NUM_VAL = 1
      VALUE = "00:00:00.000000"
    END_OBJECT = RANGEBEGINNINGTIME
  END_GROUP = RANGEDATETIME
END_GROUP = INVENTORYMETADATA
END
"""


def write_daily_archive(tmp, days=4):
    import numpy
    from pyhdf.SD import SD, SDC
    os.makedirs(os.path.join(tmp, DAILY_ARCHIVE))
    for d in range(1, days + 1):
        f = SD(os.path.join(tmp, DAILY_ARCHIVE, f"day{d:02d}.hdf"), SDC.WRITE | SDC.CREATE)
        sds = f.create("sst", SDC.INT16, (18, 36))
        sds.setfillvalue(-999)
        sds.setcompress(SDC.COMP_DEFLATE, 6)
        values = (numpy.arange(18 * 36).reshape(18, 36) % 500 + 2700 + d).astype(numpy.int16)
        values[d, d] = -999
        sds[:] = values
        sds.setcal(0.01, 0.0, 0.0, 0.0, SDC.INT16)
        sds.endaccess()
        f.attr("CoreMetadata.0").set(SDC.CHAR8, DAILY_INVENTORY % d)
        f.attr("LocalGranuleID").set(SDC.CHAR8, f"day{d:02d}")
        f.end()


# Lines of the HDF-EOS2 component, skipped when hdfutil is built without it.
EOS_WORDS = ("eos", "geo", "--geo")


def run_tool_lines(text, hdfutil, example, samples):
    # A comment is a "#" after a blank and before one (or the line's end),
    # so that '#3' and 'Optical_*' are read as a shell reads them.
    lines = [shlex.split(re.split(r"\s#(?:\s|$)", l)[0]) for block in re.findall(r"```sh\n(.*?)```", text, re.S)
             for l in block.splitlines() if l.startswith("hdfutil ")]
    if not lines:
        print("no hdfutil line found in the README")
        return 1
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        os.makedirs(os.path.join(tmp, "build"))
        subprocess.run([example, os.path.join(tmp, "build", "product.hdf")], check=True,
                       capture_output=True)
        write_daily_archive(tmp)
        for words in lines:
            if os.environ.get("HDF_UTILS_README_NO_EOS") and any(w in EOS_WORDS for w in words[1:3]):
                print("skipped (hdfutil built without HDF-EOS2):", " ".join(words))
                continue
            args = []
            for w in words[1:]:
                if w in SAMPLE_FILES:
                    w = os.path.join(samples, SAMPLE_FILES[w])
                elif w == SAMPLE_ARCHIVE:
                    w = samples
                args.append(w)
            missing = [a for a in args if (a.endswith((".hdf", ".HDF")) or a == samples) and
                       not os.path.exists(os.path.join(tmp, a))]
            if missing:
                print("skipped (sample files absent):", " ".join(words))
                continue
            ran = subprocess.run([hdfutil] + args, cwd=tmp, capture_output=True, text=True)
            # Several files end with the summary line, and only it when all were read.
            quiet = not ran.stderr or re.fullmatch(r"hdfutil: \d+ files?: \d+ (read|combined), 0 failed\n",
                                                   ran.stderr)
            # A line writing its output with -o may print nothing.
            ok = ran.returncode == 0 and (ran.stdout or "-o" in args) and quiet
            # A dump whose values are all masked ("_") shows a reader nothing to check.
            values = [v for l in ran.stdout.splitlines() if not l.startswith("#") for v in l.split()]
            if words[1] == "dump" and values and all(v == "_" for v in values):
                print("FAILED (every value printed is masked): " + " ".join(words))
                failures += 1
                continue
            print(("ok: " if ok else "FAILED: ") + " ".join(words))
            if not ok:
                print(ran.stdout + ran.stderr)
                failures += 1
        failures += run_python_blocks(text, tmp)
    return failures


# A Python snippet runs where the shell lines ran, once every manifest it
# opens is there (a snippet on a sample's manifest made by no line checked
# here is skipped).
def run_python_blocks(text, tmp):
    failures = 0
    for n, code in enumerate(re.findall(r"```python\n(.*?)```", text, re.S), 1):
        needs = re.findall(r'(?:fo=|open_dataset\(|open_zarr\()"([^"]+)"', code)
        absent = [m for m in needs if not os.path.exists(os.path.join(tmp, m))]
        if absent:
            print(f"python snippet {n}: skipped ({', '.join(absent)} not made here)")
            continue
        src = os.path.join(tmp, f"snippet{n}.py")
        with open(src, "w") as f:
            f.write(code)
        ran = subprocess.run([sys.executable, src], cwd=tmp, capture_output=True, text=True, timeout=300)
        print(f"python snippet {n}: " + ("ok" if ran.returncode == 0 else f"FAILED (exit {ran.returncode})"))
        if ran.returncode != 0:
            print(ran.stdout + ran.stderr)
            failures += 1
    return failures


if __name__ == "__main__":
    sys.exit(main())
