#!/usr/bin/env python3
"""Checks kelo-ci --json documents against the schema the repository ships.

validate_json.py SCHEMA FILE...: each FILE holds one document. Prints one line
per failure and exits 1 when any document does not conform (or none was given).
"""
import json
import sys

import jsonschema


def main():
    if len(sys.argv) < 3:
        print("usage: validate_json.py SCHEMA FILE...", file=sys.stderr)
        return 1
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft7Validator.check_schema(schema)
    validator = jsonschema.Draft7Validator(schema)
    failures = 0
    for path in sys.argv[2:]:
        try:
            with open(path, encoding="utf-8") as f:
                document = json.load(f)
        except (OSError, ValueError) as error:
            print(f"{path}: not JSON: {error}")
            failures += 1
            continue
        for error in validator.iter_errors(document):
            print(f"{path}: {'/'.join(str(p) for p in error.absolute_path)}: {error.message}")
            failures += 1
    print(f"validate_json: {len(sys.argv) - 2} documents, {failures} problems")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
