#!/usr/bin/env python3
"""The man page's section of every subcommand, from the program's own help.

man_subcommands.py PROGRAM OUTPUT

Runs `PROGRAM --help` for the list of subcommands, then `PROGRAM SUBCOMMAND --help` for each, and
writes OUTPUT, a help2man include file with the section SUBCOMMANDS: for each subcommand its usage
as a heading, its description, then each positional and option with its text, as help2man lays
out the top-level options. A subcommand added to the program comes with its options without a
change here.
"""
import re
import subprocess
import sys

ENTRY = re.compile(r"^  (\S.*?)(?:\s{2,}(\S.*))?$")
CONTINUATION = re.compile(r"^\s{3,}(\S.*)$")
HEADER = re.compile(r"^(\S.*):$")


def help_text(program, *arguments):
    result = subprocess.run([program, *arguments, "--help"], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, check=False)
    if result.returncode != 0:
        sys.exit(f"man_subcommands: {program} {' '.join(arguments)} --help failed "
                 f"(exit code {result.returncode}): {result.stderr.strip()}")
    return result.stdout


def blocks(text):
    """The first line, the usage without "Usage: ", and each block of entries by its header:
    {"Options": [(name, description), ...], ...}."""
    lines = text.splitlines()
    usage = next((line[len("Usage: "):] for line in lines if line.startswith("Usage: ")), "")
    found, current = {}, None
    for line in lines:
        header = HEADER.match(line)
        if header:
            current = found.setdefault(header.group(1), [])
        elif not line.strip():
            current = None
        elif current is not None and CONTINUATION.match(line) and current:
            name, description = current[-1]
            text_part = CONTINUATION.match(line).group(1)
            current[-1] = (name, f"{description} {text_part}".strip())
        elif current is not None and ENTRY.match(line):
            entry = ENTRY.match(line)
            current.append((entry.group(1), entry.group(2) or ""))
    return lines[0] if lines else "", usage, found


def roff(text):
    escaped = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + escaped if escaped.startswith((".", "'")) else escaped


def entry_name(name):
    """The option's or positional's names in bold, the value's name after them plain."""
    words = name.split(" ")
    return " ".join(f"\\fB{roff(word)}\\fR" if word.startswith("-") or index == 0 else roff(word)
                    for index, word in enumerate(words))


def main():
    program, output = sys.argv[1:3]
    _, _, top = blocks(help_text(program))
    subcommands = [name for name, _ in top.get("Subcommands", [])]
    if not subcommands:
        sys.exit(f"man_subcommands: {program} --help lists no subcommands")
    page = ["[SUBCOMMANDS]"]
    for subcommand in subcommands:
        description, usage, found = blocks(help_text(program, subcommand))
        page += [f'.SS "{roff(usage)}"', roff(description)]
        for block in ("Positionals", "Options"):
            for name, text in found.get(block, []):
                page += [".TP", entry_name(name), roff(text)]
    with open(output, "w", encoding="utf-8") as file:
        file.write("\n".join(page) + "\n")


if __name__ == "__main__":
    main()
