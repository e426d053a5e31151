#!/usr/bin/env python3
"""clang_syntax_check.py BUILD JOBS: compiles the tests, tools, benchmarks and
examples of a GCC build once more with clang, for its diagnostics alone
(-fsyntax-only, optimised and without assertions, as a Release build sees
them), every warning an error. The library itself is compiled by clang with
-Werror in the fuzz build; this pass covers the rest at a fraction of a
build's cost. Exits 1 on the first file that warns, after all have run."""
import concurrent.futures
import json
import os
import shlex
import subprocess
import sys

build, jobs = sys.argv[1], int(sys.argv[2])
root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
folders = [os.path.join(root, f) + os.sep for f in ("tests", "tools", "bench", "examples")]
# GCC's own options, and what only matters to code generation.
dropped = ("-fno-gnu-unique", "-c")
commands = []
with open(os.path.join(build, "compile_commands.json")) as f:
    for entry in json.load(f):
        if not any(entry["file"].startswith(folder) for folder in folders):
            continue
        args, skip = [], False
        for arg in shlex.split(entry["command"]):
            if skip:
                skip = False
            elif arg == "-o":
                skip = True
            elif arg not in dropped and not arg.startswith("-fsanitize") and not arg.endswith("ccache"):
                args.append(arg)
        args[0] = "clang++"
        commands.append((entry["file"], args + ["-fsyntax-only", "-O2", "-DNDEBUG", "-Werror"], entry["directory"]))


def check(command):
    source, args, directory = command
    return source, subprocess.run(args, cwd=directory, capture_output=True, text=True)


failed = 0
with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
    for source, done in pool.map(check, commands):
        if done.returncode != 0:
            failed += 1
            sys.stdout.write(done.stderr)
if not commands:
    sys.exit(f"clang check: no test, tool, benchmark or example in {build}/compile_commands.json")
print(f"clang check: {len(commands) - failed} of {len(commands)} files of the tests, tools, benchmarks and "
      "examples compile without a warning")
sys.exit(1 if failed else 0)
