#!/usr/bin/env bash
# install_check.sh BUILD LIBDIR SANITIZE: installs the build into a fresh
# prefix and checks what an embedding program finds there: the libraries
# with their sonames, the add-in library exporting only what such a program
# calls, and a small program built and run against the installed tree, once
# through pkg-config and once through find_package.
set -euo pipefail
build="$1"
libdir="$2"
sanitize="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; exit 1; }
lib="$prefix/$libdir"

for name in corvane corvane_host; do
  real="$(readlink -f "$lib/lib$name.so" || true)"
  [ -f "$real" ] || { fail "lib$name.so is not installed"; continue; }
  case "$real" in */lib$name.so.*.*) ;; *) fail "lib$name.so is not versioned: $real" ;; esac
  soname="$(readelf -d "$real" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
  [ "$soname" = "lib$name.so.4" ] || fail "lib$name.so has soname '$soname'"
  [ -e "$lib/$soname" ] || fail "the soname link $soname is missing"
done
[ -f "$prefix/include/corvane/corvane.h" ] || fail "include/corvane/corvane.h is missing"
[ -f "$lib/pkgconfig/corvane.pc" ] || fail "corvane.pc is missing"
[ -f "$lib/cmake/corvane/corvaneConfig.cmake" ] || fail "the CMake package config is missing"

# The add-in library's exports: the entry points and the engine's classes;
# no standard library symbol and nothing of the host's test controls.
exports="$(nm -D --defined-only -C "$lib/libcorvane.so" | cut -d' ' -f3-)"
for wanted in MainEntryPoint EMHandlerProc AnnotateGif AnnotateGifToBuffer "LSXLsiSession::LSXLsiSession()" \
  "QuelmRTItem::ConvertToMIME(" "QuelmRTChunk::AppendHTML("; do
  grep -qF -- "$wanted" <<<"$exports" || fail "libcorvane.so does not export $wanted"
done
# The entity a symbol names: its special prefix and its parameter list taken off.
entities="$(sed -E 's/^(typeinfo name for|typeinfo for|vtable for|VTT for|guard variable for|construction vtable for) //; s/\(.*//' <<<"$exports")"
stray="$(grep -E '(^|[^A-Za-z_])(std|__gnu_cxx)::|HostSim' <<<"$entities" || true)"
[ -z "$stray" ] || fail "libcorvane.so exports $(wc -l <<<"$stray") symbols of the standard library or the host:
$(head -n 20 <<<"$stray")"

flags=()
if [ "$sanitize" = "ON" ]; then flags=(-fsanitize=address,undefined -fno-omit-frame-pointer); fi

run() {
  local how="$1" program="$2"
  mkdir -p "$work/data-$how"
  if ! "$program" "$work/data-$how" >"$work/$how.out" 2>&1; then
    cat "$work/$how.out"
    fail "the program built with $how failed"
  elif ! grep -q "status 1031: Not supported by this build" "$work/$how.out"; then
    cat "$work/$how.out"
    fail "the program built with $how did not read a status text"
  fi
}

# pkg-config
export PKG_CONFIG_PATH="$lib/pkgconfig"
read -r -a pc <<<"$(pkg-config --cflags --libs corvane)"
if g++ -std=c++20 "${flags[@]}" "$here/consumer.cpp" "${pc[@]}" -Wl,-rpath,"$lib" -o "$work/with-pkg-config" \
  >"$work/pc-build.log" 2>&1; then
  run pkg-config "$work/with-pkg-config"
else
  cat "$work/pc-build.log"
  fail "the program does not build with pkg-config"
fi

# find_package
if cmake -S "$here" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="${flags[*]}" \
  >"$work/cmake-build.log" 2>&1 && cmake --build "$work/cmake-build" >>"$work/cmake-build.log" 2>&1; then
  run find_package "$work/cmake-build/consumer"
else
  cat "$work/cmake-build.log"
  fail "the program does not build with find_package"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "installed tree: libraries, headers, corvane.pc and find_package(corvane) all usable"
