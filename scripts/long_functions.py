#!/usr/bin/env python3
"""long_functions.py [ROOT]: the house figures of the library's code, from
Universal Ctags: how many functions run over 100 and over 200 lines, and the
longest five (tests, benchmarks and fuzz targets left out)."""
import json
import os
import subprocess
import sys

root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
folders = [f for f in ("host", "core", "builders", "engine", "export", "htmlparse", "htmlimport", "mailhook")
           if os.path.isdir(os.path.join(root, f))]
out = subprocess.run(["ctags", "-R", "--languages=C++", "--kinds-C++=f", "--fields=+ne", "--output-format=json", "-f",
                      "-", *folders], cwd=root, capture_output=True, text=True, check=True).stdout
lengths = []
for line in out.splitlines():
    tag = json.loads(line)
    if "end" in tag and "line" in tag:
        name = tag.get("scope", "") + ("::" if tag.get("scope") else "") + tag["name"]
        lengths.append((tag["end"] - tag["line"] + 1, name, f"{tag['path']}:{tag['line']}"))
lengths.sort(reverse=True)
print(f"functions over 100 lines: {sum(1 for n, _, _ in lengths if n > 100)}")
print(f"functions over 200 lines: {sum(1 for n, _, _ in lengths if n > 200)}")
for n, name, where in lengths[:5]:
    print(f"  {n:4d}  {name}  ({where})")
