# bash completion for deckprint, deckaudit, deckpunch, deckdiff and
# deckconvert.
#
# Installed as share/bash-completion/completions/deckprint, .../deckaudit,
# .../deckpunch, .../deckdiff and .../deckconvert (the same script under
# each name); it can also be sourced by hand.
# It completes options where the programs read options (--help and --version
# among them), nothing where they read a number, and file names where they
# read the deck file: card files (*.deck, *.dat, *.cb and the layouts' own
# *.bin, *.cbn, *.ebcdic, *.txt, *.octal, any case) and directories first, any file
# when no card file matches. Each program's options are one list, below. After the first deck file every word is a deck file,
# of any name, as both programs read them; nothing is completed after --help
# or --version, which end the command line.

# Fills COMPREPLY with the file names that complete $1. Names that begin
# with "-" would read as options, so they are left out unless $2 is "any".
_deck_tools_files() {
  local cur=$1 dashes=${2:-} name lower
  local -a all=() decks=() dirs=()
  while IFS= read -r name; do
    [[ -n $name ]] || continue
    [[ $name == -* && $dashes != any ]] && continue
    all+=("$name")
    lower=${name,,}
    if [[ -d $name ]]; then
      dirs+=("$name")
    elif [[ $lower == *.deck || $lower == *.dat || $lower == *.cb || $lower == *.bin ||
      $lower == *.cbn || $lower == *.ebcdic || $lower == *.txt || $lower == *.octal ]]; then
      decks+=("$name")
    fi
  done < <(compgen -f -- "$cur")
  if ((${#decks[@]} > 0)); then
    COMPREPLY=("${decks[@]}" "${dirs[@]}")
  else
    COMPREPLY=("${all[@]}")
  fi
  # Slashes after directories, quoting of odd characters; only possible when
  # bash itself called the function for a completion.
  compopt -o filenames 2>/dev/null || true
}

# The card codes of --hollerith=CODE.
_deck_tools_codes='029 026f 026c'

# --hollerith at word $1: how many words it takes (1, or 3 with "=" and the
# code, which bash splits off at the "="), and, when the word being completed
# is its code, the codes in COMPREPLY and status 0.
_deck_tools_hollerith() {
  local i=$1 cur=${COMP_WORDS[COMP_CWORD]}
  _deck_tools_taken=1
  [[ ${COMP_WORDS[i + 1]:-} == = ]] || return 1
  _deck_tools_taken=3
  if ((i + 1 == COMP_CWORD)); then
    mapfile -t COMPREPLY < <(compgen -W "$_deck_tools_codes" --)
    return 0
  fi
  if ((i + 2 == COMP_CWORD)); then
    mapfile -t COMPREPLY < <(compgen -W "$_deck_tools_codes" -- "$cur")
    return 0
  fi
  return 1
}

# The word being completed as --hollerith=CODE in one piece (an "=" that
# bash does not split at): the codes in COMPREPLY and status 0.
_deck_tools_hollerith_word() {
  local cur=${COMP_WORDS[COMP_CWORD]} code
  [[ $cur == --hollerith=* ]] || return 1
  COMPREPLY=()
  for code in $_deck_tools_codes; do
    [[ --hollerith=$code == "$cur"* ]] && COMPREPLY+=("--hollerith=$code")
  done
  return 0
}

# The card layouts of --format=LAYOUT (deckconvert -f takes them too).
_deck_tools_layouts='bin cbn ebcdic text octal auto'

# --format at word $1, split by bash at its "=": how many words it takes
# (3), and, when the word being completed is its layout, the layouts in
# COMPREPLY and status 0.
_deck_tools_format() {
  local i=$1 cur=${COMP_WORDS[COMP_CWORD]}
  _deck_tools_taken=1
  [[ ${COMP_WORDS[i + 1]:-} == = ]] || return 1
  _deck_tools_taken=3
  if ((i + 1 == COMP_CWORD)); then
    mapfile -t COMPREPLY < <(compgen -W "$_deck_tools_layouts" --)
    return 0
  fi
  if ((i + 2 == COMP_CWORD)); then
    mapfile -t COMPREPLY < <(compgen -W "$_deck_tools_layouts" -- "$cur")
    return 0
  fi
  return 1
}

# The word being completed as --format=LAYOUT in one piece.
_deck_tools_format_word() {
  local cur=${COMP_WORDS[COMP_CWORD]} layout
  [[ $cur == --format=* ]] || return 1
  COMPREPLY=()
  for layout in $_deck_tools_layouts; do
    [[ --format=$layout == "$cur"* ]] && COMPREPLY+=("--format=$layout")
  done
  return 0
}

# Each program's options, as its --help lists them ("=" after one that
# takes its value only so).
_deckaudit_options='-a -f -q --hollerith --sequence --sequence= --format= -h --help --version'
_deckprint_options='-c -r -d -k -u - --hollerith --format= --threads= -h --help --version'
_deckdiff_options='-q -u -U --unified --unified= --color --color= --hollerith --listing --format=
  -- -h --help --version'
_deckconvert_options='-f --from --format= -t --to --hollerith --code --cards= --sort --sort=
  --renumber --renumber= -o --output --force --identify -h --help --version'

# deckaudit [-a] [-f] [-q] [--hollerith[=CODE]] [--sequence[=FROM-TO]] [--format=LAYOUT] deck-file...,
# deckaudit --help, deckaudit --version
_deckaudit() {
  local cur=${COMP_WORDS[COMP_CWORD]} i
  COMPREPLY=()
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      -a | -f | -q | --hollerith=* | --format=* | --sequence=*) ;;
      --hollerith)
        _deck_tools_hollerith "$i" && return 0
        ((i += _deck_tools_taken - 1))
        ;;
      --format)
        _deck_tools_format "$i" && return 0
        ((i += _deck_tools_taken - 1))
        ;;
      --sequence)
        # "--sequence = FROM-TO", split by bash at its "=": a field, nothing to offer.
        if [[ ${COMP_WORDS[i + 1]:-} == = ]]; then
          ((i + 2 >= COMP_CWORD)) && return 0
          ((i += 2))
        fi
        ;;
      -h | --help | --version) return 0 ;;
      *)
        # A deck is named already: the words after it are decks too.
        _deck_tools_files "$cur" any
        return 0
        ;;
    esac
  done
  _deck_tools_hollerith_word && return 0
  _deck_tools_format_word && return 0
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$_deckaudit_options" -- "$cur")
    [[ ${COMPREPLY[*]} == *= ]] && compopt -o nospace 2>/dev/null
  else
    _deck_tools_files "$cur"
  fi
}

