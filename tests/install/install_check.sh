#!/usr/bin/env bash
# install_check.sh BUILD LIBDIR SANITIZE: installs the build into a fresh
# prefix and checks what an embedding program finds there: the libraries
# with their sonames, the add-in library exporting only what such a program
# calls, a small program built and run against the installed tree, once
# through pkg-config and once through find_package, and the examples built
# from a folder outside the tree.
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
# ImageMagick only in the picture module, which the host opens from beside itself.
[ -f "$lib/libcorvane_picture.so.4" ] || fail "libcorvane_picture.so.4 is not installed beside the host library"
for name in libcorvane.so libcorvane_host.so; do
  ! readelf -d "$lib/$name" | grep -q "NEEDED.*Magick" || fail "$name links ImageMagick"
done
[ -f "$prefix/include/corvane/corvane.h" ] || fail "include/corvane/corvane.h is missing"
[ -f "$lib/pkgconfig/corvane.pc" ] || fail "corvane.pc is missing"
[ -f "$lib/cmake/corvane/corvaneConfig.cmake" ] || fail "the CMake package config is missing"

# Each library's exports: what an embedding program calls, and nothing of the
# standard library, the host's test controls or its fault switches.
# exports LIBRARY STRAY-PATTERN WANTED...
check_exports() {
  local name="$1" stray_pattern="$2"
  shift 2
  local exports entities stray wanted
  exports="$(nm -D --defined-only -C "$lib/$name" | cut -d' ' -f3-)"
  for wanted in "$@"; do
    grep -qF -- "$wanted" <<<"$exports" || fail "$name does not export $wanted"
  done
  # The entity a symbol names: its special prefix and its parameter list taken off.
  entities="$(sed -E 's/^(typeinfo name for|typeinfo for|vtable for|VTT for|guard variable for|construction vtable for) //; s/\(.*//' <<<"$exports")"
  stray="$(grep -E "(^|[^A-Za-z_])(std|__gnu_cxx)::|$stray_pattern" <<<"$entities" || true)"
  [ -z "$stray" ] || fail "$name exports $(wc -l <<<"$stray") symbols of the standard library or the host's test controls:
$(head -n 20 <<<"$stray")"
}
check_exports libcorvane.so \
  'HostSim|^Host|^NSF|^(TempDirectory|CurrentSettings|GeneratorName|SpillDirectory|TempDirectoryLength|EnvironmentTempDirectory)(\[abi:cxx11\])?$' \
  MainEntryPoint EMHandlerProc AnnotateGif AnnotateGifToBuffer \
  "LSXLsiSession::LSXLsiSession()" "QuelmRTItem::ConvertToMIME(" "QuelmRTChunk::AppendHTML(" "AppendReceivedMessage("
# Beyond that, the add-in library exports the engine's classes and its named
# entry points only: no name of its inside, which another library could take.
others="$(nm -D --defined-only -C "$lib/libcorvane.so" | cut -d' ' -f3- |
  sed -E 's/^(typeinfo name for|typeinfo for|vtable for) //; s/\(.*//' |
  grep -vE '^((LSXLsiSession|QuelmRTItem|QuelmRTChunk)(::.*)?|MainEntryPoint|EMHandlerProc|AnnotateGif|AnnotateGifToBuffer|AppendReceivedMessage)$' || true)"
[ -z "$others" ] || fail "libcorvane.so exports names of its inside:
$(head -n 20 <<<"$others")"
check_exports libcorvane_host.so \
  'HostSim|^host::(shouldFail|failNth|failNthOnThisThread|clearFaults|liveHandles|allocHandle|setReleaseHook|open(Databases|Notes|BitmapLists|NamedMutexes)|loadedFilters|setClock|useSystemClock|setIdSeed|emReset|emRefuse|emRegistrations|setEmObserver|logLines|clearLog|iniFileReads)$' \
  "HostDbCreate(" "HostDbOpen(" "HostNoteCreate(" "HostGetErrorText(" "NSFItemInfo(" "host::setDataDir("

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

# Folders of the user's own named like the library's, first on the path: a
# public header that reached another without its corvane/ folder would take
# the user's one, which stops the build.
shadow="$work/user-include"
for header in core/rt_item.h core/status.h core/session.h core/rt_chunk.h core/corvane_api.h host/host_api.h \
  host/host_types.h host/host_ids.h builders/gif_captions.h mailhook/addin.h mailhook/received_message.h; do
  mkdir -p "$shadow/$(dirname "$header")"
  echo "#error \"the user's own $header was taken for the library's\"" >"$shadow/$header"
done

# pkg-config: the include root alone.
export PKG_CONFIG_PATH="$lib/pkgconfig"
read -r -a cflags <<<"$(pkg-config --cflags corvane)"
if [ "${#cflags[@]}" -ne 1 ] || [ "$(readlink -f "${cflags[0]#-I}")" != "$(readlink -f "$prefix/include")" ]; then
  fail "corvane.pc's include path is '${cflags[*]}', not $prefix/include alone"
fi
read -r -a pc <<<"$(pkg-config --cflags --libs corvane)"
if g++ -std=c++20 "${flags[@]}" -I"$shadow" "$here/consumer.cpp" "${pc[@]}" -Wl,-rpath,"$lib" \
  -o "$work/with-pkg-config" >"$work/pc-build.log" 2>&1; then
  run pkg-config "$work/with-pkg-config"
else
  cat "$work/pc-build.log"
  fail "the program does not build with pkg-config"
fi

# find_package
if cmake -S "$here" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="${flags[*]} -I$shadow" \
  >"$work/cmake-build.log" 2>&1 && cmake --build "$work/cmake-build" >>"$work/cmake-build.log" 2>&1; then
  run find_package "$work/cmake-build/consumer"
  grep -q "include path: $prefix/include\$" "$work/cmake-build.log" ||
    fail "find_package(corvane) puts more than the include root on the path: $(grep 'include path:' "$work/cmake-build.log")"
else
  cat "$work/cmake-build.log"
  fail "the program does not build with find_package"
fi

# The examples copied out of the tree into a project of the user's own, built
# against the installed package alone, run, and their results read.
cp -r "$here/../../examples" "$work/examples"
if cmake -S "$work/examples" -B "$work/examples-build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="${flags[*]}" \
  >"$work/examples-build.log" 2>&1 && cmake --build "$work/examples-build" >>"$work/examples-build.log" 2>&1; then
  python3 "$here/../examples/examples_check.py" "$work/examples-build" ||
    fail "the examples built against the installed package do not show their results"
else
  cat "$work/examples-build.log"
  fail "the examples do not build against the installed package"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "installed tree: libraries, headers, corvane.pc and find_package(corvane) all usable"
