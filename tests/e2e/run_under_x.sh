#!/usr/bin/env bash
# Runs a command with a display and a session bus of its own: a private Xvfb server (on a display
# number that the server picks itself, so parallel runs never collide) and a private D-Bus session
# (dbus-run-session), so that single-instance registration never meets another test's program.
set -euo pipefail
dir=$(mktemp -d)
trap 'kill "${xpid:-}" 2>/dev/null || true; rm -rf "$dir"' EXIT
exec 3>"$dir/display"
Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp >"$dir/xvfb.log" 2>&1 &
xpid=$!
for _ in $(seq 100); do
  [[ -s "$dir/display" ]] && break
  sleep 0.1
done
if [[ ! -s "$dir/display" ]]; then
  echo "Xvfb did not start" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$dir/display")"
export NO_AT_BRIDGE=1
export GDK_BACKEND=x11
set +e
dbus-run-session -- "$@" 2> >(grep -v '^dbus-daemon\[' >&2)
rc=$?
set -e
exit $rc
