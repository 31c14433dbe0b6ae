#!/usr/bin/env bash
# Runs a command with an X display of its own: a private Xvfb server (so that
# windows of tests running side by side never cover each other), or, where
# Xvfb is not installed, the display already set.
set -u
if ! command -v Xvfb >/dev/null 2>&1; then
  exec "$@"
fi
fd_file="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$fd_file" 2>/dev/null &
server=$!
number=""
for _ in $(seq 1 200); do
  number="$(tr -dc '0-9' <"$fd_file")"
  [ -n "$number" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.05
done
rm -f "$fd_file"
if [ -z "$number" ]; then
  echo "with-display: Xvfb did not start" >&2
  kill "$server" 2>/dev/null
  exec "$@"
fi
export DISPLAY=":$number"
"$@"
status=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
exit $status
