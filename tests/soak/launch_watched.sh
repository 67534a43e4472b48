#!/usr/bin/env bash
# What WebKitWebDriver starts in a soak: the program as launch_program.sh starts it, but with core
# dumps allowed and its working folder set to TV_SOAK_CORE_DIR, so that a crash of the program (or
# of a web process it started, which inherits both) leaves its core there for gdb. The kernel's
# core_pattern must name a relative file ("core", the default) for the core to land in that folder.
ulimit -c unlimited
mkdir -p "$TV_SOAK_CORE_DIR"
cd "$TV_SOAK_CORE_DIR" || exit 1
exec "$(dirname "$0")/../e2e/launch_program.sh" "$@"
