#!/usr/bin/env bash
# cmake --install into a temporary prefix, then the installed program on a
# real LAS file and two hosts of the installed library: one found through
# pkg-config, one through find_package(vork).
# Arguments: the build folder, the shared data folder, and 1 when vork-mpi
# was built.
set -euo pipefail
build=$1
shared=$2
with_mpi=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log"

fail() { echo "FAIL: $*"; exit 1; }
libdir=$(cd "$prefix" && ls -d lib*/ | head -1)
libdir=${libdir%/}
[ -x "$prefix/bin/vork" ] || fail "bin/vork not installed"
if [ "$with_mpi" = 1 ]; then [ -x "$prefix/bin/vork-mpi" ] || fail "bin/vork-mpi not installed"; fi
[ -f "$prefix/include/vork.h" ] || fail "include/vork.h not installed"
ls "$prefix/$libdir"/libvork.so* >/dev/null 2>&1 || ls "$prefix/$libdir"/*/libvork.so* >/dev/null 2>&1 ||
    fail "libvork.so not installed"
pc=$(find "$prefix" -name vork.pc | head -1)
config=$(find "$prefix" -name vorkConfig.cmake | head -1)
[ -n "$pc" ] || fail "vork.pc not installed"
[ -n "$config" ] || fail "vorkConfig.cmake not installed"
# Nothing of the tests or the benchmarks is installed.
if find "$prefix" -name '*test*' | grep -q .; then fail "test files installed: $(find "$prefix" -name '*test*')"; fi

# The installed program on a real LAS file, from another folder.
las=$shared/data/faceraster.las
if [ -f "$las" ]; then
    (cd "$work" && "$prefix/bin/vork" run --quiet --report r.txt --grid g.txt "$las") || fail "installed vork run failed"
    grep -q "Number of observations:" "$work/r.txt" || fail "installed vork wrote no report"
fi
"$prefix/bin/vork" --version | grep -q '^vork ' || fail "installed vork --version"

# A C host through pkg-config, the tree moved after installing.
mv "$prefix" "$work/moved"
prefix=$work/moved
cat >"$work/host.c" <<'C'
#include <stdio.h>
#include <string.h>
#include <vork.h>
int main(void) {
    VorkRunOptions o;
    memset(&o, 0, sizeof o);
    o.size = sizeof o;
    /* No paths: refused by the library with its reason. */
    int ok = vork_run(&o, NULL);
    printf("%d %s\n", ok, vork_last_error());
    return ok == 0 && strlen(vork_last_error()) > 0 ? 0 : 1;
}
C
pcdir=$(dirname "$(find "$prefix" -name vork.pc | head -1)")
flags=$(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs vork)
cc "$work/host.c" -o "$work/host" $flags || fail "host does not build with pkg-config's flags: $flags"
libpath=$(dirname "$(find "$prefix" -name 'libvork.so' | head -1)")
LD_LIBRARY_PATH=$libpath "$work/host" >"$work/host.out" || fail "host: $(cat "$work/host.out")"

# A CMake host through find_package(vork).
mkdir -p "$work/cmake_host"
cp "$work/host.c" "$work/cmake_host/"
cat >"$work/cmake_host/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.16)
project(host C)
find_package(vork REQUIRED)
add_executable(host host.c)
target_link_libraries(host PRIVATE vork::vork)
CM
cmake -S "$work/cmake_host" -B "$work/cmake_host/build" -DCMAKE_PREFIX_PATH="$prefix" >"$work/cmake.log" 2>&1 ||
    fail "find_package(vork): $(tail -20 "$work/cmake.log")"
cmake --build "$work/cmake_host/build" >"$work/cmake_build.log" 2>&1 || fail "CMake host: $(tail -20 "$work/cmake_build.log")"
LD_LIBRARY_PATH=$libpath "$work/cmake_host/build/host" >/dev/null || fail "CMake host run"
echo "install: ok"
