#!/usr/bin/env bash
# Only the local variant may name the stand-ins: this build's constants trust
# no CA of their own and name no service on this machine, and configuring any
# build but the local variant with such values is refused.
#   release_constants_test.sh <generated vade_config.h> <source dir>
set -uo pipefail
header=$1 src=$2
fail=0
ok() { echo "ok: $1"; }
bad() { echo "FAILED: $1"; fail=1; }

grep -qxF 'inline constexpr char tls_ca_file[] = "";' "$header" && ok "no CA file of its own" || bad "a CA file is compiled in"
services=$(grep -E '^inline constexpr char (auth_api_url|auth_authorize_url|analysis_origin|update_origin)\[\]' "$header")
[ "$(printf '%s\n' "$services" | wc -l)" -eq 4 ] && ok "four service origins found" || bad "service origins not found in $header"
if printf '%s\n' "$services" | grep -qE '"https?://(127\.|localhost|\[::1\])'; then bad "a service on this machine: $services"; else ok "no service origin on this machine"; fi

guard() { # guard <expect pass|fail> <description> <-D settings...>
  local expect=$1 what=$2
  shift 2
  if cmake "$@" -P "$src/cmake/local_standins.cmake" >/dev/null 2>&1; then got=pass; else got=fail; fi
  [ "$got" = "$expect" ] && ok "$what" || bad "$what (configure would $got)"
}
here=https://127.0.0.1:47861
local_set=(-DVADE_AUTH_API_URL=$here -DVADE_AUTH_AUTHORIZE_URL=$here/vade/authorize
           -DVADE_ANALYSIS_ORIGIN=https://127.0.0.1:47862/ -DVADE_UPDATE_ORIGIN=https://127.0.0.1:47863/)
guard pass "the maker's placeholders configure" -DVADE_AUTH_API_URL=https://auth.zuriz.invalid \
  -DVADE_ANALYSIS_ORIGIN=https://analysis.zuriz.invalid/
guard fail "an ordinary build refuses the stand-ins' CA" -DVADE_TLS_CA_FILE=/home/x/local-ca/ca.pem
guard fail "an ordinary build refuses an analysis origin on 127.0.0.1" -DVADE_ANALYSIS_ORIGIN=https://127.0.0.1:47862/
guard fail "an ordinary build refuses a sign-in on localhost" -DVADE_AUTH_API_URL=https://localhost:47861
guard pass "the local variant configures" -DVADE_LOCAL_STANDINS=ON -DVADE_TLS_CA_FILE=/home/x/local-ca/ca.pem "${local_set[@]}"
guard fail "the local variant needs the CA" -DVADE_LOCAL_STANDINS=ON "${local_set[@]}"
guard fail "the local variant sends nothing to the maker's hosts" -DVADE_LOCAL_STANDINS=ON \
  -DVADE_TLS_CA_FILE=/home/x/local-ca/ca.pem "${local_set[@]}" -DVADE_UPDATE_ORIGIN=https://updates.vezivovezi.invalid/
exit $fail
