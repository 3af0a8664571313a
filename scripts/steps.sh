# Step runner shared by the test and demo scripts (sourced, not run). Each step prints one line with its
# name and how long it took; its output goes to a log file that is shown only when the step fails, so a
# newcomer sees the script's own progress rather than apt's or the compiler's.
#
#   step_prefix=test                      # logs go to build-logs/test/
#   run_step "configure" cmake -S . -B build ...
#   run_build_step "build" cmake --build build ...
#   run_tests "tests" ctest --test-dir build ...
#   print_phase_times

step_prefix=${step_prefix:-vanyx}
# One folder per command, so that running one command keeps the other's logs.
step_log_dir=${step_log_dir:-build-logs/$step_prefix}
step_times=()
steps_tests_passed=0

# steps_build_jobs [BUILDS]: how many compile jobs one build runs at once, BUILDS builds running side by side
# (1 by default). VANYX_JOBS sets it; otherwise one per core, but no more than the available memory holds: a
# unity batch compiles in up to 1.5 GB, and ninja's own default (cores + 2) ran a 24 GB machine out of memory.
steps_build_jobs() {
  local builds=${1:-1} cores mem_kb by_memory
  if [[ -n ${VANYX_JOBS:-} ]]; then
    if [[ ! $VANYX_JOBS =~ ^[1-9][0-9]*$ ]]; then
      echo "VANYX_JOBS must be a positive number of compile jobs, not '$VANYX_JOBS'" >&2
      return 2
    fi
    echo "$VANYX_JOBS"
    return
  fi
  cores=$(nproc 2>/dev/null || echo 2)
  mem_kb=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo 2>/dev/null || true)
  by_memory=$((${mem_kb:-0} / (1536 * 1024 * builds)))
  ((by_memory < 1)) && by_memory=1
  echo $((cores < by_memory ? cores : by_memory))
}

_step_log() { echo "$step_log_dir/$(echo "$1" | tr ' /' '--').log"; }

# Shows a failed step's log without build progress lines.
_step_show_failure() {
  local name=$1 log=$2 rc=$3 took=$4
  echo "FAILED (exit $rc, ${took}s)"
  echo "[$step_prefix] output of '$name' ($log):"
  { grep -v -E '^\[[0-9]+/[0-9]+\] ' "$log" || true; } | tail -n 400
}

# Runs COMMAND with its output in the step's log and records its time; sets step_rc, step_log and step_took.
_run_logged() {
  local name=$1; shift
  step_log=$(_step_log "$name")
  mkdir -p "$step_log_dir"
  printf '[%s] %s ... ' "$step_prefix" "$name"
  local start=$SECONDS
  step_rc=0
  "$@" > "$step_log" 2>&1 || step_rc=$?
  step_took=$((SECONDS - start))
  step_times+=("$name ${step_took}")
}

# run_build_step NAME BUILD-COMMAND...: like run_step, for a build that prints ninja's "[N/M] ..." lines: it
# shows how far the build is while it runs. On a terminal one line is rewritten in place with the step count
# and the batch or file being compiled; otherwise (a CI log, a pipe) a plain line is printed whenever another
# twentieth of the steps is done, so a long build is never silent.
run_build_step() {
  local name=$1; shift
  step_log=$(_step_log "$name")
  mkdir -p "$step_log_dir"
  local start=$SECONDS tty=0
  [[ -t 1 ]] && tty=1
  echo "[$step_prefix] $name ... (full output in $step_log)"
  # The build's own status is the step's, not the filter's (also where the caller has no pipefail).
  local statuses
  "$@" 2>&1 | tee "$step_log" | _build_progress "$tty" && statuses=("${PIPESTATUS[@]}") || statuses=("${PIPESTATUS[@]}")
  step_rc=${statuses[0]}
  step_took=$((SECONDS - start))
  step_times+=("$name ${step_took}")
  if [[ $step_rc != 0 ]]; then
    printf '[%s] %s ... ' "$step_prefix" "$name"
    _step_show_failure "$name" "$step_log" "$step_rc" "$step_took"
    exit "$step_rc"
  fi
  echo "[$step_prefix] $name ... done (${step_took}s)"
}

