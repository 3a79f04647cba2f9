#!/usr/bin/env bash
# The web client's start page and the updater page in a headless Chromium, served through the
# developer bridge (the router over HTTP on 127.0.0.1): each page must render what its script
# computes, in Spanish and in English, and a screenshot of each is kept for a reader.
#
# pages_test.sh BRIDGE CHROMIUM ARTIFACT_DIR
set -euo pipefail
bridge=$1
chromium=$2
artifacts=$3

. "$(dirname "$0")/lib.sh"

command -v "$chromium" >/dev/null || { echo "FAIL: no chromium at '$chromium' (scripts/install-deps installs it)"; exit 1; }
mkdir -p "$artifacts"
work=$(mktemp -d)
bridge_pid=
cleanup() {
  if [ -n "$bridge_pid" ]; then kill "$bridge_pid" 2>/dev/null || true; wait "$bridge_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# A backend on the discard port: nothing answers, and nothing here needs it to. The key stays in
# memory, out of any keyring of the session that runs the test.
"$bridge" 0 "$work/data" http://127.0.0.1:9 --memory >"$work/bridge.out" 2>&1 &
bridge_pid=$!
port=$(first_port "$work/bridge.out" "$bridge_pid")
[ -n "$port" ] || { echo "FAIL: the bridge did not start"; cat "$work/bridge.out"; exit 1; }
base="http://127.0.0.1:$port"

flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
       --disable-component-update --disable-sync --disable-dev-shm-usage --hide-scrollbars)
[ "$(id -u)" -eq 0 ] && flags+=(--no-sandbox)

# chrome LANG MODE OUTPUT URL: one run with a fresh profile; MODE is dump-dom or a screenshot size.
chrome() {
  local lang=$1 mode=$2 output=$3 url=$4 profile
  profile=$(mktemp -d "$work/profile.XXXXXX")
  local args=("${flags[@]}" --user-data-dir="$profile" --lang="$lang" --accept-lang="$lang"
              --virtual-time-budget=3000)
  if [ "$mode" = dump-dom ]; then
    timeout 60 "$chromium" "${args[@]}" --dump-dom "$url" >"$output" 2>>"$artifacts/chromium.log"
  else
    timeout 60 "$chromium" "${args[@]}" --window-size="$mode" --screenshot="$output" "$url" \
      >>"$artifacts/chromium.log" 2>&1
  fi
}

: >"$artifacts/chromium.log"
for lang in es en-US; do
  short=${lang%%-*}
  if [ "$short" = es ]; then signed_out="Sin sesión"; connecting="Verificando conexión…"
  else signed_out="Signed out"; connecting="Checking the connection…"; fi

  chrome "$lang" dump-dom "$work/start.$short.html" "$base/"
  expect "start page ($short) shows the session state" "$work/start.$short.html" \
    "<p id=\"session-state\" class=\"session-state\" role=\"status\" aria-live=\"polite\" data-signed-in=\"false\">$signed_out</p>"
  chrome "$lang" 1024,700 "$artifacts/start-page.$short.png" "$base/"

  chrome "$lang" dump-dom "$work/updater.$short.html" "$base/_updater"
  expect "updater page ($short) shows the connecting stage" "$work/updater.$short.html" \
    "<p id=\"status\" class=\"status\" role=\"status\" aria-live=\"polite\">$connecting</p>"
  expect "updater page ($short) plays the animation" "$work/updater.$short.html" "<svg"
  chrome "$lang" 272,282 "$artifacts/updater.$short.png" "$base/_updater"
done

for shot in start-page.es start-page.en updater.es updater.en; do
  check "screenshot $artifacts/$shot.png" test -s "$artifacts/$shot.png"
done

finish
