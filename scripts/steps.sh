# Sourced by the test scripts. `step NAME COMMAND…` runs the command and, when TICKREEL_STEP_TIMES names a file,
# adds a line to it: the step's name, its wall time in seconds and its exit code. `make test` prints them as a
# table at its end, so every log shows where the time went and which step failed. TICKREEL_STEP_NOTE, when
# set, follows each name (steps run beside another one say so).
step() {
  # Named apart from the command's own variables: bash lets a called function change its caller's locals.
  local step_name=$1${TICKREEL_STEP_NOTE:+ ($TICKREEL_STEP_NOTE)}
  shift
  local step_start=$EPOCHREALTIME step_rc=0
  "$@" || step_rc=$?
  if [ -n "${TICKREEL_STEP_TIMES:-}" ]; then
    printf '%s\t%s\t%s\n' "$step_name" "$(awk -v a="$step_start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')" \
      "$step_rc" >>"$TICKREEL_STEP_TIMES"
  fi
  return "$step_rc"
}

# Prints the steps recorded in the file $1, one a line, and the wall time since $2 (an $EPOCHREALTIME): steps
# that ran beside another one make their sum more than that.
print_step_times() {
  [ -s "$1" ] || return 0
  echo
  echo "Each step's wall time:"
  awk -F'\t' -v started="$2" -v now="$EPOCHREALTIME" \
    '{ printf "  %-48s %8.1f s%s\n", $1, $2, ($3 == 0 ? "" : "  (failed)") }
     END { printf "  %-48s %8.1f s\n", "total", now - started }' "$1"
}

# `start_beside NOTE LOG COMMAND…` runs the command in the background at a lower priority, so it takes only the
# CPU the steps in front leave; its steps are named with "(NOTE)" and its output goes to the file LOG. $! is
# its process. `finish_beside PID LOG` waits for it, prints its output and returns its exit code.
start_beside() {
  local note=$1 log=$2
  shift 2
  (
    renice -n 10 -p "$BASHPID" >/dev/null
    export TICKREEL_STEP_NOTE=$note
    "$@"
  ) >"$log" 2>&1 &
}
finish_beside() {
  local rc=0
  wait "$1" || rc=$?
  cat "$2"
  return "$rc"
}
