#!/usr/bin/env python3
"""The module's sources, as an integrator takes them, compiled against declarations alone.

declarations_build.py SOURCE_DIR DECLARATIONS_DIR --take PATH... -- COMPILER FLAG...

Copies the folders and files an integrator takes from SOURCE_DIR (--take, relative to it) into an
empty folder, beside the declaration-only copies of the host's and the reader maker's headers in
DECLARATIONS_DIR, and compiles every C++ source among them there, with that folder as the only
include folder of the project. A source that needs anything of this project's host/ or sdk/ that
the real headers do not declare, or any other folder of the checkout, fails to compile.
"""

import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path


def parse_arguments(argv):
    if "--" not in argv:
        sys.exit("declarations_build.py: the compiler and its flags follow --")
    split = argv.index("--")
    parser = argparse.ArgumentParser()
    parser.add_argument("source", type=Path)
    parser.add_argument("declarations", type=Path)
    parser.add_argument("--take", action="append", required=True)
    arguments = parser.parse_args(argv[:split])
    arguments.command = [word for word in argv[split + 1:] if word]
    if not arguments.command:
        sys.exit("declarations_build.py: no compiler after --")
    return arguments


def stage(arguments, root):
    """The integrator's tree in `root`: the declarations first, then what is taken."""
    shutil.copytree(arguments.declarations, root, dirs_exist_ok=True)
    for taken in arguments.take:
        source = arguments.source / taken
        target = root / taken
        if source.is_dir():
            shutil.copytree(source, target)
        elif source.is_file():
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(source, target)
        else:
            sys.exit(f"declarations_build.py: {source} does not exist")
    return sorted(root.glob("**/*.cpp"))


def compile_one(command, root, source):
    result = subprocess.run(command + ["-I", str(root), "-fsyntax-only", str(source)],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return source.relative_to(root), result.returncode, result.stdout


def main(argv):
    arguments = parse_arguments(argv)
    with tempfile.TemporaryDirectory(prefix="idr210-declarations-") as scratch:
        root = Path(scratch)
        sources = stage(arguments, root)
        if not sources:
            sys.exit("declarations_build.py: the taken folders hold no C++ source")
        jobs = min(len(sources), len(os.sched_getaffinity(0)))
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            results = list(pool.map(lambda source: compile_one(arguments.command, root, source),
                                    sources))
    failed = [(name, output) for name, code, output in results if code != 0]
    for name, output in failed:
        print(f"--- {name}\n{output}")
    if failed:
        print(f"{len(failed)} of {len(results)} sources do not compile against the host's and the "
              f"maker's declarations alone: {', '.join(str(name) for name, _ in failed)}")
        return 1
    print(f"{len(results)} sources compile against the host's and the maker's declarations alone")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
