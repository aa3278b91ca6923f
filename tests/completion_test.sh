#!/usr/bin/env bash
# The bash completion of deckprint, deckaudit, deckpunch, deckdiff and deckconvert: sources the
# script, sets COMP_WORDS and COMP_CWORD as bash would, calls the completion
# function and compares COMPREPLY (sorted) with what a user should be offered.
#
# With BINDIR, also: every option that a program's --help lists is in the
# program's one list of options.
#
# usage: completion_test.sh COMPLETION-SCRIPT [BINDIR]
set -uo pipefail

script=$1
bindir=${2:+$(cd "$2" && pwd)}
# shellcheck source=/dev/null
source "$script" || { echo "cannot source $script"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir decks notes
touch -- a.deck b.DAT c.cb readme.txt -odd.deck decks/x.deck notes/y.txt
touch -- decks/p.cbn decks/q.BIN decks/r.ebcdic decks/s.txt decks/t.png decks/u.octal

failures=0

# check WORDS... :: EXPECTED...: the last word is the one being completed.
check() {
  local -a words=() expected=()
  while [[ $1 != :: ]]; do words+=("$1"); shift; done
  shift
  expected=("$@")
  local registration
  registration=$(complete -p "${words[0]}" 2>/dev/null) || {
    echo "FAIL: no completion registered for ${words[0]}"
    failures=$((failures + 1))
    return
  }
  local function=${registration#*-F }
  function=${function%% *}
  COMP_WORDS=("${words[@]}")
  COMP_CWORD=$((${#words[@]} - 1))
  COMP_LINE="${words[*]}"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=(stale)
  "$function" "${words[0]}" "${words[COMP_CWORD]}" "${words[COMP_CWORD - 1]}"
  local got want
  got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort)
  want=$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort)
  if [[ $got != "$want" ]]; then
    echo "FAIL: ${words[*]}|"
    echo "  expected: ${want//$'\n'/ }"
    echo "  got:      ${got//$'\n'/ }"
    failures=$((failures + 1))
  fi
}

# deckaudit: options while options are read, deck files and directories
# first, any file when no deck file matches; after the first deck, decks of
# any name.
check deckaudit - :: -a -f -q --hollerith --sequence --sequence= --format= -h --help --version
check deckaudit -q - :: -a -f -q --hollerith --sequence --sequence= --format= -h --help --version
check deckaudit -f --v :: --version
check deckaudit --help '' ::
check deckaudit a.deck -- ::
check deckaudit -a -f '' :: a.deck b.DAT c.cb decks notes readme.txt
check deckaudit '' :: a.deck b.DAT c.cb decks notes readme.txt
check deckaudit r :: readme.txt
check deckaudit n :: notes
check deckaudit decks/ :: decks/p.cbn decks/q.BIN decks/r.ebcdic decks/s.txt decks/u.octal decks/x.deck
check deckaudit notes/ :: notes/y.txt
check deckaudit zz ::
check deckaudit a.deck '' :: -odd.deck a.deck b.DAT c.cb decks notes readme.txt
check deckaudit a.deck b.deck - :: -odd.deck
check deckaudit a.deck -f -a ::
check deckaudit -x '' :: -odd.deck a.deck b.DAT c.cb decks notes readme.txt
# --hollerith: the codes after its "=", as bash splits the word there or not.
check deckaudit --h :: --hollerith --help
check deckaudit --hollerith = :: 029 026f 026c
check deckaudit --hollerith = 026 :: 026f 026c
check deckaudit --hollerith=02 :: --hollerith=029 --hollerith=026f --hollerith=026c
check deckaudit --hollerith = 026f -a '' :: a.deck b.DAT c.cb decks notes readme.txt
check deckaudit --hollerith -f '' :: a.deck b.DAT c.cb decks notes readme.txt
check deckaudit --hollerith=026c - :: -a -f -q --hollerith --sequence --sequence= --format= -h --help --version
check deckaudit a.deck --hollerith = ''  :: -odd.deck a.deck b.DAT c.cb decks notes readme.txt

# deckprint: a number after -c and -r, a file of any name after -; after
# the first deck, decks of any name.
check deckprint - :: -c -r -d -k -u - --hollerith --format= --threads= -h --help --version
check deckprint -d - :: -c -r -d -k -u - --hollerith --format= --threads= -h --help --version
check deckprint -u --h :: --help --hollerith
check deckprint --version '' ::
check deckprint -c -- ::
check deckprint -c '' ::
check deckprint -r '' ::
check deckprint -c 5 -r '' ::
check deckprint -c 5 '' :: a.deck b.DAT c.cb decks notes readme.txt
check deckprint -c5 -r12 -d -k -u '' :: a.deck b.DAT c.cb decks notes readme.txt
check deckprint -c5 -r12 -d -u - :: -c -r -d -k -u - --hollerith --format= --threads= -h --help --version
check deckprint - '' :: -odd.deck a.deck b.DAT c.cb decks notes readme.txt
check deckprint - -o :: -odd.deck
check deckprint - a.deck '' :: -odd.deck a.deck b.DAT c.cb decks notes readme.txt
check deckprint r :: readme.txt
check deckprint a.deck '' :: -odd.deck a.deck b.DAT c.cb decks notes readme.txt
check deckprint a.deck -u ::
check deckprint a.deck -o :: -odd.deck
check deckprint -- '' :: -odd.deck a.deck b.DAT c.cb decks notes readme.txt
check deckprint --hollerith = 0 :: 029 026f 026c
check deckprint --hollerith = '' :: 029 026f 026c
check deckprint --hollerith=026 :: --hollerith=026f --hollerith=026c
check deckprint --hollerith = 029 -r '' ::
check deckprint --hollerith -r 2 -d '' :: a.deck b.DAT c.cb decks notes readme.txt
check deckprint - --hollerith '' :: -odd.deck a.deck b.DAT c.cb decks notes readme.txt
check deckprint - --help '' :: -odd.deck a.deck b.DAT c.cb decks notes readme.txt

# deckpunch: options anywhere, long ones as getopt_long reads them; deck
# files and folders first after -o; nothing after a number option; any file
# as the one text file, whatever its name after "--".
texts=(a.deck b.DAT c.cb decks notes readme.txt)
check deckpunch --u :: --upper
check deckpunch --f :: --fill-every-gap --first-seq --force --format=
check deckpunch -o '' :: a.deck b.DAT c.cb decks notes readme.txt
check deckpunch --upper --output r :: readme.txt
check deckpunch --out '' :: a.deck b.DAT c.cb decks notes readme.txt
check deckpunch --output = '' :: a.deck b.DAT c.cb decks notes readme.txt
check deckpunch --output = :: a.deck b.DAT c.cb decks notes readme.txt
check deckpunch --output = a.deck '' :: "${texts[@]}"
check deckpunch -o out.deck '' :: "${texts[@]}"
check deckpunch -oout.deck '' :: "${texts[@]}"
check deckpunch --repeat '' ::
check deckpunch --rep '' ::
check deckpunch --sequence = '' ::
check deckpunch --tail 37 '' :: "${texts[@]}"
check deckpunch --repeat=5 '' :: "${texts[@]}"
check deckpunch --n '' :: "${texts[@]}"
check deckpunch '' :: "${texts[@]}"
check deckpunch notes/ :: notes/y.txt
check deckpunch readme.txt '' ::
check deckpunch - '' ::
check deckpunch readme.txt --up :: --upper
check deckpunch -- '' :: -odd.deck "${texts[@]}"
check deckpunch --upper -- -o :: -odd.deck
check deckpunch -- -odd.deck '' ::
check deckpunch -- -odd.deck -- ::
check deckpunch --ho :: --hollerith
check deckpunch --hollerith = :: 029 026f 026c
check deckpunch --hol = 026 :: 026f 026c
check deckpunch --hollerith=02 :: --hollerith=029 --hollerith=026f --hollerith=026c
check deckpunch --hollerith = 026f '' :: "${texts[@]}"
check deckpunch --hollerith --upper '' :: "${texts[@]}"
check deckpunch --hollerith -o '' :: a.deck b.DAT c.cb decks notes readme.txt


# deckdiff: options before the decks, nothing for -U's number, two decks
# (any name after "--" or after the first deck), nothing after the second.
check deckdiff - :: -q -u -U --unified --unified= --color --color= --hollerith --listing --format= -- -h \
  --help --version
check deckdiff --format = '' :: bin cbn ebcdic text octal auto
# Options may follow a deck (getopt_long): a name that begins with "-" only after "--".
check deckdiff --format=cbn a.deck '' :: a.deck b.DAT c.cb decks notes readme.txt
check deckdiff a.deck --c :: --color --color=
check deckdiff --color=a :: --color=auto --color=always
check deckdiff --color = '' :: auto always never
check deckdiff --unified = '' ::
check deckdiff --unified = 1 '' :: a.deck b.DAT c.cb decks notes readme.txt
check deckdiff a.deck -- '' :: -odd.deck a.deck b.DAT c.cb decks notes readme.txt
check deckdiff -q --l :: --listing
check deckdiff -U '' ::
check deckdiff -U 5 '' :: a.deck b.DAT c.cb decks notes readme.txt
check deckdiff -U5 a.deck '' :: a.deck b.DAT c.cb decks notes readme.txt
check deckdiff --hollerith = :: 029 026f 026c
check deckdiff --hollerith=026f a.deck '' :: a.deck b.DAT c.cb decks notes readme.txt
check deckdiff a.deck b.DAT '' ::
check deckdiff -- - :: -odd.deck
check deckdiff --help '' ::

# --format=LAYOUT in deckprint and deckaudit, split at "=" by bash or not.
check deckprint --format = '' :: bin cbn ebcdic text octal auto
check deckaudit --format = c :: cbn
check deckaudit --format=e :: --format=ebcdic
check deckprint --format = cbn -d '' :: a.deck b.DAT c.cb decks notes readme.txt

# deckconvert: layouts after -f and -t (auto only after -f), codes after
# --code, any file elsewhere.
check deckconvert -f '' :: bin cbn ebcdic text octal auto
check deckconvert -t '' :: bin cbn ebcdic text octal
check deckconvert --car :: --cards=
check deckconvert --cards = '' ::
check deckconvert -t o :: octal
check deckconvert --to = e :: ebcdic
check deckconvert --code = 026 :: 026f 026c
check deckconvert --id :: --identify
check deckconvert --format = c :: cbn
check deckconvert --hollerith = 026 :: 026f 026c
check deckconvert --h :: --hollerith --help
check deckconvert -t cbn r :: readme.txt
# The sequence field: a field after "=", nothing to offer; files after it.
check deckconvert --so :: --sort --sort=
check deckconvert --ren :: --renumber --renumber=
check deckconvert --renumber = '' ::
check deckconvert --sort = 1-8 '' :: -odd.deck a.deck b.DAT c.cb decks notes readme.txt
check deckconvert --sort r :: readme.txt
check deckaudit --hollerith --seq :: --sequence --sequence=
check deckaudit --hollerith --sequence = '' ::
check deckaudit --hollerith --sequence = 73-80 '' :: a.deck b.DAT c.cb decks notes readme.txt
check deckaudit --hollerith --sequence=1-8 '' :: a.deck b.DAT c.cb decks notes readme.txt
# The layouts' extensions are card files too.
check deckprint --format=cbn decks/ :: decks/p.cbn decks/q.BIN decks/r.ebcdic decks/s.txt decks/u.octal decks/x.deck
check deckpunch --format = '' :: bin cbn ebcdic text octal
check deckpunch --format=e :: --format=ebcdic

# Every option of --help in the program's list.
if [[ -n $bindir ]]; then
  for program in deckaudit deckprint deckpunch deckdiff deckconvert; do
    list_name=_${program}_options
    list=" $(tr '\n' ' ' <<<"${!list_name}") "
    while IFS= read -r option; do
      if [[ $list != *" $option "* && $list != *" $option= "* ]]; then
        echo "FAIL: $program: $option of --help is not in \$$list_name"
        failures=$((failures + 1))
      fi
    done < <("$bindir/$program" --help | grep -E '^  -' | sed -E 's/^  //; s/  .*//' |
      grep -oE '(^|[ ,(])(-[a-zA-Z]|--[a-z][a-z-]*)' | sed -E 's/^[ ,(]//' | sort -u)
  done
fi

if ((failures > 0)); then
  echo "$failures completion case(s) failed"
  exit 1
fi
echo "completion cases passed"
