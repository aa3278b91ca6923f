#!/usr/bin/env bash
# Installs the programs as a user would and runs the installed copies.
#
# usage: install_test.sh prefix BUILD-DIR SOURCE-DIR [DECKVIEW-HTML]
#        install_test.sh package BUILD-DIR SOURCE-DIR [DECKVIEW-HTML]
#
# prefix: `cmake --install BUILD-DIR --prefix P` into a scratch directory P.
# package: `cpack -G DEB` of BUILD-DIR, its contents listed with dpkg-deb -c,
#   unpacked into a scratch root with dpkg -x; skipped (status 77) when cpack
#   or the dpkg tools are missing.
# CMAKE and CPACK in the environment name the cmake and cpack to use.
# Either way the installed tree must hold exactly the four programs, their
# manual pages (the pages of the source) and their bash completion, and the
# installed programs must list, audit and compare the example decks and make one.
# DECKVIEW-HTML, when the build was configured with it (DECK_WEB_HTML): the
# tree must also hold that file as share/deckview/deckview.html and a desktop
# entry that opens it there.
set -uo pipefail
export LC_ALL=C

mode=$1
build=$(cd "$2" && pwd)
source_dir=$(cd "$3" && pwd)
examples=$source_dir/examples
web_html=${4:-}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The installed files, relative to the prefix, that a prefix must hold.
expected_files() {
  {
    printf '%s\n' \
      bin/deckaudit \
      bin/deckdiff \
      bin/deckconvert \
      bin/deckprint \
      bin/deckpunch \
      share/bash-completion/completions/deckaudit \
      share/bash-completion/completions/deckdiff \
      share/bash-completion/completions/deckconvert \
      share/bash-completion/completions/deckprint \
      share/bash-completion/completions/deckpunch \
      "share/man/man1/deckaudit.1$1" \
      "share/man/man1/deckdiff.1$1" \
      "share/man/man1/deckconvert.1$1" \
      "share/man/man1/deckprint.1$1" \
      "share/man/man1/deckpunch.1$1"
    if [[ -n $web_html ]]; then
      printf '%s\n' share/applications/deckview.desktop share/deckview/deckview.html
    fi
  } | sort
}

# check_deckview DIR INSTALLED-DIR: deckview.html under DIR (the tree as
# unpacked) and its desktop entry, which names it where it is installed
# (INSTALLED-DIR: the prefix, or /usr for the package).
check_deckview() {
  local prefix=$1 installed=$2 entry=$1/share/applications/deckview.desktop
  cmp -s "$prefix/share/deckview/deckview.html" "$web_html" ||
    fail "share/deckview/deckview.html is not $web_html"
  [[ -f $entry ]] || return
  local want
  for want in '[Desktop Entry]' Type=Application Name=deckview Terminal=false \
    "Exec=xdg-open \"$installed/share/deckview/deckview.html\""; do
    grep -qxF "$want" "$entry" || fail "the desktop entry has no line $want"
  done
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$entry" || fail "desktop-file-validate finds fault with the desktop entry"
  fi
}

# check_prefix DIR: the tree installed under DIR (such as /usr) and its programs.
check_prefix() {
  local prefix=$1 page suffix=""
  [[ -e $prefix/share/man/man1/deckprint.1.gz ]] && suffix=.gz
  local listed
  listed=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort)
  if [[ $listed != "$(expected_files "$suffix")" ]]; then
    fail "the installed files differ from what is expected (- expected, + installed):"
    diff <(expected_files "$suffix") <(echo "$listed") | sed 's/^/    /'
  fi

  for page in deckprint deckaudit deckpunch deckdiff deckconvert; do
    local installed=$prefix/share/man/man1/$page.1$suffix
    if [[ $suffix == .gz ]]; then
      gzip -dc "$installed" | cmp -s - "$source_dir/man/$page.1" ||
        fail "$installed is not man/$page.1 compressed"
    else
      cmp -s "$installed" "$source_dir/man/$page.1" || fail "$installed is not man/$page.1"
    fi
  done

  # Each completion file, sourced by the name of its command, completes all four.
  for page in deckprint deckaudit deckpunch deckdiff deckconvert; do
    bash -c 'source "$1" && complete -p deckprint && complete -p deckaudit &&
      complete -p deckpunch && complete -p deckdiff && complete -p deckconvert' _ \
      "$prefix/share/bash-completion/completions/$page" >/dev/null 2>&1 ||
      fail "the completion installed as $page does not register all four commands"
  done

  local out status
  out=$("$prefix/bin/deckprint" "$examples/sample.deck" 2>&1)
  status=$?
  [[ $status == 0 ]] || fail "installed deckprint on sample.deck: exit status $status"
  [[ $out == "$(cat "$examples/sample.txt")" ]] ||
    fail "installed deckprint does not list sample.deck as sample.txt"

  out=$("$prefix/bin/deckprint" -u "$examples/packed.deck" 2>&1)
  status=$?
  [[ $status == 0 ]] || fail "installed deckprint -u on packed.deck: exit status $status"
  [[ $out == "$(sed 's/ *$//' "$examples/packed.txt")" ]] ||
    fail "installed deckprint -u does not list packed.deck as packed.txt"

  out=$("$prefix/bin/deckaudit" "$examples/sample.deck" 2>&1)
  status=$?
  [[ $status == 0 && -z $out ]] ||
    fail "installed deckaudit on sample.deck: exit status $status, output '$out'"

  out=$("$prefix/bin/deckaudit" "$examples/damaged.deck" 2>&1 | grep -v '^ ')
  status=${PIPESTATUS[0]}
  local want='Record 2 is not column binary
