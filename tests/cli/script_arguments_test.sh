#!/usr/bin/env bash
# scripts/idr210 runs the program in build/desk: each file argument of a command line must come
# out absolute against the caller's folder, every other word unchanged.
#
# script_arguments_test.sh SCRIPT: the script is sourced, which defines its functions and runs
# nothing, and its absolute_arguments is given each command line of the table.
set -uo pipefail

# shellcheck source=/dev/null
source "$1" || exit 1
here=$(mktemp -d)
trap 'rm -rf "$here"' EXIT
cd "$here" || exit 1

passed=0
failed=0

# case_ NAME "WORDS" "EXPECTED": both are words separated by blanks; <here> stands for the
# caller's folder.
case_() {
    local name=$1 expected
    read -r -a words <<<"$2"
    expected=${3//<here>/$here}
    absolute_arguments "${words[@]}"
    if [[ "${arguments[*]}" == "$expected" ]]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAILED $name: '$2' became '${arguments[*]}', not '$expected'"
    fi
}

case_ Replay "replay tests/session.jsonl" "replay <here>/tests/session.jsonl"
case_ ReplayWithGlobalOptionFirst "-j --device-dir dev replay s.jsonl" \
    "-j --device-dir <here>/dev replay <here>/s.jsonl"
case_ AnonymiseBothFiles "anonymise in.jsonl out/anonymous.jsonl" \
    "anonymise <here>/in.jsonl <here>/out/anonymous.jsonl"
case_ ScenarioAfterSubcommand "read --scenario s.json" "read --scenario <here>/s.json"
case_ OptionWithEquals "--module=lib/m.so --scenario=s.json read" \
    "--module=<here>/lib/m.so --scenario=<here>/s.json read"
case_ TokenFile "serve --listen 127.0.0.1:0 --token-file token" \
    "serve --listen 127.0.0.1:0 --token-file <here>/token"
case_ NewToken "serve --new-token=t" "serve --new-token=<here>/t"
case_ AbsolutePathsStay "--scenario /s.json replay /r.jsonl" "--scenario /s.json replay /r.jsonl"
# No file: an origin, an interval and a beep's length stay words.
case_ ValuesThatAreNoFiles "serve --allow-origin http://localhost:8080" \
    "serve --allow-origin http://localhost:8080"
case_ BeepLength "beep 50" "beep 50"
case_ WatchOptions "watch --interval 5 --limit 2" "watch --interval 5 --limit 2"
case_ CardType "read --type ic" "read --type ic"
# A value-taking option's value is no subcommand: the replay after it still takes a file.
case_ ValueBeforeSubcommand "--type ic replay r.jsonl" "--type ic replay <here>/r.jsonl"
case_ AfterTheEndOfOptions "anonymise -- -in.jsonl out.jsonl" \
    "anonymise -- <here>/-in.jsonl <here>/out.jsonl"

echo "script_arguments_test: $passed passed, $failed failed"
((failed == 0))
