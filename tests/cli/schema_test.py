#!/usr/bin/env python3
"""The schema of idr210 --json holds every type strictly, and docs/cli.md's examples keep to it.

schema_test.py SCHEMA DOCUMENT: each type lists every key as required and allows no other; every
line of the document's json blocks is accepted and names a type, every type has an example; each
example with a stray key, or without one of its keys, is refused.
"""
import json
import re
import sys
from pathlib import Path

from jsonschema import Draft202012Validator

sys.path.insert(0, str(Path(__file__).parent))
from validate_json import problems  # noqa: E402


def examples(document):
    """The lines of the document's ```json blocks."""
    blocks = re.findall(r"^```json\n(.*?)^```", document, flags=re.MULTILINE | re.DOTALL)
    return [line for block in blocks for line in block.splitlines() if line.strip()]


def failures(schema, document):
    found = []
    Draft202012Validator.check_schema(schema)
    validator = Draft202012Validator(schema)
    for name, kind in schema["$defs"].items():
        keys = set(kind["properties"])
        if kind.get("additionalProperties") is not False:
            found.append(f"type {name} allows keys beyond its own")
        if set(kind.get("required", [])) != keys:
            found.append(f"type {name} does not require every key: {sorted(keys - set(kind.get('required', [])))}")
        if kind["properties"].get("type") != {"const": name}:
            found.append(f'type {name} does not fix its key "type" to "{name}"')
    lines = examples(document)
    shown = set()
    for problem in problems(schema, validator, "\n".join(lines)):
        found.append(f"the document's example {problem}")
    for line in lines:
        value = json.loads(line)
        shown.add(value.get("type"))
        broken = [dict(value, stray=None)]
        broken += [{k: v for k, v in value.items() if k != key} for key in value]
        for wrong in broken:
            if validator.is_valid(wrong):
                found.append(f"the schema accepts a changed example: {json.dumps(wrong, ensure_ascii=False)}")
    for name in schema["$defs"]:
        if name not in shown:
            found.append(f"the document has no example of type {name}")
    return found


def main():
    schema = json.loads(Path(sys.argv[1]).read_text(encoding="utf-8"))
    document = Path(sys.argv[2]).read_text(encoding="utf-8")
    found = failures(schema, document)
    for failure in found:
        print(failure, file=sys.stderr)
    print(f"{len(examples(document))} examples checked, {len(found)} problems")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
