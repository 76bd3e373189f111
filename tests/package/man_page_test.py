#!/usr/bin/env python3
"""The man page tells every subcommand with all that its own --help tells.

man_page_test.py PROGRAM MAN_PAGE_GZ

For each subcommand that `PROGRAM --help` lists, the man page must hold a subsection headed by
the subcommand's usage line, and every other line of `PROGRAM SUBCOMMAND --help` (its description,
each positional and option with its value and text), blanks collapsed, must stand in that
subsection as the reader sees it. Prints one line per thing missing; exit code 1 when any is.
"""
import gzip
import re
import subprocess
import sys

ROFF_FONT = re.compile(r"\\f[BIRP]|\\[&/,]")


def help_of(program, *arguments):
    return subprocess.run([program, *arguments, "--help"], stdout=subprocess.PIPE, text=True,
                          check=True).stdout


def collapse(text):
    return " ".join(text.split())


def subsections(page):
    """Each .SS heading of the page with the text below it up to the next heading, as read."""
    found, heading = {}, None
    for line in page.splitlines():
        text = ROFF_FONT.sub("", line).replace("\\-", "-").replace("\\e", "\\")
        if line.startswith(".SS "):
            heading = text[4:].strip().strip('"')
            found[heading] = []
        elif heading is not None and line.startswith(".SH"):
            heading = None
        elif heading is not None and not line.startswith("."):
            found[heading].append(text)
    return {heading: collapse(" ".join(lines)) for heading, lines in found.items()}


def main():
    program, man_page = sys.argv[1:3]
    with gzip.open(man_page, "rt", encoding="utf-8") as file:
        sections = subsections(file.read())
    top = help_of(program)
    listed = top.split("\nSubcommands:\n", 1)[1].split("\n\n", 1)[0]
    subcommands = [line.split()[0] for line in listed.splitlines() if line.startswith("  ")]
    problems = [] if subcommands else [f"{program} --help lists no subcommands"]
    for subcommand in subcommands:
        lines = help_of(program, subcommand).splitlines()
        usage = next(line[len("Usage: "):] for line in lines if line.startswith("Usage: "))
        if usage not in sections:
            problems.append(f"the man page has no subsection {usage!r} for {subcommand}")
            continue
        for line in lines:
            if line.strip() and not line.startswith("Usage: ") and not line.endswith(":"):
                if collapse(line) not in sections[usage]:
                    problems.append(f"the man page's {subcommand} lacks {collapse(line)!r}")
    for problem in problems:
        print(f"man page test: {problem}")
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
