#!/usr/bin/env bash
# Runs the command transcripts of the documentation and compares what the
# commands print with what the documentation shows.
#
# usage: transcript.sh [--trim] WORKDIR < TRANSCRIPTS
#
# TRANSCRIPTS is a run of blocks. A block begins with a line of the
# character RS (octal 036), a blank and LABEL (the place in the
# documentation, for the report): a control character, so that no output
# line, such as a diff's "@@" hunk header, reads as one. In it, a line
# "$ COMMAND" is a command and the lines after it, up to the next command or block, are what it
# prints, standard output and standard error together as a terminal shows
# them. The commands of a block run one after the other in one bash, in
# WORKDIR, with standard input empty and the caller's PATH and environment;
# their output must match byte for byte, or with --trim after dropping
# trailing blanks of every line (a manual page cannot show them).
set -uo pipefail

trim=false
if [[ ${1:-} == --trim ]]; then
  trim=true
  shift
fi
workdir=$1

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

blocks=0
failures=0
label=""
script=$scratch/script
expected=$scratch/expected
actual=$scratch/actual

run_block() {
  [[ -n $label ]] || return 0
  blocks=$((blocks + 1))
  (cd "$workdir" && bash "$script" </dev/null >"$actual" 2>&1)
  if $trim; then
    sed -i 's/ *$//' "$actual" "$expected"
  fi
  if ! cmp -s "$expected" "$actual"; then
    failures=$((failures + 1))
    echo "FAIL: $label: the output differs (- shown, + printed)"
    sed 's/^/    /' "$script"
    diff -u "$expected" "$actual" | tail -n +3
  fi
}

: >"$script"
: >"$expected"
while IFS= read -r line || [[ -n $line ]]; do
  if [[ $line == $'\036 '* ]]; then
    run_block
    label=${line#$'\036 '}
    : >"$script"
    : >"$expected"
  elif [[ $line == "\$ "* ]]; then
    printf '%s\n' "${line#\$ }" >>"$script"
  else
    printf '%s\n' "$line" >>"$expected"
  fi
done
run_block

if ((blocks == 0)); then
  echo "FAIL: no transcript found"
  exit 1
fi
if ((failures > 0)); then
  echo "$failures of $blocks transcript(s) failed"
  exit 1
fi
echo "$blocks transcript(s) matched"
