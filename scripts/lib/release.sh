# The release build that scripts/run installs, and the check of it that the
# test script makes. Sourced; needs dev-data.sh sourced first. Run from the
# source folder.

# The release configuration: no tests and no benchmarks (they are built where
# they are asked for, bench/README.md), with the compiler the tests use, so
# that what the tests compile is what gets installed.
#   vade_configure_release BUILD_DIR [CMAKE ARGUMENTS...]   (later ones win)
vade_configure_release() {
  local build=$1 cc cxx
  shift
  # Full paths, as CMake keeps them: a build folder configured before with
  # another compiler is configured again from scratch.
  cc="$(command -v clang-16)" && cxx="$(command -v clang++-16)" ||
    { echo "clang-16 is not installed (scripts/install-deps)" >&2; return 1; }
  cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_BUILD_TYPE=Release -DVADE_TESTS=OFF -DVADE_BENCH=OFF "$@" >/dev/null
}

# Configures and builds BUILD_DIR's release build trusting the development
# key (made once, kept under the user's data folder): release builds made
# without it keep the maker's.
#   vade_build_release BUILD_DIR JOBS [CMAKE ARGUMENTS...]
vade_build_release() {
  local build=$1 jobs=$2 key
  shift 2
  vade_configure_release "$build" "$@" || return 1
  cmake --build "$build" -j "$jobs" --target vade_release_signer || return 1
  key="$("$build/vade_release_signer" key "@$(vade_dev_release_seed_file)")" || return 1
  cmake -S . -B "$build" -DVADE_UPDATE_TRUST_KEY="$key" >/dev/null || return 1
  cmake --build "$build" -j "$jobs"
}
