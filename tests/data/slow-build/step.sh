#!/bin/sh
# The slow build's step. It tells the test through pipes in VADE_TEST_EVENTS
# that it started, and that a stop signal reached it; it then ends only once
# the test says so (whatever signal comes meanwhile), so that the test sees
# what else still runs while the step does.
trap 'trap "" TERM INT HUP; echo stopped >"$VADE_TEST_EVENTS/stopped"; read -r _ <"$VADE_TEST_EVENTS/resume"; exit 1' TERM INT HUP
echo $$ >"$VADE_TEST_EVENTS/started"
# Only a stop ends it; a hang is bounded by the test.
sleep 3600 &
wait
