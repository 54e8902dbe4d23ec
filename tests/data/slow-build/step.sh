#!/bin/sh
# The slow build's step. It tells the test through pipes in VADE_TEST_EVENTS
# that it started, and that a stop signal reached it; it then ends only once
# the test says so (whatever signal comes meanwhile), so that the test sees
# what else still runs while the step does.
trap 'trap "" TERM INT HUP; echo stopped >"$VADE_TEST_EVENTS/stopped"; read -r _ <"$VADE_TEST_EVENTS/resume"; exit 1' TERM INT HUP
# Only a stop ends it; a hang is bounded by the test. What the stop must end
# says that the step started, once a stop ends it too: named before it ran,
# a stop in between missed it, and it outlived the step. The line names the
# step and it.
{
  read -r self _ </proc/self/stat
  echo "$$ $self" >"$VADE_TEST_EVENTS/started"
  exec sleep 3600
} &
wait
