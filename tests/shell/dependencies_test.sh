#!/usr/bin/env bash
# A machine without scripts/install-deps lacks most libraries at once:
# configure names every one missing in one refusal, and the command that
# installs them, rather than stopping at the first.
#   dependencies_test.sh <source dir>
set -uo pipefail
src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/project" "$tmp/none"
cat >"$tmp/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(every_library_missing C CXX)
set(VADE_TESTS ON)
include("$src/cmake/dependencies.cmake")
CMAKE
# pkg-config and every CMake search look only in an empty folder.
out=$(PKG_CONFIG_LIBDIR="$tmp/none" PKG_CONFIG_PATH="" \
      cmake -S "$tmp/project" -B "$tmp/b" -DCMAKE_FIND_ROOT_PATH="$tmp/none" \
            -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY \
            -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY 2>&1)
status=$?
out=$(tr -s ' \n' ' ' <<<"$out")
fail=0
[ "$status" -ne 0 ] || { echo "FAILED: configure passed with no library"; fail=1; }
for name in "nlohmann_json 3.11" sqlite3 libcurl libsodium libzip libplist-2.0 libimobiledevice-1.0 gtk+-3.0 \
            webkit2gtk-4.1 GTest cpp-httplib scripts/install-deps; do
  grep -qF -- "$name" <<<"$out" || { echo "FAILED: the refusal does not name $name: $out"; fail=1; }
done
[ "$fail" -eq 0 ] && echo "ok: every missing library named at once"
exit $fail
