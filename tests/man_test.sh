#!/usr/bin/env bash
# Checks of the manual pages.
#
# usage: man_test.sh lint PAGE...
#        man_test.sh examples BINDIR EXAMPLES-DIR PAGE...
#        man_test.sh diagnostics BINDIR EXAMPLES-DIR MAN-DIR
#        man_test.sh options BINDIR PAGE...
#        man_test.sh synopsis BINDIR README PAGE...
#
# lint: groff (or mandoc) reports nothing about the pages; skipped (status 77)
#   when neither is installed.
# synopsis: each program's usage lines in --help are its SYNOPSIS in the
#   page and its synopsis in the README (the block under its heading), but
#   for the lines of --help and --version; letter case and spacing aside.
# examples: every command of the EXAMPLES sections, run on the example decks,
#   prints what the page shows.
# diagnostics: every message that the programs print, on standard error or
#   as a check message on standard output, in a run through each way they
#   can fail, is listed word for word in the DIAGNOSTICS section of the page,
#   and every message listed there is printed by one of those runs.
# options: every option that `PROGRAM --help` lists (its lines "  -x ...") is
#   in the SYNOPSIS of the program's page and has an entry in its OPTIONS, and
#   every entry of OPTIONS is listed by --help.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export LC_ALL=C

# The text of a roff line with the escapes the pages use turned into
# characters; font changes are kept.
unescape() {
  sed -e 's/\\e/\x01/g' -e 's/\\-/-/g' -e "s/\\\\(aq/'/g" -e 's/\\(ha/^/g' \
    -e 's/\\(ti/~/g' -e 's/\\(ga/`/g' -e 's/\\(dq/"/g' -e 's/\\[&%]//g' -e 's/\x01/\\/g'
}

# The lines of section $2 of page $1.
section() {
  awk -v want="$2" '/^\.SH /{ on = ($0 == ".SH " want); next } on' "$1"
}

lint() {
  local page status=0 report
  if command -v groff >/dev/null; then
    for page in "$@"; do
      report=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
      if [[ -n $report ]]; then
        echo "FAIL: groff on $page:"
        echo "$report"
        status=1
      fi
    done
  elif command -v mandoc >/dev/null; then
    for page in "$@"; do
      report=$(mandoc -T lint -W warning "$page" 2>&1)
      if [[ -n $report ]]; then
        echo "FAIL: mandoc on $page:"
        echo "$report"
        status=1
      fi
    done
  else
    echo "SKIP: neither groff nor mandoc is installed (tools/install-deps test installs groff-base)"
    return 77
  fi
  ((status == 0)) && echo "the pages pass groff -ww / mandoc -T lint"
  return $status
}

