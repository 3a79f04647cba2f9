#!/usr/bin/env bash
# The web client's ticket after a sale, and its header after a refused session, in a headless
# Chromium driven over the DevTools protocol (cashier.mjs) through the developer bridge, against
# the fake backend and a network ticket printer on 127.0.0.1 that keeps each connection's bytes
# in a file of its own.
#
# sale_print_test.sh BRIDGE FAKE_BACKEND CHROMIUM ARTIFACT_DIR
set -euo pipefail
bridge=$1
fake_backend=$2
chromium=$3
artifacts=$4
here=$(cd "$(dirname "$0")" && pwd)

. "$here/lib.sh"

command -v "$chromium" >/dev/null || { echo "FAIL: no chromium at '$chromium' (scripts/install-deps installs it)"; exit 1; }
command -v node >/dev/null || { echo "FAIL: no node (scripts/install-deps installs it)"; exit 1; }
mkdir -p "$artifacts"
work=$(mktemp -d)
backend_pid= bridge_pid= printer_pid=
stop() { if [ -n "$1" ]; then kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; fi; }
cleanup() {
  stop "$bridge_pid"; stop "$printer_pid"; stop "$backend_pid"
  # The outcome is the checks': a straggler still writing there only leaves a file behind.
  rm -rf "$work" 2>/dev/null || rm -rf "$work" || echo "note: $work was not removed whole"
}
trap cleanup EXIT

# start_backend PORT: the fake backend, its port in backend_port.
backend_runs=0
start_backend() {
  backend_runs=$((backend_runs + 1))
  local out="$work/backend.$backend_runs.out"
  "$fake_backend" "$1" >"$out" 2>&1 &
  backend_pid=$!
  backend_port=$(first_port "$out" "$backend_pid")
  [ -n "$backend_port" ] || { echo "FAIL: the fake backend did not start"; cat "$out"; exit 1; }
}
start_backend 0
# backend_signal SIGNAL WORD: the signal, then until the backend says WORD (at most 10 s).
backend_signal() {
  kill "-$1" "$backend_pid"
  for _ in $(seq 1 100); do grep -q "ventaro-fake-backend: $2" "$work/backend.$backend_runs.out" && return; sleep 0.1; done
  echo "FAIL: the fake backend did not say '$2'"; exit 1
}

# The ticket printer: each connection's bytes in tickets/ticket.N once it closed. It ends by itself.
mkdir "$work/tickets"
python3 - "$work/tickets" >"$work/printer.out" 2>&1 <<'PY' &
import os, socket, sys, time
folder = sys.argv[1]
server = socket.create_server(("127.0.0.1", 0))
server.settimeout(1)
with open(os.path.join(folder, "port.tmp"), "w") as f:
    f.write(str(server.getsockname()[1]))
os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
deadline = time.monotonic() + 280
count = 0
while time.monotonic() < deadline and count < 20:
    try:
        connection, _ = server.accept()
    except TimeoutError:
        continue
    data = bytearray()
    with connection:
        connection.settimeout(30)
        try:
            while len(data) < 16 << 20:
                chunk = connection.recv(65536)
                if not chunk:
                    break
                data += chunk
        except OSError:
            pass
    count += 1
    name = os.path.join(folder, f"ticket.{count}")
    with open(name + ".tmp", "wb") as f:
        f.write(data)
    os.rename(name + ".tmp", name)
PY
printer_pid=$!
for _ in $(seq 1 100); do [ -f "$work/tickets/port" ] && break; sleep 0.1; done
printer_port=$(cat "$work/tickets/port" 2>/dev/null) ||
  { echo "FAIL: the printer did not start"; cat "$work/printer.out"; exit 1; }

# The key and the session in memory, out of any keyring of the session that runs the test.
"$bridge" 0 "$work/data" "http://127.0.0.1:$backend_port" --memory >"$work/bridge.out" 2>&1 &
bridge_pid=$!
port=$(first_port "$work/bridge.out" "$bridge_pid")
[ -n "$port" ] || { echo "FAIL: the bridge did not start"; cat "$work/bridge.out"; exit 1; }
base="http://127.0.0.1:$port"

tickets() { find "$work/tickets" -name 'ticket.[0-9]*' ! -name '*.tmp' | wc -l; }
# arrived N: until N tickets came since the run of the page began (at most 20 s), then that count,
# which must be N.
arrived() {
  local want=$((before + $1))
  for _ in $(seq 1 200); do [ "$(tickets)" -ge "$want" ] && break; sleep 0.1; done
  [ "$(tickets)" -eq "$want" ] || { echo "    $(($(tickets) - before)) tickets arrived, not $1"; return 1; }
}
# Every stream begins with ESC @ and came on a connection of its own.
escpos_streams() {
  local file
  for file in "$work"/tickets/ticket.[0-9]*; do
    [ -e "$file" ] || continue
    [ "$(head -c 2 "$file" | od -An -tx1 | tr -d ' \n')" = 1b40 ] || { echo "    $file: no ESC @"; return 1; }
  done
}

