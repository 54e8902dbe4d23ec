#!/usr/bin/env bash
# The pages' build needs a Node that meets every engines range of
# web/package-lock.json and a web/node_modules that this lock and this Node
# installed, holding the programs of web/package.json's build script.
# Configure, and the pages' build before it starts, stop on anything else and
# name the Node, what it needs and the command that installs it. Stand-in
# `node` programs answer only their version: nothing here runs the pages'
# tools.
#   web_modules_test.sh <source dir> <build dir> <ninja>
set -uo pipefail
src=$1 build=$2 ninja=$3
fail=0
ok() { echo "ok: $1"; }
bad() { echo "FAILED: $1"; fail=1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# stand_in <folder> <version>: a node on its own, answering --version.
stand_in() {
  mkdir -p "$1"
  printf '#!/bin/sh\n[ "$1" = --version ] && echo %s\n' "$2" >"$1/node"
  printf '#!/bin/sh\nexit 0\n' >"$1/npm"
  chmod +x "$1/node" "$1/npm"
}
stand_in "$tmp/debian" v18.20.4
stand_in "$tmp/fits" v24.24.0
stand_in "$tmp/other" v22.12.5
printf '#!/bin/sh\necho "node: bad option"\nexit 9\n' >"$tmp/mute" && chmod +x "$tmp/mute"

# expect <accepted|refused> <description> <output> <status> [text...]:
# a refusal must name every text given and the command that installs.
expect() {
  local want=$1 what=$2 out=$3 status=$4 got=accepted text
  shift 4
  [ "$status" -eq 0 ] || got=refused
  out=$(tr -s ' \n' ' ' <<<"$out")
  if [ "$got" != "$want" ]; then
    bad "$what (the check gives $got: $out)"
    return
  fi
  if [ "$got" = refused ]; then
    for text in "$@" "scripts/install-deps"; do
      if ! grep -qF -- "$text" <<<"$out"; then
        bad "$what (the refusal does not say \"$text\": $out)"
        return
      fi
    done
  fi
  ok "$what"
}

web="$tmp/web"
mkdir -p "$web"
cp "$src/web/package.json" "$src/web/package-lock.json" "$web/"
lock=$(sha256sum "$web/package-lock.json" | cut -d' ' -f1)

check() { # check <want> <description> <node> [text...]
  local want=$1 what=$2 node=$3 out status
  shift 3
  out=$(cmake -DVADE_WEB_DIR="$web" -DVADE_NODE="$node" -DVADE_NODE_PINNED=24.24.0 "-DVADE_WEB_THEN=configure again" \
              -P "$src/cmake/web_modules.cmake" 2>&1)
  status=$?
  expect "$want" "$what" "$out" "$status" "$@"
}

# The Node.
check refused "Debian 12's Node" "$tmp/debian/node" "$tmp/debian/node is v18.20.4" ">=22.12.0 (@axe-core/playwright)" \
  "Node 24.24.0" "then configure again"
check refused "a Node 22 that one range leaves out" "$tmp/other/node" "v22.12.5" "^20.19.0 || ^22.13.0 || >=23.5.0"
check refused "a node that gives no version" "$tmp/mute" "$tmp/mute does not say its version"

# The packages, judged by the record the install leaves.
check refused "no node_modules" "$tmp/fits/node" "web/node_modules is missing" "then configure again"
mkdir -p "$web/node_modules/.bin"
check refused "node_modules with no record of its install" "$tmp/fits/node" "no record of its install"
printf 'lock %s\nnode v22.13.0\n' "$lock" >"$web/node_modules/.vade-install"
check refused "node_modules another Node installed" "$tmp/fits/node" "by Node v24.24.0" "node v22.13.0"
printf 'lock %064d\nnode v24.24.0\n' 0 >"$web/node_modules/.vade-install"
check refused "node_modules installed from another lock" "$tmp/fits/node" "from this web/package-lock.json"
printf 'lock %s\nnode v24.24.0\n' "$lock" >"$web/node_modules/.vade-install"
# Dates decide nothing: a record older than the lock (a lock checked out
# anew) is current, and a new one for another lock (a copied folder) is not.
touch -d '3 days ago' "$web/node_modules/.vade-install"
check refused "neither program of the build" "$tmp/fits/node" "lacks vue-tsc, vite,"
touch "$web/node_modules/.bin/vue-tsc"
check refused "vite missing" "$tmp/fits/node" "lacks vite,"
ln -s ../vite/bin/vite.js "$web/node_modules/.bin/vite"
check refused "vite a link to nothing" "$tmp/fits/node" "lacks vite,"
mkdir -p "$web/node_modules/vite/bin" && touch "$web/node_modules/vite/bin/vite.js"
check accepted "every program the build runs, installed by this Node from this lock" "$tmp/fits/node"
cp -r "$web/node_modules" "$tmp/copied" && rm -rf "$web/node_modules" && mv "$tmp/copied" "$web/node_modules"
printf '\n' >>"$web/package-lock.json"
check refused "a copied node_modules, newer than a lock it was not installed from" "$tmp/fits/node" \
  "from this web/package-lock.json"
cp "$src/web/package-lock.json" "$web/"

# npm's range forms, as the lock writes them; each verdict is npm's own
# (its semver package's satisfies()).
cat >"$tmp/ranges.cmake" <<EOF
include("$src/cmake/web_modules.cmake")
foreach(case "18.20.4#>=22.12.0#FALSE" "22.12.0#>=22.12.0#TRUE" "24.24.0#>= 12.0.0#TRUE"
             "21.1.0#^20.19.0 || >=22.12.0#FALSE" "20.19.0#^20.19.0 || >=22.12.0#TRUE" "20.18.9#^20.19.0 || >=22.12.0#FALSE"
             "22.12.5#^20.19.0 || ^22.13.0 || >=23.5.0#FALSE" "24.24.0#^20.19.0 || ^22.13.0 || >=23.5.0#TRUE"
             "13.6.0#^10 || ^12 || ^13.7 || ^14 || >=15.0.1#FALSE" "13.8.0#^10 || ^12 || ^13.7 || ^14 || >=15.0.1#TRUE"
             "0.12.3#>=0.12#TRUE" "0.13.0#^0.12.1#FALSE" "24.1.0#~24.1#TRUE" "24.2.0#~24.1#FALSE" "24.0.0#*#TRUE"
             "24.9.0#24.x#TRUE" "25.0.0#24.x#FALSE" "23.9.9#>=20 <24#TRUE" "24.0.0#>=20 <24#FALSE" "24.0.0#node >= 4#FALSE"
             # A partial version after > or <= stands for all it covers:
             # >20 is >=21.0.0, <=20.1 is <20.2.0.
             "20.0.1#>20#FALSE" "21.0.0#>20#TRUE" "20.0.1#<=20#TRUE" "21.0.0#<=20#FALSE"
             "20.1.5#>20.1#FALSE" "20.2.0#>20.1#TRUE" "20.1.5#<=20.1#TRUE" "20.2.0#<=20.1#FALSE"
             "21.0.0#>20.x#TRUE" "20.9.9#<=20.x#TRUE" "20.1.3#>20.1.3#FALSE" "20.1.4#>20.1.3#TRUE"
             "20.1.3#<=20.1.3#TRUE" "20.1.4#<=20.1.3#FALSE" "19.9.9#<20#TRUE" "20.0.0#<20#FALSE"
             "20.0.9#<20.1#TRUE" "20.1.0#<20.1#FALSE" "20.0.0#>=20#TRUE" "19.9.9#>=20#FALSE"
             "24.1.5#~24.1.3#TRUE" "24.2.0#~24.1.3#FALSE")
  string(REPLACE "#" ";" c "\${case}")
  list(GET c 0 version)
  list(GET c 1 range)
  list(GET c 2 want)
  vade_semver_satisfies(\${version} "\${range}" got)
  if(NOT got STREQUAL want)
    message("WRONG: \${version} against \${range} gives \${got}")
  endif()
endforeach()
EOF
if out=$(cmake -P "$tmp/ranges.cmake" 2>&1) && [ -z "$out" ]; then ok "npm's range forms"; else bad "npm's range forms: $out"; fi

# Configure: the project's own Node in build/node before any on PATH, a
# too old one first on PATH named with what it lacks, VADE_NODE's above both.
project="$tmp/project"
mkdir -p "$project/scripts/lib"
cp "$src/scripts/lib/node.sh" "$project/scripts/lib/"
ln -s "$web" "$project/web"
cat >"$project/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(node_choice NONE)
include("$src/cmake/node.cmake")
include("$src/cmake/web_modules.cmake")
vade_check_web_modules(\${CMAKE_SOURCE_DIR}/web \${VADE_NODE} \${VADE_NODE_PINNED} "configure again")
EOF
pinned=$(sed -n 's/^VADE_NODE_VERSION=//p' "$src/scripts/lib/node.sh")
configure() { # configure <description> <want> [cmake arguments...] -- [text...]
  local what=$1 want=$2 args=() out status
  shift 2
  while [ "$1" != -- ]; do args+=("$1"); shift; done
  shift
  rm -rf "$tmp/b"
  out=$(PATH="$tmp/debian:$PATH" cmake -S "$project" -B "$tmp/b" "${args[@]}" 2>&1)
  status=$?
  expect "$want" "$what" "$out" "$status" "$@"
}
configure "configure with Debian's Node first on PATH" refused -- "$tmp/debian/node is v18.20.4" \
  ">=22.12.0 (@axe-core/playwright)" "installs Node $pinned into build/node, then configure again"
stand_in "$project/build/node/bin" "v$pinned"
printf 'lock %s\nnode v%s\n' "$lock" "$pinned" >"$web/node_modules/.vade-install"
# build/node is taken only with the record of a finished install of the pin
# (scripts/lib/node.sh's vade_node_record): a stop half way leaves none.
configure "configure with a half build/node, no record of its install" refused -- \
  "build/node is not the pinned Node $pinned" "no record of a finished install" "then configure again"
(cd "$project" && . scripts/lib/node.sh && VADE_NPM_VERSION=10.9.0 vade_node_record) >"$project/build/node/.installed"
configure "configure with a build/node that another pin installed" refused -- \
  "build/node is not the pinned Node $pinned" "npm 10.9.0"
(cd "$project" && . scripts/lib/node.sh && vade_node_record) >"$project/build/node/.installed"
configure "configure with the project's own Node in build/node" accepted --
configure "VADE_NODE over build/node's" refused "-DVADE_NODE=$tmp/other/node" -- "$tmp/other/node is v22.12.5"

# The pages' build runs the check before it builds them, and says "build
# again": its own command, on a copy of web/ whose node_modules is stale.
stamp="$build/web-build.stamp"
if [ -f "$build/build.ninja" ]; then
  command=$("$ninja" -C "$build" -t commands "$stamp" | tail -n 1)
  if ! grep -qF "$src/web" <<<"$command"; then
    bad "the pages' build: no command builds them in $src/web ($command)"
  else
    printf 'lock %064d\nnode v%s\n' 0 "$pinned" >"$web/node_modules/.vade-install"
    command=${command//"$src/web"/"$web"}
    command=${command//"$stamp"/"$tmp/stamp"}
    out=$(bash -c "$command" 2>&1)
    status=$?
    expect refused "the pages' build with node_modules made stale after configuring" "$out" "$status" \
      "from this web/package-lock.json" "then build again"
    if grep -qF "configure again" <<<"$out"; then bad "the pages' build says \"configure again\""; fi
  fi
else
  echo "skipped: the pages' build (not a Ninja build folder)"
fi
exit $fail
