#!/usr/bin/env bash
# The eSIM test profile's build settings: the placeholders configure a build
# without a profile, a well-formed pair configures one, and anything else is
# refused before a build starts.
#   esim_profile_test.sh <source dir>
set -uo pipefail
src=$1
fail=0
ok() { echo "ok: $1"; }
bad() { echo "FAILED: $1"; fail=1; }

check() { # check <expect none|profile|refused> <description> <-D settings...>
  local expect=$1 what=$2 out got
  shift 2
  if out=$(cmake "$@" -P "$src/cmake/esim_profile.cmake" 2>&1); then
    if grep -q "eSIM test profile: ON" <<<"$out"; then got=profile; else got=none; fi
  else
    got=refused
  fi
  [ "$got" = "$expect" ] && ok "$what" || bad "$what (configure gives $got: $out)"
}
address=-DVADE_ESIM_SMDP_ADDRESS
code=-DVADE_ESIM_ACTIVATION_CODE
check none "the placeholders configure a build without a profile"
check profile "a host name and an 18-character code" $address=smdp.provider.example $code=ABCDE-12345-FGHIJ6
check profile "groups of any length" $address=rsp-1.provider.example $code=A1-B2C3D4E5F6G7H8I
check refused "an address without its code" $address=smdp.provider.example
check refused "a code without its address" $code=ABCDE-12345-FGHIJ6
check refused "17 characters" $address=smdp.provider.example $code=ABCDE-12345-FGHIJ
check refused "19 characters" $address=smdp.provider.example $code=ABCDE-12345-FGHIJ67
check refused "no hyphen" $address=smdp.provider.example $code=ABCDE12345FGHIJ678
check refused "an empty group" $address=smdp.provider.example $code=ABCDE--2345-FGHIJ6
check refused "a trailing hyphen" $address=smdp.provider.example $code=ABCDE-12345-FGHIJ-
check refused "a character outside letters and digits" $address=smdp.provider.example '-DVADE_ESIM_ACTIVATION_CODE=ABCDE-1$345-FGHIJ6'
check refused "an address that is a URL" $address=https://smdp.provider.example $code=ABCDE-12345-FGHIJ6
check refused "an address with a dollar sign" '-DVADE_ESIM_SMDP_ADDRESS=smdp$x.example' $code=ABCDE-12345-FGHIJ6
check refused "a single label" $address=localhost $code=ABCDE-12345-FGHIJ6
exit $fail
