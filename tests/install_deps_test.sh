#!/usr/bin/env bash
# tools/install-deps against stand-ins for dpkg-query, apt-get and sudo, on a
# PATH that holds nothing else: what each mode asks apt-get for when some of
# its packages are missing, that nothing is asked when all are there, and how
# it becomes root (directly as root, through sudo otherwise, or not at all).
#
# usage: install_deps_test.sh INSTALL-DEPS
set -uo pipefail
export LC_ALL=C

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
cp "$1" "$work/install-deps"
chmod 755 "$work/install-deps"
mkdir "$work/bin"
for tool in bash awk env; do ln -s "$(command -v "$tool")" "$work/bin/$tool"; done
# dpkg-query -W -f=FORMAT PACKAGE: "ii" for the packages in $INSTALLED, "rc"
# (removed, configuration kept) for those in $REMOVED, unknown otherwise.
cat >"$work/bin/dpkg-query" <<'EOF'
#!/bin/bash
pkg=${!#}
[[ " $INSTALLED " == *" $pkg "* ]] && { printf 'ii '; exit 0; }
[[ " $REMOVED " == *" $pkg "* ]] && { printf 'rc '; exit 0; }
echo "dpkg-query: no packages found matching $pkg" >&2
exit 1
EOF
cat >"$work/bin/apt-get" <<'EOF'
#!/bin/bash
echo "apt-get $* (frontend ${DEBIAN_FRONTEND:-unset})" >>"$LOG"
EOF
cat >"$work/sudo" <<'EOF'
#!/bin/bash
echo "sudo:" >>"$LOG"
exec "$@"
EOF
chmod 755 "$work"/bin/* "$work/sudo"
log=$work/log

failures=0
# check WHAT STATUS EXPECTED-LOG -- COMMAND...: the command's exit status and
# the calls it made of apt-get and sudo, one per line.
check() {
  local what=$1 want_status=$2 want_log=$3 status
  shift 4
  : >"$log"
  chmod 666 "$log"
  LOG=$log "$@" >"$work/out" 2>&1
  status=$?
  if [[ $status != "$want_status" || $(cat "$log") != "$want_log" ]]; then
    echo "FAIL: $what: exit status $status (expected $want_status), calls:"
    sed 's/^/    /' "$log"
    echo "  expected:"
    printf '%s\n' "$want_log" | sed 's/^/    /'
    echo "  output:"
    sed 's/^/    /' "$work/out"
    failures=$((failures + 1))
  fi
}

deps() { env -i PATH="$work/bin" INSTALLED="$1" REMOVED="${2:-}" LOG="$log" "$work/install-deps" "${@:3}"; }
update='apt-get update -qq (frontend unset)'
install='apt-get install -y -qq --no-install-recommends'
frontend='(frontend noninteractive)'
build='g++ cmake make'
test="$build libgtest-dev groff-base patch dpkg-dev"
ci="$test clang libclang-rt-14-dev valgrind clang-tidy"

check "no mode" 2 "" -- deps ""
check "unknown mode" 2 "" -- deps "" "" tests
check "--help" 0 "" -- deps "" "" --help
grep -q '^  ci ' "$work/out" || { echo "FAIL: --help does not list the modes"; failures=$((failures + 1)); }

if ((EUID == 0)); then
  check "build, nothing installed" 0 "$update
$install $build $frontend" -- deps "" "" build
  check "test, the build there" 0 "$update
$install libgtest-dev groff-base patch dpkg-dev $frontend" -- deps "$build" "" test
  check "ci, the suite's packages there, one removed" 0 "$update
$install dpkg-dev clang libclang-rt-14-dev valgrind clang-tidy $frontend" -- \
    deps "${test% dpkg-dev}" dpkg-dev ci
  check "bench, and a package named" 0 "$update
$install libbenchmark-dev hyperfine time jq $frontend" -- deps "$build" "" bench jq
  check "web, npm missing" 0 "$update
$install emscripten node-acorn nodejs chromium firefox-esr npm $frontend" -- deps "$build" "" web
  check "all there" 0 "" -- deps "$ci" "" ci
  [[ ! -s $work/out ]] || { echo "FAIL: all there, yet it printed"; failures=$((failures + 1)); }
fi

# Not root: through sudo when there is one, an error without it.
as_user=()
if ((EUID == 0)); then
  if command -v setpriv >/dev/null && id nobody >/dev/null 2>&1; then
    as_user=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups)
  else
    echo "SKIP: the cases without root need setpriv and the user nobody"
  fi
fi
if ((EUID != 0 || ${#as_user[@]} > 0)); then
  check "not root, no sudo" 2 "" -- "${as_user[@]}" bash -c "$(declare -f deps); $(declare -p work log); deps '' '' build"
  ln -s "$work/sudo" "$work/bin/sudo"
  check "not root, sudo" 0 "sudo:
$update
sudo:
$install $build $frontend" -- "${as_user[@]}" bash -c "$(declare -f deps); $(declare -p work log); deps '' '' build"
fi

if ((failures > 0)); then
  echo "$failures install-deps case(s) failed"
  exit 1
fi
echo "install-deps asks for what each mode needs, and only for what is missing"
