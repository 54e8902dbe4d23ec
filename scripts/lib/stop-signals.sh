# How the run scripts stop. Sourced: from then on SIGTERM, SIGINT or SIGHUP
# to the script ends the program it runs through vade_run (or the whole
# process group of one run through vade_run_group), and whatever that
# program left of its own processes, then exits with 128 + the signal's
# number through the script's EXIT trap (set with vade_at_exit), which
# removes what the script made. A signal that comes while no program runs
# exits at once. Bash runs a trap only once a command in the foreground has
# ended, so each program that takes long runs in the background and is
# waited for. A background program does not take SIGINT from the terminal:
# each script passes the stop on to the layer below as SIGTERM, so that they
# end in order (the window before its session, the session before its
# display). Each layer's stop fits inside the bound the layer above gives
# it (vade_child_bound), so none is killed before it has removed its folders.

vade_child="" vade_child_before="" vade_child_group=0 vade_stopping=0
# The seconds a stop gives the program it ends before it kills it: only a
# hang outlasts them. A script whose own caller bounds its stop more tightly
# gives its program less.
vade_child_bound=60

# vade_tree PID: PID and every process below it.
vade_tree() {
  ps -e -o pid=,ppid= | awk -v top="$1" '
    { below[$2] = below[$2] " " $1 }
    END {
      queue[n = 1] = top
      for (i = 1; i <= n; i++) {
        print queue[i]
        m = split(below[queue[i]], kids, " ")
        for (j = 1; j <= m; j++) queue[++n] = kids[j]
      }
    }'
}

# vade_end PID [SECONDS] [group]: sends SIGTERM to PID (a child of this
# shell), or to its whole process group, and waits for it; one still running
# after SECONDS (60 when not given), which only a hang leaves, is killed, its
# group with it. Then what it had started and left running (the compilers of
# a build whose cmake ended) is sent SIGTERM too.
vade_end() {
  local pid=$1 bound=${2:-60} target=$1 tree timer
  [ "${3:-}" != group ] || target=-$1
  tree=$(vade_tree "$pid")
  kill -TERM -- "$target" 2>/dev/null || true
  sleep "$bound" &
  timer=$!
  while kill -0 "$pid" 2>/dev/null && kill -0 "$timer" 2>/dev/null; do
    wait -n "$pid" "$timer" 2>/dev/null || true
  done
  kill -0 "$timer" 2>/dev/null || kill -KILL -- "$target" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  kill "$timer" 2>/dev/null || true
  wait "$timer" 2>/dev/null || true
  local p
  for p in $tree; do [ "$p" = "$pid" ] || kill -TERM "$p" 2>/dev/null || true; done
}

# vade_running PID: PID is a process that has not ended (one that has, and
# whose parent has yet to reap it, writes nothing more).
vade_running() {
  local stat
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

vade_stop() {
  # A second signal while stopping changes nothing: the stop goes on.
  [ "$vade_stopping" -eq 0 ] || return 0
  vade_stopping=$1
  local pid=$vade_child
  # A signal between a program's start and the note of its id: the start's own id.
  if [ "$pid" = starting ]; then
    pid=""
    [ "${!:-}" = "$vade_child_before" ] || pid=$!
  fi
  local group=""
  [ "$vade_child_group" -eq 0 ] || group=group
  [ -z "$pid" ] || vade_end "$pid" "$vade_child_bound" $group
  exit $((128 + $1))
}
trap 'vade_stop 1' HUP
trap 'vade_stop 2' INT
trap 'vade_stop 15' TERM

# vade_at_exit COMMAND: sets the script's EXIT trap to COMMAND, which a stop
# signal that comes while it runs does not cut short.
vade_at_exit() {
  trap "[ \"\$vade_stopping\" -ne 0 ] || vade_stopping=-1; $1" EXIT
}

# vade_run COMMAND [ARGS...]: runs COMMAND (a program or a function) and
# answers its status; a stop signal ends it first.
vade_run() {
  local code=0
  vade_child_before=${!:-}
  vade_child_group=0
  vade_child=starting
  "$@" &
  vade_child=$!
  wait "$vade_child" || code=$?
  vade_child=""
  return "$code"
}

# vade_run_group COMMAND [ARGS...]: vade_run for a build. COMMAND runs in a
# process group of its own, with no input, and a stop signal reaches the
# whole group at once, as Ctrl+C in a terminal reaches a build in the
# foreground: cmake --build holds SIGTERM back while its build tool runs and
# waits for it, so the signal must reach the build tool (ninja, which stops
# what it runs) itself.
vade_run_group() {
  local code=0
  vade_child_before=${!:-}
  vade_child_group=1
  vade_child=starting
  set -m
  "$@" </dev/null &
  vade_child=$!
  set +m
  wait "$vade_child" || code=$?
  vade_child=""
  return "$code"
}
