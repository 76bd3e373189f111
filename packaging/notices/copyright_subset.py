#!/usr/bin/env python3
"""The notice of the named libraries out of a Debian copyright file in the machine-readable format.

Usage: copyright_subset.py COPYRIGHT LIBRARY-LIST

Boost's copyright file covers all of Boost, some 2 MB; the programs carry a few of its header
libraries. Kept: the header paragraph, the paragraph of every file ("Files: *"), each paragraph
whose files all lie in a listed library (libs/NAME/...), and the licence texts those paragraphs
name. The result is written to standard output.
"""
import re
import sys


def paragraphs(text):
    return [p for p in re.split(r'\n\s*\n', text) if p.strip()]


def licence_names(paragraph):
    """The licences a paragraph's first License line names: "BSL-1.0 and Zlib" names two."""
    first = field(paragraph, 'License').strip().split('\n')[0].strip()
    return set(re.split(r'\s+(?:and|or)\s+|\s*,\s*', first))


def field(paragraph, name):
    m = re.search(r'^%s:(.*(?:\n[ \t].*)*)' % re.escape(name), paragraph, re.M)
    return m.group(1) if m else None


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.split('\n\n')[1])
    with open(sys.argv[1], encoding='utf-8') as f:
        parts = paragraphs(f.read())
    with open(sys.argv[2], encoding='utf-8') as f:
        libraries = {line.split()[1] for line in f if line.strip() and not line.startswith('#')}
    kept, licences = [parts[0]], set()
    for part in parts[1:]:
        files = field(part, 'Files')
        if files is None:
            continue
        patterns = files.split()
        inside = all(any(p.startswith('libs/%s/' % lib) for lib in libraries) for p in patterns)
        if patterns == ['*'] or inside:
            kept.append(part)
            licences |= licence_names(part)
    for part in parts[1:]:
        if field(part, 'Files') is None and field(part, 'License') is not None:
            if licence_names(part) <= licences:
                kept.append(part)
    sys.stdout.write('\n\n'.join(p.strip('\n') for p in kept) + '\n')


if __name__ == '__main__':
    main()