Record 2:
Record 4 checksum does not check
Record 4:
Record 6 out of sequence.  Expected 6, got 7
Record 6:
Record 8 is not column binary
Record 8 checksum does not check
Record 8:'
  [[ $status == 1 ]] || fail "installed deckaudit on damaged.deck: exit status $status, not 1"
  [[ $out == "$want" ]] || fail "installed deckaudit on damaged.deck printed: $out"

  # deckdiff finds the sample deck the same as itself and the damaged deck
  # different from it.
  "$prefix/bin/deckdiff" "$examples/sample.deck" "$examples/sample.deck" ||
    fail "installed deckdiff on sample.deck twice: exit status $?"
  out=$("$prefix/bin/deckdiff" -q "$examples/sample.deck" "$examples/damaged.deck" 2>&1)
  status=$?
  [[ $status == 1 && $out == "deckdiff: $examples/sample.deck and $examples/damaged.deck differ" ]] ||
    fail "installed deckdiff -q on sample.deck and damaged.deck: status $status, output '$out'"

  # deckpunch makes the sample deck again from its text.
  "$prefix/bin/deckpunch" -o "$scratch/made.deck" "$examples/sample.txt" ||
    fail "installed deckpunch on sample.txt: exit status $?"
  cmp -s "$scratch/made.deck" "$examples/sample.deck" ||
    fail "installed deckpunch does not make sample.deck of sample.txt"

  # deckconvert takes the sample deck to cbn and back, byte for byte.
  "$prefix/bin/deckconvert" -t cbn -o "$scratch/sample.cbn" "$examples/sample.deck" ||
    fail "installed deckconvert -t cbn on sample.deck: exit status $?"
  "$prefix/bin/deckconvert" -t bin "$scratch/sample.cbn" | cmp -s - "$examples/sample.deck" ||
    fail "installed deckconvert does not take sample.cbn back to sample.deck"
  rm -f "$scratch/made.deck"
}

case $mode in
  prefix)
    prefix=$scratch/prefix
    "${CMAKE:-cmake}" --install "$build" --prefix "$prefix" >"$scratch/log" 2>&1 || {
      cat "$scratch/log"
      fail "cmake --install failed"
      exit 1
    }
    check_prefix "$prefix"
    [[ -z $web_html ]] || check_deckview "$prefix" "$prefix"
    ;;
  package)
    cpack=${CPACK:-cpack}
    for tool in "$cpack" dpkg-deb dpkg; do
      if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed (tools/install-deps test installs dpkg-dev)"
        exit 77
      fi
    done
    # CPackConfig.cmake belongs to the build tree; the package and cpack's
    # staging go to the scratch directory.
    if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/log" 2>&1; then
      cat "$scratch/log"
      fail "cpack -G DEB failed"
      exit 1
    fi
    shopt -s nullglob
    debs=("$scratch"/out/decktools_*.deb)
    if ((${#debs[@]} != 1)); then
      ls -l "$scratch/out"
      fail "cpack made no decktools_*.deb, or more than one"
      exit 1
    fi
    deb=${debs[0]}
    echo "contents of $(basename "$deb"):"
    dpkg-deb -c "$deb" | sed 's/^/    /'
    # The files of the package, from its own listing.
    listed=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)
    [[ $listed == "$(expected_files .gz | sed 's|^|./usr/|')" ]] ||
      fail "the package holds other files than the programs, pages and completion${web_html:+, deckview and its entry}"
    [[ $(dpkg-deb -f "$deb" Package) == decktools ]] || fail "the package is not named decktools"
    [[ $(dpkg-deb -f "$deb" Depends) == *libc6* ]] ||
      fail "the package does not depend on libc6: $(dpkg-deb -f "$deb" Depends)"
    dpkg -x "$deb" "$scratch/root" || fail "dpkg -x failed"
    for program in deckprint deckaudit deckpunch deckconvert; do
      file=$scratch/root/usr/bin/$program
      # Stripped: nm finds no symbol table.
      if command -v nm >/dev/null && ! nm "$file" 2>&1 | grep -q "no symbols"; then
        fail "$program in the package is not stripped"
      fi
    done
    check_prefix "$scratch/root/usr"
    [[ -z $web_html ]] || check_deckview "$scratch/root/usr" /usr
    ;;
  *)
    echo "usage: install_test.sh prefix|package BUILD-DIR SOURCE-DIR [DECKVIEW-HTML]" >&2
    exit 2
    ;;
esac

if ((failures > 0)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "the installed programs, pages and completion${web_html:+, deckview.html and its desktop entry} are all there and work"
