#!/usr/bin/env bash
# The pages' build runs the programs of web/package.json's build script from
# web/node_modules: configure (and the build, before it builds the pages)
# stops on a node_modules that is missing, older than the lock file or
# without one of those programs, and says the command that installs it.
#   web_modules_test.sh <source dir>
set -uo pipefail
src=$1
fail=0
ok() { echo "ok: $1"; }
bad() { echo "FAILED: $1"; fail=1; }
web=$(mktemp -d)
trap 'rm -rf "$web"' EXIT
cp "$src/web/package.json" "$src/web/package-lock.json" "$web/"
touch -d '2 days ago' "$web/package-lock.json"

check() { # check <expect accepted|refused> <description> [text the refusal names]
  local expect=$1 what=$2 names=${3:-} out got
  if out=$(cmake -DVADE_WEB_DIR="$web" "-DVADE_WEB_THEN=configure again" -P "$src/cmake/web_modules.cmake" 2>&1); then
    got=accepted
  else
    got=refused
  fi
  out=$(tr -s ' \n' ' ' <<<"$out")
  if [ "$got" != "$expect" ]; then
    bad "$what (the check gives $got: $out)"
  elif [ "$got" = refused ] && ! { grep -qF -- "$names" <<<"$out" && grep -qF 'run `npm ci` in web/' <<<"$out"; }; then
    bad "$what (the refusal does not say \"$names\" and the command: $out)"
  else
    ok "$what"
  fi
}

check refused "no node_modules" "web/node_modules is missing"
mkdir -p "$web/node_modules/.bin"
check refused "node_modules that npm did not install" "older than web/package-lock.json"
touch -d '3 days ago' "$web/node_modules/.package-lock.json"
check refused "node_modules installed before the lock file changed" "older than web/package-lock.json"
touch "$web/node_modules/.package-lock.json"
check refused "neither program of the build" "lacks vue-tsc, vite,"
touch "$web/node_modules/.bin/vue-tsc"
check refused "vite missing" "lacks vite,"
ln -s ../vite/bin/vite.js "$web/node_modules/.bin/vite"
check refused "vite a link to nothing" "lacks vite,"
mkdir -p "$web/node_modules/vite/bin" && touch "$web/node_modules/vite/bin/vite.js"
check accepted "every program the build runs"
exit $fail