# deckprint [-c position] [-r record] [-d] [-k] [-u] [--hollerith[=CODE]]
# [--format=LAYOUT] [--threads=N] [-] [deck-file...], deckprint --help, deckprint --version
_deckprint() {
  local cur=${COMP_WORDS[COMP_CWORD]} i word
  COMPREPLY=()
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    case $word in
      -c | -r)
        ((i++))  # its value is the next word
        ((i == COMP_CWORD)) && return 0  # a number: nothing to offer
        ;;
      -c* | -r* | -d | -k | -u | --hollerith=* | --format=* | --threads=*) ;;
      --hollerith)
        _deck_tools_hollerith "$i" && return 0
        ((i += _deck_tools_taken - 1))
        ;;
      --format)
        _deck_tools_format "$i" && return 0
        ((i += _deck_tools_taken - 1))
        ;;
      -h | --help | --version) return 0 ;;
      *)
        # "-" or the first deck: the words after it are decks, whatever
        # they look like.
        _deck_tools_files "$cur" any
        return 0
        ;;
    esac
  done
  _deck_tools_hollerith_word && return 0
  _deck_tools_format_word && return 0
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$_deckprint_options" -- "$cur")
    [[ ${COMPREPLY[*]} == *= ]] && compopt -o nospace 2>/dev/null
  else
    _deck_tools_files "$cur"
  fi
}

complete -F _deckaudit deckaudit
complete -F _deckprint deckprint

