#!/usr/bin/env python3
"""The documents' examples that can run here run, and say what the documents say.

check_examples.py ROOT BIN

Reads README.md and docs/*.md under ROOT for fenced blocks marked by an HTML comment on the line
before their fence, which a rendered page does not show:

  <!-- example runs [with NAME=PATH, FOLDER/, ...] -->
      before a ```sh block: the block runs in bash (set -e), and must end with exit code 0.
  <!-- example output [in SHOWN]: COMMANDS -->
      before a ```text block: what COMMANDS (one bash line) write, standard output and error
      together, must be the block, line for line. Exit codes do not count.

Each block runs in a fresh folder of its own holding the folder img, with BIN first on the PATH
(so that `idr210` is the program built there), standard input from the null device, and every
top-level entry of the checkout linked into it, so that paths like tests/cli/validate_json.py
resolve. "with" copies the checkout's file PATH to NAME and makes FOLDER/ first. In an output,
the folder's own path is written SHOWN (the path the document shows, such as
/home/user/hardware_IDR210/build/desk). Prints one line per example that failed; exit code 1
when there is any.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

FENCE = re.compile(r"^\s*(```|~~~)\s*(\w*)")
RUNS = re.compile(r"^<!-- example runs(?: with (.*?))? -->$")
OUTPUT = re.compile(r"^<!-- example output(?: in (\S+))?: (.*) -->$")
TIMEOUT = 60


def blocks(path):
    """(line number, marker match, kind, fence language, text) of each marked block."""
    lines = path.read_text(encoding="utf-8").splitlines()
    for number, line in enumerate(lines):
        marker = RUNS.match(line.strip()) or OUTPUT.match(line.strip())
        if not marker:
            continue
        kind = "runs" if marker.re is RUNS else "output"
        fence = FENCE.match(lines[number + 1]) if number + 1 < len(lines) else None
        if not fence:
            yield number + 1, marker, kind, None, None
            continue
        body = []
        for inner in lines[number + 2:]:
            if FENCE.match(inner):
                break
            body.append(inner)
        yield number + 1, marker, kind, fence.group(2), "\n".join(body) + "\n"


def folder_for(root, setup):
    """A fresh folder with img, the checkout's entries linked in and `setup`'s files made."""
    folder = Path(tempfile.mkdtemp(prefix="idr210-docs-"))
    (folder / "img").mkdir()
    for entry in root.iterdir():
        if entry.name not in ("build", "img", ".git"):
            (folder / entry.name).symlink_to(entry)
    for item in filter(None, (part.strip() for part in (setup or "").split(","))):
        if item.endswith("/"):
            (folder / item).mkdir(parents=True, exist_ok=True)
        else:
            name, _, source = item.partition("=")
            shutil.copyfile(root / source, folder / name)
    return folder


def run(script, folder, binaries):
    environment = dict(os.environ, PATH=f"{binaries}{os.pathsep}{os.environ.get('PATH', '')}")
    return subprocess.run(["bash", "-c", script], cwd=folder, env=environment,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=TIMEOUT)


def check(root, binaries, document, number, marker, kind, language, text):
    """The failure of one example, or None."""
    where = f"{document.relative_to(root)}:{number}"
    expected_language = "sh" if kind == "runs" else "text"
    if language != expected_language:
        return f"{where}: the marker stands before no ```{expected_language} block"
    folder = folder_for(root, marker.group(1) if kind == "runs" else None)
    try:
        if kind == "runs":
            done = run("set -e\n" + text, folder, binaries)
            if done.returncode != 0:
                output = done.stdout.decode("utf-8", "replace")
                return f"{where}: exit code {done.returncode}:\n{output}"
            return None
        shown, commands = marker.group(1), marker.group(2)
        output = run(commands, folder, binaries).stdout.decode("utf-8", "replace")
        if shown:
            output = output.replace(str(folder.resolve()), shown)
        if output != text:
            return f"{where}: `{commands}` writes\n{output}instead of\n{text}"
        return None
    except subprocess.TimeoutExpired:
        return f"{where}: did not end within {TIMEOUT} s"
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    root = Path(sys.argv[1]).resolve()
    binaries = Path(sys.argv[2]).resolve()
    documents = [root / "README.md", *sorted((root / "docs").glob("*.md"))]
    failures = []
    count = 0
    for document in documents:
        for number, marker, kind, language, text in blocks(document):
            count += 1
            failure = check(root, binaries, document, number, marker, kind, language, text)
            if failure:
                failures.append(failure)
    for failure in failures:
        print(failure)
    print(f"check_examples: {count} examples, {len(failures)} failed")
    return 1 if failures or count == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