examples() {
  local bindir exdir=$2 page work status
  bindir=$(cd "$1" && pwd)
  shift 2
  work=$(mktemp -d)
  ln -s "$(cd "$exdir" && pwd)"/* "$work"/
  status=0
  for page in "$@"; do
    # Each .EX block of EXAMPLES is one transcript.
    section "$page" EXAMPLES |
      awk -v page="$(basename "$page")" '
        /^\.EX/ { printf "\036 %s, example %d\n", page, ++n; on = 1; next }
        /^\.EE/ { on = 0; next }
        on' |
      unescape |
      PATH="$bindir:$PATH" "$here/transcript.sh" --trim "$work" || status=1
  done
  rm -rf "$work"
  return $status
}

# The DIAGNOSTICS entries of a page (the tag line after each .TP) as
# extended regular expressions: the bold text literal, each italic
# placeholder what it stands for in the runs below. A placeholder the test
# does not know matches nothing, so its entry fails the check.
templates() {
  local re
  local files='((damaged|sample|missing|tail|open|opentail|checksum)[.]deck|--help|[.]|/proc/self/mem)'
  # The system's descriptions begin with a capital; the programs' own are these.
  local reasons='([A-Z][^:]*|past the end of the deck|the deck ends inside the record|no such record number)'
  # deckpunch's texts and decks, the streams it names, and a temporary
  # folder that does not exist.
  files="($files|[a-z]+[.](txt|deck|cbn|ebcdic|bin)|standard (input|output)|/dev/null|missing)"
  section "$1" DIAGNOSTICS |
    awk '/^\.TP/ { tag = 1; next } tag { print; tag = 0 }' |
    sed -e 's/\\e/\x01/g' -e 's/\\fI/\x02/g' -e 's/\\f[BRP]/\x03/g' |
    unescape |
    sed -e 's/[]\\$^|{}?+()*.[]/\\&/g' -e 's/\x03\x02/\x02/g' -e 's/^/^/' -e 's/$/$/' |
    while IFS= read -r re; do
      re=${re//$'\x02'file$'\x03'/$files}
      re=${re//$'\x02'reason$'\x03'/$reasons}
      re=${re//$'\x02'reasons$'\x03'/[a-z]+: .+}
      re=${re//$'\x02'value$'\x03'/.+}
      re=${re//$'\x02'why$'\x03'/(card cut short|line too long|no character of (029|026f|026c)|no octal column value of a ~raw line)}
      re=${re//$'\x02'x$'\x03'/[cr]}
      re=${re//$'\x02'ccc$'\x03'/-?[0-7]+}
      re=${re//$'\x02'option$'\x03'/(-[a-zA-Z]|--[a-z-]+)}
      re=${re//$'\x02'l$'\x03'/[cku]}
      re=${re//$'\x02'codes$'\x03'/(029|026f|026c)((, | and )(029|026f|026c))*}
      re=${re//$'\x02'code$'\x03'/(029|026f|026c)}
      re=${re//$'\x02'layout$'\x03'/(cbn|ebcdic|text)}
      re=${re//$'\x02'punches$'\x03'/[0-9]+(-[0-9]+)*}
      for n in e g i j k m n; do
        re=${re//$'\x02'$n$'\x03'/-?[0-9]+}
      done
      re=${re//$'\x02'/(unknown placeholder: }
      printf '%s\n' "${re//$'\x03'/}"
    done
}

diagnostics() {
  local bindir exdir mandir
  bindir=$(cd "$1" && pwd)
  exdir=$(cd "$2" && pwd)
  mandir=$(cd "$3" && pwd)
  local status=0
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  ln -s "$(cd "$exdir" && pwd)"/*.deck "$work"/
  cd "$work" || return 1
  export PATH="$bindir:$PATH"
  deckpunch "$exdir/sample.txt" -o checksum.deck --break-checksum 2 || return 1
  deckpunch "$exdir/sample.txt" -o tail.deck --tail 37 || return 1
  deckpunch "$exdir/sample.txt" -o open.deck --no-end-mark || return 1
  deckpunch "$exdir/sample.txt" -o opentail.deck --no-end-mark --tail 37 || return 1
  deckpunch "$exdir/sample.txt" -o byte.deck --tail 1 || return 1
  # A Hollerith card with one column that is no character: all 12 rows.
  echo HELLO | deckpunch --hollerith -o nearly.deck || return 1
  printf '\360\377' | dd of=nearly.deck bs=1 conv=notrunc status=none
  # Decks joined end to end; files that are no deck.
  cat sample.deck damaged.deck >joined.deck
  head -c 160 /dev/zero | cat sample.deck - >padded.deck
  deckconvert -t cbn -o sample.cbn sample.deck || return 1
  deckconvert -t ebcdic -o hollerith.ebcdic hollerith.deck || return 1
  # Hollerith cards with a sequence field, the last card first.
  tac "$exdir/sample.txt" | deckpunch --hollerith -o reversed.deck || return 1

  # One run per way to fail: a bash command whose standard error and check
  # messages are the diagnostics of the program it runs.
  local -a audit_runs=(
    'deckaudit damaged.deck'
    'deckaudit'
    'deckaudit -a -f " "'
    'deckaudit missing.deck'
    'deckaudit "--help "'
    'deckaudit --h sample.deck'
    'deckaudit .'
    'deckaudit tail.deck'
    'deckaudit byte.deck'
    'deckaudit /proc/self/mem'
    'deckaudit -f sample.deck > /dev/full'
    'deckaudit --hollerith sample.deck'
    'deckaudit --hollerith=x sample.deck'
    'deckaudit hollerith.deck'
    'deckaudit sample.cbn'
    'deckaudit hollerith.ebcdic'
    'deckaudit --hollerith --sequence reversed.deck'
    'deckaudit --hollerith=026f --sequence hollerith.deck'
    'deckaudit --sequence sample.deck'
    'deckaudit --hollerith --sequence=0-9 sample.deck'
  )
  local -a print_runs=(
    'deckprint damaged.deck'
    'deckprint checksum.deck'
    'deckprint -r 2 sample.deck'
    'deckprint -r 2 damaged.deck'
    'deckprint -r 4 damaged.deck'
    'deckprint -r 8 damaged.deck'
    'deckprint -k damaged.deck'
    'deckprint -k checksum.deck'
    'deckprint -c'
    'deckprint -r " "'
    'deckprint -c x sample.deck'
    'deckprint -r99999999999 sample.deck'
    'deckprint -c 0 sample.deck'
    'deckprint -r0 sample.deck'
    'deckprint < /dev/null'
    'deckprint < sample.deck'
    'echo " " | deckprint'
    'deckprint 0<&-'
    'deckprint missing.deck'
    'deckprint - --help'
    'deckprint --h sample.deck'
    'deckprint .'
    'deckprint open.deck'
    'deckprint opentail.deck'
    'deckprint -r 99 sample.deck'
    'deckprint /proc/self/mem'
    'deckprint -c 999 sample.deck'
    'deckprint sample.deck > /dev/full'
    'deckprint --hollerith sample.deck'
    'deckprint --hollerith -k sample.deck'
    'deckprint --hollerith=x sample.deck'
    'deckprint --hollerith nearly.deck'
    'deckprint joined.deck'
    'cat /dev/zero | deckprint - -'
    'deckprint padded.deck'
    'deckprint hollerith.deck'
    'deckprint sample.cbn'
    'deckprint hollerith.ebcdic'
  )
  # deckdiff: a deck big enough for a hunk to outgrow memory.
  for _ in $(seq 800); do cat sample.deck; done >big.deck
  local -a diff_runs=(
    'deckdiff -U'
    'deckdiff -U -1 sample.deck sample.deck'
    'deckdiff -Ux sample.deck sample.deck'
    'deckdiff -U 99999999999 sample.deck sample.deck'
    'deckdiff --hollerith --listing sample.deck sample.deck'
    'deckdiff --hollerith=x sample.deck sample.deck'
    'deckdiff -x sample.deck sample.deck'
    'deckdiff --h sample.deck sample.deck'
    'deckdiff --listing=1 sample.deck sample.deck'
    'deckdiff --color=red sample.deck sample.deck'
    'deckdiff sample.deck'
    'deckdiff - -'
    'deckdiff sample.deck missing.deck'
    'deckdiff sample.deck tail.deck'
    'deckdiff sample.deck byte.deck'
    'deckdiff sample.deck /proc/self/mem'
    'deckdiff --listing sample.deck open.deck'
    'TMPDIR=missing deckdiff big.deck /dev/null'
    'deckdiff sample.deck damaged.deck > /dev/full'
  )
  # Card files of other layouts: cbn with a parity error and a card mark
  # out of place, a cbn card cut short, a text line too long, no card file.
  deckconvert -t cbn -o parity.cbn sample.deck || return 1
  printf '\003' | dd of=parity.cbn bs=1 seek=$((160 + 7)) conv=notrunc status=none
  printf '\201' | dd of=parity.cbn bs=1 seek=$((320 + 9)) conv=notrunc status=none
  cp parity.cbn parity2.cbn
  printf '\003' | dd of=parity2.cbn bs=1 seek=$((160 + 9)) conv=notrunc status=none
  printf '\201' | dd of=parity2.cbn bs=1 seek=$((320 + 11)) conv=notrunc status=none
  head -c 250 parity.cbn >short.cbn
  printf '%081d\n' 0 >long.txt
  # The first byte never 0217, cbn's end-of-file mark, which makes a cbn file.
  { printf '\001'; head -c 160 /dev/urandom | tr '\000-\377' '\001-\377\001'; } >noise.bin
  audit_runs+=(
    'deckaudit --format=cbn parity.cbn'
    'deckaudit --format=cbn short.cbn'
    'deckaudit --format=text long.txt'
    'deckaudit --format=auto noise.bin'
    'deckaudit --format=card sample.deck'
  )
  print_runs+=(
    'deckprint --format=cbn parity.cbn'
    'deckprint --format=cbn parity2.cbn'
    'deckprint --format=cbn short.cbn'
    'deckprint --format=auto noise.bin'
    'deckprint --format=card sample.deck'
  )
  diff_runs+=('deckdiff --format=auto sample.deck noise.bin')
  check_page "$mandir/deckaudit.1" "${audit_runs[@]}" || status=1
  check_page "$mandir/deckdiff.1" "${diff_runs[@]}" || status=1
  check_page "$mandir/deckprint.1" "${print_runs[@]}" || status=1

  # deckpunch: a text for each way a line can be refused, a deck that is
  # there already, and one run per way to fail.
  ln -s "$exdir"/*.txt . || return 1
  printf '%081d\n' 0 >long.txt
  printf '\t\t\t\t\t\t\t\t\t\tX\n' >tabs.txt
  printf 'A{B\n' >brace.txt
  printf 'Hello\n' >lower.txt
  printf 'A\tB\n' >tab.txt
  printf 'A\001B\n' >control.txt
  printf '%080d\n' 0 >wide.txt
  printf 'X = A & B\n' >amp.txt
  deckpunch -o made.deck sample.txt || return 1
  local -a punch_runs=(
    'deckpunch --bogus'
    'deckpunch --n sample.txt'
    'deckpunch --packed=yes sample.txt'
    'deckpunch sample.txt --repeat'
    'deckpunch --tail 160 sample.txt'
    'deckpunch --clear-marker 0 sample.txt'
    'deckpunch --sequence 2 sample.txt'
    'deckpunch sample.txt packed.txt'
    'deckpunch --clear-marker 99 sample.txt'
    'deckpunch --clear-marker 2 /dev/null'
    'deckpunch long.txt'
    'deckpunch --expand-tabs tabs.txt'
    'deckpunch brace.txt'
    'deckpunch lower.txt'
    'deckpunch tab.txt'
    'deckpunch control.txt'
    'deckpunch --packed wide.txt'
    'deckpunch --hollerith=027 sample.txt'
    'deckpunch --hollerith --packed sample.txt'
    'deckpunch --hollerith long.txt'
    'deckpunch --hollerith --expand-tabs tabs.txt'
    'deckpunch --hollerith=026f amp.txt'
    'deckpunch --hollerith=026f lower.txt'
    'deckpunch --hollerith tab.txt'
    'deckpunch -o made.deck sample.txt'
    'deckpunch -o sample.deck sample.txt'
    'deckpunch -o /dev/null sample.txt'
    'script -qec "deckpunch sample.txt" /dev/null | tr -d "\r" >&2'
    'deckpunch missing.txt'
    'deckpunch -o . sample.txt'
    'deckpunch sample.txt > /dev/full'
    'echo CARD | TMPDIR=missing deckpunch'
  )
  check_page "$mandir/deckpunch.1" "${punch_runs[@]}" || status=1
  return $status
}

# check_page PAGE RUN...: the messages of the runs against the page's list.
check_page() {
  local page=$1 name run line re found status=0
  shift
  name=$(basename "$page")
  local -a res=()
  mapfile -t res < <(templates "$page")
  if ((${#res[@]} == 0)); then
    echo "FAIL: $name: no DIAGNOSTICS entries found"
    return 1
  fi
  local -A used=()
  for run in "$@"; do
    local -a lines=()
    # Standard error, and the check messages among standard output.
    bash -c "$run" </dev/null >stdout 2>stderr
    mapfile -t lines < <(cat stderr; grep -E "^((Record|Card) [0-9]+ |<<< )" stdout)
    if ((${#lines[@]} == 0)); then
      echo "FAIL: $name: '$run' printed no message"
      status=1
    fi
    for line in "${lines[@]}"; do
      found=false
      for re in "${res[@]}"; do
        if [[ $line =~ $re ]]; then
          found=true
          used[$re]=1
        fi
      done
      if ! $found; then
        echo "FAIL: $name: '$run' printed a message that DIAGNOSTICS does not list:"
        echo "    $line"
        status=1
      fi
    done
  done
  # Only the mapping diagnostic of -u cannot come from a deck, and the
  # limit of 32-bit record numbers only from one of 343 GB.
  for re in "${res[@]}"; do
    if [[ -z ${used[$re]:-} && $re != *"No count mapping"* && $re != *"more than 2147483647"* ]]; then
      echo "FAIL: $name: no run printed the message listed as $re"
      status=1
    fi
  done
  ((status == 0)) && echo "$name: every message is listed, and every listed message is printed"
  return $status
}

options() {
  local bindir=$1 page name help option status=0
  shift
  for page in "$@"; do
    name=$(basename "$page" .1)
    if ! help=$("$bindir/$name" --help); then
      echo "FAIL: $name --help failed"
      status=1
      continue
    fi
    local -a listed=() entries=()
    # A value ("--hollerith[=CODE]", "--format=LAYOUT") is no part of the option's name.
    mapfile -t listed < <(sed -n 's/^  \(-[^= []*\)[^ ]* .*/\1/p' <<<"$help")
    # The first word of each tag of OPTIONS, fonts dropped.
    mapfile -t entries < <(section "$page" OPTIONS | awk '/^\.TP/ { getline; print }' | unescape |
      sed -e 's/\\f[BIRP]//g' -e 's/^\.B //' -e 's/[][ ,=].*//')
    local synopsis=" $(section "$page" SYNOPSIS | unescape | tr '\n' ' ') "
    if ((${#listed[@]} == 0)); then
      echo "FAIL: $name --help lists no option"
      status=1
    fi
    for option in "${listed[@]}"; do
      if [[ ! $synopsis =~ [[:space:][]$option[][:space:]=] ]]; then
        echo "FAIL: $name: $option is not in the SYNOPSIS of $(basename "$page")"
        status=1
      fi
      if [[ " ${entries[*]} " != *" $option "* ]]; then
        echo "FAIL: $name: $option has no entry in the OPTIONS of $(basename "$page")"
        status=1
      fi
    done
    for option in "${entries[@]}"; do
      if [[ " ${listed[*]} " != *" $option "* ]]; then
        echo "FAIL: $name: $option of the OPTIONS of $(basename "$page") is not in --help"
        status=1
      fi
    done
  done
  ((status == 0)) && echo "every option of --help is in the pages' SYNOPSIS and OPTIONS, and back"
  return $status
}

# A page's SYNOPSIS as text, one line a form: the font macros' words
# joined as they print (the alternating ones without blanks), .br ending a
# line.
synopsis_of_page() {
  section "$1" SYNOPSIS | unescape | sed -e 's/\\f[BIRP]//g' |
    awk '
      function words(text,   n, w, q) {
        n = 0
        while (length(text) > 0) {
          sub(/^ +/, "", text)
          if (text == "") break
          if (substr(text, 1, 1) == "\"") {
            q = index(substr(text, 2), "\"")
            w = substr(text, 2, q - 1)
            text = substr(text, q + 2)
          } else {
            q = index(text, " ")
            if (q == 0) { w = text; text = "" } else { w = substr(text, 1, q - 1); text = substr(text, q + 1) }
          }
          list[++n] = w
        }
        return n
      }
      /^\.br/ { print line; line = ""; next }
      /^\.(B|I) / {
        n = words(substr($0, 4)); t = list[1]
        for (k = 2; k <= n; ++k) t = t " " list[k]
        line = line " " t; next
      }
      /^\.(BR|RB|IR|RI|BI|IB) / {
        n = words(substr($0, 5)); t = ""
        for (k = 1; k <= n; ++k) t = t list[k]
        line = line " " t; next
      }
      /^\./ { next }
      { line = line " " $0 }
      END { print line }'
}

# Lines made alike: lower case, runs of blanks as one, none at the ends or
# inside brackets; the lines of --help and --version left out.
normal() {
  tr 'A-Z' 'a-z' | sed -e 's/  */ /g' -e 's/^ //' -e 's/ $//' -e 's/\[ /[/g' -e 's/ \]/]/g' |
    grep -v -E '^[a-z]+ --(help|version)$' | grep -v '^$'
}

synopsis() {
  local bindir=$1 readme=$2 page name status=0 help readme_lines man_lines
  shift 2
  for page in "$@"; do
    name=$(basename "$page" .1)
    help=$("$bindir/$name" --help | awk -v p="$name" '
      NR == 1 && index($0, "usage: " p " ") == 1 { sub(/^usage: /, ""); print; next }
      NR > 1 && index($0, "       " p " ") == 1 { print; next }
      { exit }' | normal)
    readme_lines=$(awk -v h="## $name" '
      $0 == h { on = 1; next }
      on && /^```/ { if (inside) exit; inside = 1; next }
      inside' "$readme" | normal)
    man_lines=$(synopsis_of_page "$page" | normal)
    if [[ -z $help ]]; then
      echo "FAIL: $name --help has no usage line"
      status=1
    fi
    if [[ $readme_lines != "$help" ]]; then
      echo "FAIL: the README's synopsis of $name is not its usage lines (< --help, > README):"
      diff <(echo "$help") <(echo "$readme_lines") | sed 's/^/    /'
      status=1
    fi
    if [[ $man_lines != "$help" ]]; then
      echo "FAIL: the SYNOPSIS of $name.1 is not its usage lines (< --help, > page):"
      diff <(echo "$help") <(echo "$man_lines") | sed 's/^/    /'
      status=1
    fi
  done
  ((status == 0)) && echo "every synopsis is the program's usage lines"
  return $status
}

mode=$1
shift
case $mode in
  lint) lint "$@" ;;
  examples) examples "$@" ;;
  diagnostics) diagnostics "$@" ;;
  options) options "$@" ;;
  synopsis) synopsis "$@" ;;
  *)
    echo "usage: man_test.sh lint|examples|diagnostics|options|synopsis ..." >&2
    exit 2
    ;;
esac