# deckdiff [-q] [-u | -U N | --unified[=N]] [--color[=WHEN]]
# [--hollerith[=CODE] | --listing] [--format=LAYOUT] DECK1 DECK2,
# deckdiff --help, deckdiff --version
#
# Options anywhere (getopt_long), a number after -U, WHEN after --color=,
# deck files after "--" whatever their names; no deck after the second.
_deckdiff() {
  local cur=${COMP_WORDS[COMP_CWORD]} i word decks=0 options=true
  COMPREPLY=()
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if ! $options; then
      ((decks++))
      continue
    fi
    if [[ $word == --color && ${COMP_WORDS[i + 1]:-} == = ]]; then
      ((i + 2 >= COMP_CWORD)) && {
        local when=${COMP_WORDS[i + 2]:-}
        ((i + 1 == COMP_CWORD)) && when=""
        mapfile -t COMPREPLY < <(compgen -W 'auto always never' -- "$when")
        return 0
      }
      ((i += 2))
      continue
    fi
    if [[ $word == --unified && ${COMP_WORDS[i + 1]:-} == = ]]; then
      ((i + 2 >= COMP_CWORD)) && return 0  # a number: nothing to offer
      ((i += 2))
      continue
    fi
    case $word in
      -U)
        ((i++))  # its number is the next word
        ((i == COMP_CWORD)) && return 0
        ;;
      -q | -u | -U* | --unified | --unified=* | --color | --color=* | --listing | --hollerith=* | \
        --format=*) ;;
      --hollerith)
        _deck_tools_hollerith "$i" && return 0
        ((i += _deck_tools_taken - 1))
        ;;
      --format)
        _deck_tools_format "$i" && return 0
        ((i += _deck_tools_taken - 1))
        ;;
      --) options=false ;;
      -h | --help | --version) return 0 ;;  # they end the command line
      *) ((decks++)) ;;
    esac
  done
  if $options; then
    if [[ $cur == --color=* ]]; then
      mapfile -t COMPREPLY < <(compgen -W '--color=auto --color=always --color=never' -- "$cur")
      return 0
    fi
    _deck_tools_hollerith_word && return 0
    _deck_tools_format_word && return 0
    if [[ $cur == -* ]]; then
      mapfile -t COMPREPLY < <(compgen -W "$_deckdiff_options" -- "$cur")
      [[ ${COMPREPLY[*]} == *= ]] && compopt -o nospace 2>/dev/null
      return 0
    fi
    ((decks >= 2)) && return 0
    _deck_tools_files "$cur"
  else
    ((decks >= 2)) && return 0
    _deck_tools_files "$cur" any
  fi
}

complete -F _deckdiff deckdiff

# deckpunch [options] [text-file]
#
# Options may stand anywhere (getopt_long): options after "-", a file name
# after -o and --output, nothing after an option that takes a number, any
# file as the one text file, and after "--" the text file whatever its name.
# Long options count as getopt_long reads them: --out is --output, and
# --output=NAME (which bash splits at the "=") takes its value in place;
# --hollerith takes its code only after an "=".
_deckpunch_options='-o --output --force --upper --expand-tabs --packed --fill-every-gap
  --repeat --noise --first-seq --clear-marker --break-checksum --sequence --tail
  --no-end-mark --hollerith --format= -h --help --version'

# The long option that $1 names as getopt_long reads it: itself, or the one
# option it is the beginning of; nothing when it names none or several.
_deckpunch_long() {
  local name found=""
  for name in $_deckpunch_options; do
    name=${name%=}
    [[ $name == --* ]] || continue
    [[ $name == "$1" ]] && { echo "$name"; return; }
    if [[ $name == "$1"* ]]; then
      [[ -n $found ]] && return
      found=$name
    fi
  done
  echo "$found"
}

# Fills COMPREPLY with the files and folders that complete $1; names that
# begin with "-" only when $2 is "any".
_deckpunch_texts() {
  local name
  COMPREPLY=()
  while IFS= read -r name; do
    [[ -n $name ]] || continue
    [[ $name == -* && ${2:-} != any ]] && continue
    COMPREPLY+=("$name")
  done < <(compgen -f -- "$1")
  compopt -o filenames 2>/dev/null || true
}

