#!/usr/bin/env bash
# Started by WebKitWebDriver: notes the start time (ns since the epoch), then becomes the program
# (same process id), so that the time counts from the program's own process start.
date +%s%N > "$TV_BENCH_DIR/start_ns"
echo $$ > "$TV_BENCH_DIR/pid"
exec "$TV_PROGRAM" "$@"
