#!/usr/bin/env bash
# The desktop smoke test, run under Xvfb: the application starts on temporary XDG folders (it
# never touches the real user's), writes its start-up line, loads its page, which invokes
# qvx_app_info, receives a backend event, has an inline script and a style attribute refused
# by the content security policy and boots the interface to its home screen; a second launch
# exits 0 and shows the first instance's window; a screenshot is kept; qvx_quit ends the first
# instance with exit code 0; SIGTERM ends the product with exit code 0 too.
# Usage: desktop_smoke.sh <smoke executable> <product executable> <page script> <artifact folder>
set -uo pipefail
smoke="$1"
product="$2"
script="$3"
artifacts="$4"

mkdir -p "$artifacts"
work="$(mktemp -d "$artifacts/smoke.XXXXXX")"
first_pid=""
cleanup() {
  if [ -n "$first_pid" ] && kill -0 "$first_pid" 2>/dev/null; then
    kill "$first_pid" 2>/dev/null
  fi
}
trap cleanup EXIT
trap 'cleanup; exit 1' TERM INT

export HOME="$work/home"
export XDG_CONFIG_HOME="$work/config"
export XDG_STATE_HOME="$work/state"
export XDG_CACHE_HOME="$work/cache"
export XDG_DATA_HOME="$work/data"
unset XDG_RUNTIME_DIR QVX_MOCK_DEVICE
export LANGUAGE=en
mkdir -p "$HOME" "$XDG_CONFIG_HOME/com.quonderavelix.windows"
# Start in the tray, so that the second launch is what shows the window.
printf '{"startMinimized": true, "keepRunningInBackground": true}' \
  >"$XDG_CONFIG_HOME/com.quonderavelix.windows/settings.json"

out="$work/first.out"
screenshot="$artifacts/desktop-smoke.png"
rm -f "$screenshot"

failures=0
passes=0
check() {  # check <description> <command...>
  local what="$1"
  shift
  if "$@"; then
    passes=$((passes + 1))
    echo "ok: $what"
  else
    failures=$((failures + 1))
    echo "FAILED: $what"
  fi
}

# Waits until the first instance printed a line holding $1, or gives up after $2 seconds.
wait_for() {
  local deadline=$((SECONDS + $2))
  while [ $SECONDS -lt $deadline ]; do
    grep -qF -- "$1" "$out" 2>/dev/null && return 0
    kill -0 "$first_pid" 2>/dev/null || { grep -qF -- "$1" "$out" 2>/dev/null; return $?; }
    sleep 0.2
  done
  return 1
}
# Sets code to the exit status of the child $1 once it ends, or to 124 after 30 s.
wait_exit() {
  code=124
  for _ in $(seq 1 300); do
    if ! kill -0 "$1" 2>/dev/null; then
      wait "$1"
      code=$?
      return
    fi
    sleep 0.1
  done
}
line_of() { grep -F -- "QVX-SMOKE $1 " "$out" | head -n1 | sed "s/.*QVX-SMOKE $1 //"; }

# The page's console goes to standard error with the host's own messages; both are read.
"$smoke" "$script" "$screenshot" >"$out" 2>&1 &
first_pid=$!

check "the page loads and finishes its checks" wait_for "QVX-SMOKE ready" 90
log="$XDG_STATE_HOME/com.quonderavelix.windows/logs/activity.log"
check "the start-up line is written" grep -q '\[INFO\] Quonderavelix 1.7.2 iniciado (aparelhos: wpd)' "$log"
check "the page is served from the application's scheme" \
  test "$(line_of loaded)" = '"qvx://app/index.html"'
check "the window starts hidden (startMinimized)" test "$(line_of initial-visibility)" = '"hidden"'
info="$(line_of app-info)"
check "qvx_app_info answers the record" \
  grep -q '"version":"1.7.2","platform":"linux","lang":"en","provider":"wpd"' <<<"$info"
check "an inline script is refused" test "$(line_of inline-script-ran)" = "false"
check "a style attribute is refused" test "$(line_of style-attribute-applied)" = "false"
check "an unknown command rejects with a text" \
  test "$(line_of unknown-command)" = '"Command qvx_no_such_command not found"'
check "qvx://settings-changed reaches the page" grep -q '"startMinimized":true' <<<"$(line_of settings-changed)"
check "the event arrives before the reply" test "$(line_of order)" = '["event","reply"]'
check "the interface boots in English to its home screen" \
  test "$(line_of interface-ready)" = '{"lang":"en","cards":3,"bootError":false}'
check "the window icon loads" bash -c "! grep -qF 'failed to load the default window icon' '$out'"

# A second launch hands over to the first and ends with 0.
timeout 30 "$product" >"$work/second.out" 2>&1
second=$?
check "a second launch exits 0" test "$second" -eq 0
check "the second launch shows the first instance's window" wait_for 'QVX-SMOKE visibility "visible"' 30
check "a screenshot is taken" wait_for "QVX-SMOKE snapshot true" 30

# qvx_quit ends the first instance with 0.
wait_exit "$first_pid"
first_pid_done="$first_pid"
[ "$code" -eq 124 ] || first_pid=""
check "qvx_quit ends the application with exit code 0" test "$code" -eq 0
check "the screenshot is a PNG" bash -c "head -c 8 '$screenshot' | od -An -tx1 | grep -q '89 50 4e 47'"

# A stop signal (a logout's SIGTERM) ends the product in order, with exit code 0, whichever of
# its threads (the toolkit's, the web engine's) the system hands it to.
"$product" >"$work/stopped.out" 2>&1 &
first_pid=$!
started_twice() { [ "$(grep -c 'iniciado' "$log" 2>/dev/null)" -ge 2 ]; }
for _ in $(seq 1 300); do
  started_twice && break
  kill -0 "$first_pid" 2>/dev/null || break
  sleep 0.1
done
check "the product starts again" started_twice
kill -TERM "$first_pid"
wait_exit "$first_pid"
[ "$code" -eq 124 ] || first_pid=""
check "SIGTERM ends the application with exit code 0" test "$code" -eq 0

if [ "$failures" -ne 0 ]; then
  echo "--- first instance"; cat "$out"
  echo "--- second launch"; cat "$work/second.out"
  echo "--- stopped by SIGTERM"; cat "$work/stopped.out"
fi
echo "desktop smoke ($first_pid_done): $passes passed, $failures failed"
echo "screenshot: $screenshot"
[ "$failures" -eq 0 ] && rm -rf "$work"
[ "$failures" -eq 0 ]
