#!/usr/bin/env bash
# demo_script_check.sh: runs scripts/demo from a copy of the scripts folder
# with a stand-in cmake, once when the build compiles and once when it has
# nothing to do, and reads what it tells its user: the note that it builds
# shows only when something is built, "the first build" only the first time.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/root/scripts" "$work/bin"
cp "$here/../../scripts/demo" "$here/../../scripts/deps.sh" "$work/root/scripts/"
# The stand-in: configuring makes the folder; building prints what
# CORVANE_FAKE_BUILD holds, takes a moment and leaves a main job that says
# it ran.
cat >"$work/bin/cmake" <<'FAKE'
#!/usr/bin/env bash
if [ "$1" = "--build" ]; then
  printf '%s\n' "$CORVANE_FAKE_BUILD"
  sleep 1
  printf '#!/bin/sh\necho "main job ran: $*"\n' >"$2/corvane_demo"
  chmod +x "$2/corvane_demo"
else
  while [ $# -gt 0 ]; do [ "$1" = "-B" ] && mkdir -p "$2"; shift; done
fi
FAKE
chmod +x "$work/bin/cmake"
failures=0
check() {
  local what="$1" build="$2" want="$3"
  local out err
  out="$(CORVANE_FAKE_BUILD="$build" PATH="$work/bin:$PATH" bash "$work/root/scripts/demo" -v 2>"$work/err")"
  err="$(cat "$work/err")"
  if [ "$out" != "main job ran: -v" ]; then
    echo "FAIL: $what: the main job did not run: $out"
    failures=$((failures + 1))
  fi
  if [ "$err" != "$want" ]; then
    echo "FAIL: $what: it told '$err', not '$want'"
    failures=$((failures + 1))
  fi
}
build="$work/root/build"
check "first build" "[ 50%] Building CXX object CMakeFiles/corvane.dir/a.cpp.o" \
  "building in $build (the first build takes some minutes); its output goes to $build/build.log..."
check "nothing to build" "[100%] Built target corvane_demo" ""
check "a change built" "[100%] Linking CXX executable corvane_demo" \
  "building in $build; its output goes to $build/build.log..."
[ "$failures" -eq 0 ] || exit 1
echo "scripts/demo tells of its build only when it builds"
