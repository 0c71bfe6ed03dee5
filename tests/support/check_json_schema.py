#!/usr/bin/env python3
"""Checks JSON lines against zinth-provision's schema.

    check_json_schema.py SCHEMA [FILE...]   (no FILE: standard input)

The end-to-end scripts in Python import it and call checked_objects(text).

Every non-empty line must be one JSON object that the schema accepts, and its last step, when
it has steps, must be a done step with the object's own outcome. Prints how many lines were
checked; exits 1 at the first that fails.
"""
import json
import os
import sys

try:
    import jsonschema
except ImportError:
    sys.exit("check_json_schema.py: python3-jsonschema is not installed (scripts/install-deps test)")


def check_line(validator, line, where):
    obj = json.loads(line)
    error = jsonschema.exceptions.best_match(validator.iter_errors(obj))
    if error is not None:
        # Said against the outcome's own part of the schema, which names the member at fault.
        schema = validator.schema
        for part in schema["oneOf"]:
            if isinstance(obj, dict) and part["properties"]["outcome"].get("const") == obj.get("outcome"):
                own = jsonschema.Draft202012Validator(dict(part, **{"$defs": schema["$defs"]}))
                error = jsonschema.exceptions.best_match(own.iter_errors(obj)) or error
        raise ValueError("%s: %s\n  at %s: %s" % (where, line, "/".join(map(str, error.absolute_path)), error.message))
    steps = obj.get("steps")
    if steps is not None and (not steps or steps[-1]["step"] != "done" or steps[-1]["outcome"] != obj["outcome"]):
        raise ValueError("%s: the last step contradicts the outcome: %s" % (where, line))


SCHEMA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "zinth-provision.schema.json")


def validator_for(path=SCHEMA):
    return jsonschema.Draft202012Validator(json.load(open(path, encoding="utf-8")))


def checked_objects(text, where="output"):
    """The JSON objects of zinth-provision's output, one a line; ValueError when one is not as
    the schema says."""
    validator = validator_for()
    objects = []
    for number, line in enumerate(text.replace("\r", "").splitlines(), 1):
        if line.strip():
            check_line(validator, line.strip(), "%s:%d" % (where, number))
            objects.append(json.loads(line))
    return objects


def main():
    validator = validator_for(sys.argv[1])
    sources = [(name, open(name, encoding="utf-8")) for name in sys.argv[2:]] or [("stdin", sys.stdin)]
    checked = 0
    for name, stream in sources:
        for number, line in enumerate(stream, 1):
            line = line.strip()
            if not line:
                continue
            try:
                check_line(validator, line, "%s:%d" % (name, number))
            except ValueError as error:
                print("not as the schema says: %s" % error)
                return 1
            checked += 1
    print("%d JSON objects as the schema says" % checked)
    return 0


if __name__ == "__main__":
    sys.exit(main())