_deckpunch() {
  local cur=${COMP_WORDS[COMP_CWORD]} i word long value="" named=false
  COMPREPLY=()
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ -n $value ]]; then
      # The option's value, or the "=" before it.
      [[ $word == = ]] || value=""
      continue
    fi
    case $word in
      --)
        # The next word is the text file, whatever it looks like.
        ((i + 1 == COMP_CWORD)) && _deckpunch_texts "$cur" any
        return 0
        ;;
      -o) value=-o ;;
      --*=*) ;;
      --?*)
        long=$(_deckpunch_long "$word")
        if [[ $long == --hollerith ]]; then
          _deck_tools_hollerith "$i" && return 0
          ((i += _deck_tools_taken - 1))
          continue
        fi
        case $long in
          --output | --repeat | --noise | --first-seq | --clear-marker | --break-checksum | \
            --sequence | --tail | --format) value=$long ;;
        esac
        ;;
      -?*) ;;
      *) named=true ;;  # the text file ("-": standard input)
    esac
  done
  [[ -z $value ]] && _deck_tools_hollerith_word && return 0
  if [[ -z $value && $cur == --format=* ]]; then
    mapfile -t COMPREPLY < <(compgen -W \
      '--format=bin --format=cbn --format=ebcdic --format=text --format=octal' -- "$cur")
    return 0
  fi
  [[ $cur == = ]] && cur=""  # just after "--option="
  if [[ -n $value ]]; then
    # A number: nothing to offer. A deck file: deck files and folders first.
    [[ $value == -o || $value == --output ]] && _deck_tools_files "$cur"
    [[ $value == --format ]] &&
      mapfile -t COMPREPLY < <(compgen -W 'bin cbn ebcdic text octal' -- "$cur")
    return 0
  fi
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$_deckpunch_options" -- "$cur")
    [[ ${COMPREPLY[*]} == *= ]] && compopt -o nospace 2>/dev/null
  elif ! $named; then
    _deckpunch_texts "$cur"
  fi
}

complete -F _deckpunch deckpunch

# deckconvert [--format=LAYOUT] -t LAYOUT [--hollerith[=CODE]] [--cards=RANGE] [--sort[=FROM-TO]]
# [--renumber[=FROM-TO[,START[,STEP]]]] [-o OUT [--force]] FILE...,
# deckconvert --identify [--hollerith[=CODE]] FILE...: options anywhere
# (getopt_long), layouts after --format, -f and -t, codes after --hollerith=
# and --code, any file name elsewhere.
_deckconvert() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]:-}
  local before=${COMP_WORDS[COMP_CWORD - 2]:-}
  COMPREPLY=()
  [[ $prev == = ]] && { prev=$before; }
  case $prev in
    -f | --from | --format)
      mapfile -t COMPREPLY < <(compgen -W "$_deck_tools_layouts" -- "${cur#=}")
      return 0
      ;;
    -t | --to)
      mapfile -t COMPREPLY < <(compgen -W 'bin cbn ebcdic text octal' -- "${cur#=}")
      return 0
      ;;
    --code | --hollerith)
      [[ $prev == --hollerith && ${COMP_WORDS[COMP_CWORD - 1]} != = ]] && prev=""
      mapfile -t COMPREPLY < <(compgen -W "$_deck_tools_codes" -- "${cur#=}")
      return 0
      ;;
    -o | --output)
      _deck_tools_files "${cur#=}" any
      return 0
      ;;
    --cards) return 0 ;;  # a range of card numbers: nothing to offer
    --sort | --renumber)
      # A field after the "=", nothing to offer; without one a file follows.
      [[ ${COMP_WORDS[COMP_CWORD - 1]} == = ]] && return 0
      ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$_deckconvert_options" -- "$cur")
    [[ ${COMPREPLY[*]} == *= ]] && compopt -o nospace 2>/dev/null
  else
    _deck_tools_files "$cur" any
  fi
}
complete -F _deckconvert deckconvert
