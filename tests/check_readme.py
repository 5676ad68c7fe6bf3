#!/usr/bin/env python3
"""Compiles and runs every C and C++ snippet of the README against the
built library, each in a fresh temporary directory.

check_readme.py README CC CXX LIBDIR -- COMPILE_FLAGS...
"""
import os
import re
import subprocess
import sys
import tempfile


def main():
    readme, cc, cxx, libdir = sys.argv[1:5]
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
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
