#!/usr/bin/env bash
# scripts/demo ends everything it started: the fake backend, the virtual display, the private
# session bus, the keyring on it and the program with its web processes. It runs without a terminal
# (output into a pipe, as `scripts/demo | tee` does) and is ended four ways: its terminal goes away
# (SIGHUP to its process group), Ctrl-C (SIGINT to the group), q typed in a terminal (a pty made by
# script(1)), and SIGTERM to the script alone. Afterwards no process of its session is left, the
# pipe is closed and nothing was written in the user's home outside the demonstration's folder.
#
# demo_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir=$1
build=$2
demo=$source_dir/scripts/demo

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passes=0
fail() { failures=$((failures + 1)); echo "FAIL $1"; [ -n "${2:-}" ] && sed 's/^/    /' "$2" | tail -30; return 0; }
pass() { passes=$((passes + 1)); echo "ok   $1"; }

# Sets $state and $session of a process from /proc without starting one; false when it is gone.
read_stat() {
  local line
  { read -r line <"/proc/$1/stat"; } 2>/dev/null || return 1
  read -r state _ _ session _ <<<"${line##*) }"
}
# True while the process runs (a zombie does not).
running() { read_stat "$1" && [ "$state" != Z ] && [ "$state" != X ]; }
session_of() { read_stat "$1" && echo "$session"; }
# The running processes of a session, as "pid name".
members() {
  local dir pid name
  for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    if running "$pid" && [ "$session" = "$1" ]; then
      { read -r name <"$dir/comm"; } 2>/dev/null || name=?
      echo "$pid $name"
    fi
  done
  return 0
}
# wait_until SECONDS COMMAND...: polls every 0.1 s.
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  while [ "$SECONDS" -lt "$deadline" ]; do "$@" && return 0; sleep 0.1; done
  "$@"
}
started_line() { grep -a 'Started: ' "$1" >/dev/null; }
main_opened() { grep -s 'main window opened' "$1"/*/logs/startup.log >/dev/null; }
gone() { [ -z "$(members "$1")" ]; }
ended() { ! running "$1"; }

# run CASE: starts the demo with its output into a pipe; the pipe's reader is $reader_pid, and the
# process that starts the demo (setsid, or script with its terminal) is $launcher_pid.
run() {
  local name=$1
  files=$work/$name/files
  out=$work/$name/out
  mkdir -p "$work/$name/home"
  local env=(env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS HOME="$work/$name/home"
             XDG_CONFIG_HOME="$work/$name/home/.config" XDG_CACHE_HOME="$work/$name/home/.cache"
             VENTARO_DEMO_BUILT=1 VENTARO_BUILD_DIR="$build" VENTARO_DEMO_DIR="$files" NO_AT_BRIDGE=1)
  mkfifo "$work/$name/pipe"
  cat "$work/$name/pipe" >"$out" &
  reader_pid=$!
  if [ "$name" = q ]; then
    mkfifo "$work/q/keys"
    "${env[@]}" script -qfec "bash '$demo'" /dev/null <"$work/q/keys" >"$work/$name/pipe" 2>&1 &
    exec 7>"$work/q/keys"
  else
    "${env[@]}" setsid bash "$demo" </dev/null >"$work/$name/pipe" 2>&1 &
  fi
  launcher_pid=$!
}

check() {
  local name=$1 how=$2 pids program sid
  run "$name"
  if ! wait_until 30 started_line "$out" || ! wait_until 60 main_opened "$files"; then
    fail "$name: the demonstration did not start" "$out"
    return
  fi
  pids=$(grep -a 'Started: ' "$out" | grep -o 'pid [0-9]*' | grep -o '[0-9]*' | tr '\n' ' ')
  program=$(grep -a -o 'program (pid [0-9]*' "$out" | grep -o '[0-9]*$')
  sid=$(session_of "$program")
  [ "$(echo "$pids" | wc -w)" -eq 5 ] || fail "$name: not five processes started: $pids" "$out"
  echo "     $name: session $sid holds: $(members "$sid" | tr '\n' ',')"

  case "$how" in
    hangup) kill -HUP -- "-$sid" ;;
    interrupt) kill -INT -- "-$sid" ;;
    terminate) kill -TERM "$sid" ;;
    key) printf q >&7 ;;
  esac
  if wait_until 30 ended "$sid"; then pass "$name: the script ended"; else fail "$name: the script still runs" "$out"; fi
  [ "$how" = key ] && exec 7>&-
  local left=
  wait_until 10 gone "$sid" || left=$(members "$sid")
  for pid in $pids; do running "$pid" && left="$left $pid"; done
  if [ -z "$left" ]; then pass "$name: nothing it started is left"; else fail "$name: left running: $left" "$out"; fi
  if wait_until 10 ended "$reader_pid"; then pass "$name: its output pipe closed"; else fail "$name: its output pipe is still held"; fi
  # The program, its webview and their libraries kept their files in the demonstration's folder.
  local outside
  outside=$(find "$work/$name/home" -mindepth 1 | head -5 | tr '\n' ' ')
  if [ -z "$outside" ]; then pass "$name: nothing outside its folder"; else fail "$name: files outside its folder: $outside"; fi
  # Whatever a failure left behind ends here, by the ids this test found.
  for pid in $pids $(members "$sid" | cut -d' ' -f1) "$launcher_pid" "$reader_pid"; do kill -KILL "$pid" 2>/dev/null; done
  wait "$launcher_pid" "$reader_pid" 2>/dev/null
}

for program in "$build/src/ventaro_loopback" "$build/tools/fake-backend/ventaro-fake-backend"; do
  [ -x "$program" ] || { echo "FAIL: $program is not built"; exit 1; }
done
check hangup hangup
check interrupt interrupt
check q key
check terminate terminate

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