# Reads ninja's output and prints the progress: TTY=1 rewrites one line, TTY=0 prints a line per twentieth.
# Plain bash, one line at a time: an awk filter shows nothing until its input buffer fills when that awk is
# Debian's default mawk, which reads a pipe in blocks, so a long build printed its steps in bursts.
_build_progress() {
  local tty=$1 line what finished=0 total shown=0 share
  local step_line='^\[([0-9]+)/([0-9]+)\] (.*)$'
  while IFS= read -r line; do
    [[ $line =~ $step_line ]] || continue
    finished=$((10#${BASH_REMATCH[1]})) total=$((10#${BASH_REMATCH[2]})) what=${BASH_REMATCH[3]}
    if ((tty)); then
      printf '\r\033[K[%s]   %d/%d %s' "$step_prefix" "$finished" "$total" "$(_build_step_shortened "$what")"
    elif ((total > 0)); then
      share=$((finished * 20 / total))
      if ((share > shown)); then
        shown=$share
        printf '[%s]   %d/%d steps (%d%%), now %s\n' "$step_prefix" "$finished" "$total" $((finished * 100 / total)) \
          "$(_build_step_shortened "$what")"
      fi
    fi
  done
  if ((tty && finished)); then printf '\r\033[K'; fi
}

# "Building CXX object src/CMakeFiles/vanyxsdk.dir/Unity/unity_12_cxx.cxx.o" -> "src/Unity/unity_12_cxx"
_build_step_shortened() {
  local text=$1
  [[ $text =~ ^(Building|Linking)\ [A-Z]+\ (.*)$ ]] && text=${BASH_REMATCH[2]}
  [[ $text =~ ^(object|shared\ library|static\ library|executable)\ (.*)$ ]] && text=${BASH_REMATCH[2]}
  while [[ $text =~ CMakeFiles/[^/]*\.dir/ ]]; do text=${text/"${BASH_REMATCH[0]}"/}; done
  [[ $text =~ ^(.*)\.(cxx|cpp)\.o$ ]] && text=${BASH_REMATCH[1]}
  ((${#text} > 60)) && text="...${text: -57}"
  printf '%s' "$text"
}

# run_step NAME COMMAND...: runs the command with its output in the step's log.
run_step() {
  local name=$1
  _run_logged "$@"
  if [[ $step_rc != 0 ]]; then
    _step_show_failure "$name" "$step_log" "$step_rc" "$step_took"
    exit "$step_rc"
  fi
  echo "done (${step_took}s)"
}

# start_background_step NAME COMMAND...: starts the command beside the steps that follow, at the lowest CPU
# priority, so it takes only the CPU they leave idle (the tests spend much of their time waiting on their
# peers); finish_background_step waits for it and prints its line as run_step does. One at a time.
# stop_background_step ends it early (the script's exit trap calls it when a later step fails).
_background_pid=""
start_background_step() {
  _background_name=$1; shift
  _background_log=$(_step_log "$_background_name")
  mkdir -p "$step_log_dir"
  _background_start=$SECONDS
  # In a process group of its own (job control on), so that stopping it stops the build tool's children too.
  # Not in a session of its own: the scheduler shares the CPU between sessions first, which would undo the
  # lowest priority.
  set -m
  nice -n 19 "$@" > "$_background_log" 2>&1 &
  _background_pid=$!
  set +m
}

finish_background_step() {
  local rc=0 took
  printf '[%s] %s ... ' "$step_prefix" "$_background_name"
  wait "$_background_pid" || rc=$?
  _background_pid=""
  took=$((SECONDS - _background_start))
  step_times+=("$_background_name ${took} (beside)")
  if [[ $rc != 0 ]]; then
    _step_show_failure "$_background_name" "$_background_log" "$rc" "$took"
    exit "$rc"
  fi
  echo "done (${took}s, beside the steps before it)"
}

stop_background_step() {
  if [[ -n $_background_pid ]]; then
    kill -- "-$_background_pid" 2>/dev/null || true
    wait "$_background_pid" 2>/dev/null || true
    _background_pid=""
  fi
}

# run_tests NAME CTEST-COMMAND...: like run_step, but always prints ctest's summary. A suite that fails is run
# again (ctest --rerun-failed), up to three runs in all, before the step fails: the retry is a safety net, not
# a cure. Every suite that passed only on a retry is named on the step's line and in the closing lines, so a
# new flaky test shows on the first run that meets it. On failure the step shows every line of the last run's
# log except those of passing tests (so the failing tests' output and the summary).
# With steps_gtest_reports set to the folder where the test programs write their XML reports, the tests
# counted are GoogleTest's (a ctest entry runs a whole suite; a retried suite's report is its passing run's);
# otherwise ctest's entries are counted.
steps_retried_suites=()
run_tests() {
  local name=$1; shift
  local reports=${steps_gtest_reports:-}
  [[ -n $reports ]] && rm -rf "$reports"
  _run_logged "$name" "$@"
  local first_log=$step_log took=$step_took first_failed attempt start
  first_failed=$(_failed_suites "$first_log")
  for attempt in 2 3; do
    [[ $step_rc == 0 ]] && break
    step_log="${first_log%.log}-run$attempt.log"
    step_rc=0
    start=$SECONDS
    "$@" --rerun-failed > "$step_log" 2>&1 || step_rc=$?
    took=$((took + SECONDS - start))
  done
  # One phase time for the step, its retries included.
  step_times[-1]="$name $took"
  if [[ $step_rc != 0 ]]; then
    echo "FAILED (exit $step_rc, ${took}s)"
    { grep -v -E 'Test +#[0-9]+: .* Passed' "$step_log" || true; } | tail -n 600
    exit "$step_rc"
  fi
  local retried=() suite
  while read -r suite; do
    [[ -n $suite ]] && retried+=("$suite")
  done <<< "$first_failed"
  if ((${#retried[@]})); then
    echo "done (${took}s; passed only on a retry: ${retried[*]})"
    steps_retried_suites+=("${retried[@]}")
  else
    echo "done (${took}s)"
  fi
  # ctest's own closing lines, as ctest prints them; after a retry only the time, since the first run's
  # count of failures is no longer the outcome and a retry's count covers only the suites it ran again.
  if ((${#retried[@]})); then
    grep -E 'Total Test time' "$first_log" || true
  else
    grep -E 'tests passed|tests failed|Total Test time' "$first_log" || true
  fi
  local ran
  if [[ -n $reports && -d $reports ]]; then
    ran=$(python3 "$(dirname "${BASH_SOURCE[0]}")/count_gtest_reports.py" "$reports")
    echo "$ran GoogleTest tests passed"
  else
    ran=$(sed -n -E 's/.* tests failed out of ([0-9]+).*/\1/p' "$first_log" | tail -n 1)
  fi
  steps_tests_passed=$((steps_tests_passed + ${ran:-0}))
}

# The names of the suites that a ctest log lists under "The following tests FAILED:", one a line.
_failed_suites() {
  sed -n -E '/The following tests FAILED:/,$ s/^[[:space:]]+[0-9]+ - ([^ ]+) \(.*\)$/\1/p' "$1"
}

# The closing lines: every test that run_tests ran, all of them passed (a failure has already exited), and
# the suites that needed a retry.
print_tests_total() {
  local retried="none"
  ((${#steps_retried_suites[@]})) && retried="${steps_retried_suites[*]}"
  echo "[$step_prefix] suites that passed only on a retry (${#steps_retried_suites[@]}): $retried"
  echo "[$step_prefix] all test runs: ${steps_tests_passed} passed, 0 failed, ${#steps_retried_suites[@]} suites retried"
  echo "tests: ${steps_tests_passed} passed, 0 failed"
}

# Prints every step's time, one line each, and the total; also writes them to $step_log_dir/phase-times.txt.
# A step run beside others is marked so; the total is the script's wall time, which it overlaps.
print_phase_times() {
  local entry seconds name beside
  mkdir -p "$step_log_dir"
  echo "[$step_prefix] phase times:"
  {
    for entry in "${step_times[@]}"; do
      beside=""
      if [[ $entry == *" (beside)" ]]; then
        entry=${entry% (beside)}
        beside="  (beside the steps before it)"
      fi
      seconds=${entry##* }
      name=${entry% *}
      printf '%-28s %5ss%s\n' "$name" "$seconds" "$beside"
    done
    printf '%-28s %5ss\n' "total" "$SECONDS"
  } | tee "$step_log_dir/phase-times.txt" | sed "s/^/[$step_prefix]   /"
}
