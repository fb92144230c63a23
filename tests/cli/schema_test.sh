#!/bin/bash
# The JSON documents of kelo-ci against its schema (cli/kelo-ci.schema.json):
# every document that the in-process tests parse (cli_tests writes them to
# KELO_CLI_JSON_OUT), and those of the real program for bad usage and "ports"
# (exit code 0 where a sequencer exists, 4 where none does).
#   schema_test.sh CLI_TESTS KELO_CI SCHEMA
set -u
cli_tests=$1 kelo_ci=$2 schema=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

KELO_CLI_JSON_OUT=$dir "$cli_tests" --gtest_brief=1 >"$dir/tests.log" 2>&1 || { cat "$dir/tests.log"; exit 1; }
"$kelo_ci" discover --timeout soon --json >"$dir/usage.json" 2>/dev/null
[ $? -eq 3 ] || { echo "bad usage did not exit with 3"; exit 1; }
"$kelo_ci" ports --json --settings /nonexistent.pkts >"$dir/ports.json" 2>/dev/null
code=$?
[ $code -eq 0 ] || [ $code -eq 4 ] || { echo "ports exited with $code"; exit 1; }

count=$(find "$dir" -name '*.json' | wc -l)
# The in-process tests parse more than ten documents; far fewer means they were not written.
[ "$count" -ge 10 ] || { echo "only $count documents to check"; exit 1; }
python3 "$here/validate_json.py" "$schema" "$dir"/*.json