: >"$artifacts/chromium.log"
runs=0
# page SCENARIO JSON [SCREENSHOT]: one run of the page in a new Chromium; its result in
# $work/result.N, and its picture at the end in SCREENSHOT.
page() {
  runs=$((runs + 1))
  before=$(tickets)
  result="$work/result.$runs"
  if ! timeout 150 node "$here/cashier.mjs" "$chromium" "$(mktemp -d "$work/profile.XXXXXX")" "$base/" "$@" \
      >"$result" 2>>"$artifacts/chromium.log"; then
    echo "(the page's run failed: $(tail -1 "$artifacts/chromium.log"))" >"$result"
  fi
}

shop='"email":"caja@colmado.example","password":"caja1234","company":"Colmado La Esquina","search":"arroz"'
printer="\"host\":\"127.0.0.1\",\"port\":$printer_port"
printed="\"print\":\"Impreso en 127.0.0.1:$printer_port.\""
sale_stands='"printFailed":false,"cartLines":0,"receipt":true'

# An online sale with two copies after each sale: the same ticket twice, each on its connection.
page sell "{$shop,$printer,\"copies\":2,\"auto\":true,\"method\":\"cash\"}" "$artifacts/ticket-after-sale.png"
expect "online sale: accepted" "$result" '"sale":"Factura '
expect "online sale: both copies printed" "$result" "$printed,$sale_stands"
check "online sale: two tickets reached the printer" arrived 2
check "online sale: each ticket is an ESC/POS stream" escpos_streams
check "online sale: the copies are the same ticket" \
  cmp -s "$work/tickets/ticket.$((before + 1))" "$work/tickets/ticket.$((before + 2))"

# No ticket after a sale: nothing arrives but the test ticket printed after it.
page sell "{$shop,$printer,\"copies\":2,\"auto\":false,\"method\":\"card\",\"testTicket\":true}"
expect "sale without a ticket: accepted" "$result" '"sale":"Factura '
expect "sale without a ticket: nothing printed" "$result" "\"print\":\"\",$sale_stands"
expect "sale without a ticket: the test ticket printed" "$result" \
  "\"testTicket\":\"Impreso en 127.0.0.1:$printer_port.\""
check "sale without a ticket: only the test ticket reached the printer" arrived 1

# A printer that does not answer: its failure is shown and the sale stands.
page sell "{$shop,\"host\":\"127.0.0.1\",\"port\":9,\"copies\":2,\"auto\":true,\"method\":\"cash\"}" \
  "$artifacts/ticket-after-sale-failed.png"
expect "failed ticket: the sale is accepted" "$result" '"sale":"Factura '
refused='"print":"La impresora no respondió en 127.0.0.1:9. Revisa que esté encendida y en la misma red."'
expect "failed ticket: its failure is shown" "$result" "$refused,\"printFailed\":true,\"cartLines\":0,\"receipt\":true"
check "failed ticket: nothing reached the printer" arrived 0

# An offline sale (the backend away) gets its provisional ticket, and its one copy prints.
backend_signal USR1 gone
page sell "{$shop,$printer,\"copies\":1,\"auto\":true,\"method\":\"cash\"}"
expect "offline sale: captured" "$result" '"sale":"Ticket provisional P-1 '
expect "offline sale: its ticket printed" "$result" "$printed,$sale_stands"
check "offline sale: one ticket reached the printer" arrived 1
check "offline sale: each ticket is an ESC/POS stream" escpos_streams

# The backend back: the desktop sends the sale, and then a new backend knows no session of the
# last one. At the next start the stored session is refused: the header must follow.
backend_signal USR2 back
synced=
deadline=$((SECONDS + 30))
while [ "$SECONDS" -lt "$deadline" ]; do
  answer=$(curl -s --max-time 10 -X POST -H "Origin: $base" -H 'Content-Type: application/json' -d '{}' \
    "$base/api/desktop/offline/sync" || true)
  if grep -q '"online":true' <<<"$answer" && grep -q '"pending":0' <<<"$answer"; then synced=1; break; fi
  sleep 0.1
done
[ -n "$synced" ] || { echo "FAIL: the outbox was not sent: $answer"; exit 1; }
stop "$backend_pid"
start_backend "$backend_port"
page start '{}'
expect "refused session: the sign-in shows, and the header says signed out" "$result" \
  '{"view":"view-signin","header":"Sin sesión"}'

finish
