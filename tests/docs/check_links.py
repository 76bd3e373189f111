#!/usr/bin/env python3
"""Every relative link of the project's documents leads somewhere.

check_links.py ROOT

Reads README.md and docs/*.md under ROOT, and every other Markdown file of the checkout that they
link to, in turn. Each relative link, inline ([text](path#anchor)) or a reference definition
([name]: path), must name a file or folder that exists, and its anchor, if any, a heading of the
Markdown file it names (GitHub's slugs). Links with a scheme (https:, mailto:) are not followed;
text in code spans and fenced blocks is no link. Prints one line per broken link; exit code 1
when there is any.
"""
import re
import sys
from pathlib import Path
from urllib.parse import unquote

FENCE = re.compile(r"^\s*(```|~~~)")
CODE_SPAN = re.compile(r"(`+).*?\1")
INLINE_LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+.*)?$")
HEADING = re.compile(r"^\s{0,3}#{1,6}\s+(.*?)\s*#*\s*$")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def prose_lines(path):
    """The lines of a Markdown file outside fenced blocks, with code spans blanked."""
    fenced = False
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if FENCE.match(line):
            fenced = not fenced
            continue
        if not fenced:
            yield number, line


def slug(heading):
    """GitHub's anchor of a heading: its text without markup, lower case, punctuation dropped,
    blanks turned into hyphens."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)
    text = text.replace("`", "").replace("*", "")
    text = re.sub(r"<[^>]+>", "", text)
    return re.sub(r"[^\w\- ]", "", text.strip().lower()).replace(" ", "-")


def anchors(path):
    found = set()
    counts = {}
    for _, line in prose_lines(path):
        match = HEADING.match(line)
        if match:
            base = slug(match.group(1))
            count = counts.get(base, 0)
            counts[base] = count + 1
            found.add(base if count == 0 else f"{base}-{count}")
    return found


def links(path):
    for number, line in prose_lines(path):
        line = CODE_SPAN.sub("", line)
        for pattern in (INLINE_LINK, REFERENCE):
            for match in pattern.finditer(line):
                yield number, match.group(1)


def main():
    root = Path(sys.argv[1]).resolve()
    pending = [root / "README.md", *sorted((root / "docs").glob("*.md"))]
    seen = set()
    failures = []
    anchor_cache = {}
    while pending:
        document = pending.pop(0)
        if document in seen:
            continue
        seen.add(document)
        for number, target in links(document):
            if SCHEME.match(target):
                continue
            where = f"{document.relative_to(root)}:{number}"
            path_part, _, anchor = target.partition("#")
            linked = (document.parent / unquote(path_part)).resolve() if path_part else document
            if not linked.exists():
                failures.append(f"{where}: {target}: no such file")
                continue
            if root not in linked.parents and linked != root:
                failures.append(f"{where}: {target}: outside the checkout")
                continue
            if linked.suffix == ".md" and linked.is_file():
                pending.append(linked)
                if anchor:
                    if linked not in anchor_cache:
                        anchor_cache[linked] = anchors(linked)
                    if unquote(anchor) not in anchor_cache[linked]:
                        failures.append(f"{where}: {target}: no heading with that anchor")
            elif anchor:
                failures.append(f"{where}: {target}: an anchor into a file that is no Markdown")
    for failure in failures:
        print(failure)
    print(f"check_links: {len(seen)} documents, {len(failures)} broken links")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
