#!/usr/bin/env bash
# The bash completion of idr210, run as bash runs it: bash-completion's functions loaded, then the
# script; for each command line COMP_WORDS, COMP_CWORD, COMP_LINE and COMP_POINT are set, the
# function called, and COMPREPLY compared with the words expected (sorted).
#
# completion_test.sh SCRIPT PROGRAM [BASH_COMPLETION]: PROGRAM's help names the options the
# completion must offer, so the two cannot drift apart.
set -uo pipefail

script=$1
program=$(realpath "$2")
library=${3:-/usr/share/bash-completion/bash_completion}
# shellcheck source=/dev/null
source "$library" || exit 1
# shellcheck source=/dev/null
source "$script" || exit 1

# Files and folders for the file arguments, in a folder of their own.
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder" || exit 1
mkdir desk
touch hardware_IDR210.so sample.json notes.txt

passed=0
failed=0

# case NAME "COMMAND LINE" EXPECTED...: the line is completed at its end.
case_() {
    local name=$1 line=$2
    shift 2
    local expected actual
    expected=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
    COMP_LINE=$line
    COMP_POINT=${#line}
    read -r -a COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _idr210 idr210 "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    actual=$(printf '%s\n' "${COMPREPLY[@]+"${COMPREPLY[@]}"}" | sed '/^$/d' | sort | tr '\n' ' ')
    [[ -n "$*" ]] || expected=""
    if [[ "$actual" == "$expected" ]]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAILED $name: '$line' gives [$actual], expected [$expected]" >&2
    fi
}

global=(--help --version --module --device-dir --scenario --replay-timing --yes --no --json --trace)
case_ Subcommands "idr210 " anonymise beep info read replay serve uid watch
case_ SubcommandByPrefix "idr210 re" read replay
case_ SubcommandAfterAnOptionsValue "idr210 --device-dir desk w" watch
case_ NoSecondSubcommand "idr210 read "
case_ GlobalOptions "idr210 --" "${global[@]}"
case_ ReadsOptions "idr210 read --" "${global[@]}" --type
case_ WatchsOptions "idr210 watch --" "${global[@]}" --interval --limit
case_ ServesOptions "idr210 serve --" "${global[@]}" --listen --allow-origin --token-file \
    --per-user --keep-portraits --new-token --show-token
case_ SubcommandAfterATokenFile "idr210 --token-file read s" serve
case_ OptionByPrefix "idr210 watch --int" --interval
case_ CardTypes "idr210 read --type " identity ic
case_ CardTypeByPrefix "idr210 read --type id" identity
case_ ModuleIsALibraryOrFolder "idr210 --module " desk hardware_IDR210.so
case_ ScenarioIsAnyFile "idr210 read --scenario " desk hardware_IDR210.so notes.txt sample.json
case_ DeviceDirIsAFolder "idr210 --device-dir " desk
case_ IntervalIsANumber "idr210 watch --interval "
case_ RecordingIsAnyFile "idr210 replay " desk hardware_IDR210.so notes.txt sample.json
case_ TokenFileIsAnyFile "idr210 serve --token-file " desk hardware_IDR210.so notes.txt sample.json
case_ NewTokenIsAnyFile "idr210 serve --new-token " desk hardware_IDR210.so notes.txt sample.json

# The long options that `idr210 [SUBCOMMAND] --help` names.
help_options() {
    "$program" "$@" --help | grep -oE -- '(^|[ ,(])--[a-z-]+' | sed 's/^[ ,(]//' | sort -u
}
mapfile -t program_options < <(help_options)
case_ GlobalOptionsOfTheHelp "idr210 --" "${program_options[@]}"
for subcommand in read uid info beep watch serve replay anonymise; do
    mapfile -t own < <(help_options "$subcommand")
    case_ "OptionsOfTheHelpOf_$subcommand" "idr210 $subcommand --" \
        $(printf '%s\n' "${program_options[@]}" "${own[@]}" | sort -u)
done

echo "$passed passed, $failed failed"
((failed == 0))
