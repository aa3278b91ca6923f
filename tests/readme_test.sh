#!/usr/bin/env bash
# Runs the command transcripts of README.md (its ```console blocks) and
# compares their output byte for byte with what the README shows.
#
# usage: readme_test.sh README BINDIR EXAMPLES-DIR
#
# The commands run as a reader would run them from the top of the source
# tree with BINDIR on the PATH: in a scratch directory that holds the
# examples as examples/, so that the files they make land there.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
readme=$1
bindir=$(cd "$2" && pwd)
examples=$(cd "$3" && pwd)
export LC_ALL=C

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ln -s "$examples" "$work/examples"

awk '
  /^```console[ \t]*$/ { printf "\036 README.md, line %d\n", NR; on = 1; next }
  /^```/ { on = 0; next }
  on' "$readme" |
  PATH="$bindir:$PATH" "$here/transcript.sh" "$work"
