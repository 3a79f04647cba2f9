# Shared by the browser tests (sourced): the port that a starting server prints, and the checks
# with their counts.

# first_port FILE PID: the port of the first http://127.0.0.1:PORT that FILE shows, waiting while
# the process PID runs, at most 10 s; empty when none showed.
first_port() {
  local file=$1 pid=$2 port=
  for _ in $(seq 1 100); do
    port=$(grep -o 'http://127\.0\.0\.1:[0-9]*' "$file" | head -1 | sed 's/.*://' || true)
    [ -n "$port" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "$port"
}

failures=0
passes=0
# expect NAME FILE PATTERN: FILE holds the fixed text.
expect() {
  if grep -qF -- "$3" "$2"; then
    passes=$((passes + 1)); echo "ok   $1"
  else
    failures=$((failures + 1)); echo "FAIL $1: no '$3' in:"; sed 's/^/    /' "$2" | head -40
  fi
}

# check NAME COMMAND...: the command succeeds.
check() {
  local name=$1; shift
  if "$@"; then passes=$((passes + 1)); echo "ok   $name"
  else failures=$((failures + 1)); echo "FAIL $name"; fi
}

# The closing line, and the exit status.
finish() {
  echo "$passes passed, $failures failed"
  [ "$failures" -eq 0 ]
}
