#!/usr/bin/env bash
# What WebKitWebDriver starts: the real program, with its process id and, when it ends, its exit
# status written where the test can read them (the driver itself reports neither).
"$TV_PROGRAM" "$@" &
pid=$!
echo "$pid" > "$TV_STATUS_FILE.pid"
wait "$pid"
rc=$?
echo "$rc" > "$TV_STATUS_FILE.tmp" && mv "$TV_STATUS_FILE.tmp" "$TV_STATUS_FILE"
exit $rc
