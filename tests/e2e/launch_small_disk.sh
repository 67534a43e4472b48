#!/usr/bin/env bash
# As launch_program.sh, with the program's data folder on a tmpfs of $TV_SMALL_DISK bytes that
# fills up during a take. The tmpfs is mounted in a mount namespace of the program's own, so it
# goes with the program and nothing else on the machine sees it (the test itself does not).
set -euo pipefail
mkdir -p "$HOME/Tessaverdin"
exec unshare --mount --propagation private -- bash -c \
  'mount -t tmpfs -o "size=$TV_SMALL_DISK,mode=0700" tessaverdin-small "$HOME/Tessaverdin" && exec "$0" "$@"' \
  "$(dirname "$0")/launch_program.sh" "$@"
