#!/usr/bin/env python3
"""Checks what idr210 printed under --json against docs/idr210.schema.json.

validate_json.py SCHEMA OUTPUT: every line of the file OUTPUT must be one JSON object that the
schema accepts. Each line that is not says why on standard error; the exit code is then 1.
"""
import json
import sys

from jsonschema import Draft202012Validator


def reasons(schema, validator, value):
    """What is wrong with `value`: its own type's complaints when it names a known type, rather
    than oneOf's summary of all six."""
    kind = value.get("type") if isinstance(value, dict) else None
    if isinstance(kind, str) and kind in schema["$defs"]:
        validator = Draft202012Validator(schema["$defs"][kind])
    return [error.message for error in validator.iter_errors(value)]


def problems(schema, validator, text):
    """Why each line of `text` breaks the contract, as readable lines."""
    found = []
    for number, line in enumerate(text.splitlines(), start=1):
        try:
            value = json.loads(line)
        except json.JSONDecodeError as error:
            found.append(f"line {number} is no JSON ({error}): {line}")
            continue
        for reason in reasons(schema, validator, value):
            found.append(f"line {number} breaks the schema ({reason}): {line}")
    return found


def main():
    schema_file, output_file = sys.argv[1:3]
    with open(schema_file, encoding="utf-8") as file:
        schema = json.load(file)
    Draft202012Validator.check_schema(schema)
    validator = Draft202012Validator(schema)
    with open(output_file, encoding="utf-8") as file:
        text = file.read()
    found = problems(schema, validator, text)
    for problem in found:
        print(problem, file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
