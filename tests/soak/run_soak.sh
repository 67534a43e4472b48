#!/usr/bin/env bash
# Runs the window soak (soak.mjs) against a copy of a build's programs and of these scripts, so that
# rebuilding or editing the tree while it runs changes nothing under it:
#
#   tests/soak/run_soak.sh [--build build] [--minutes 120] [--seed N] --out /work/soak-before
#
# Everything goes to the output folder: bin/ (the copies), soak.log, summary.json, crashes/,
# shots/ (a screenshot of each failed step) and homes/ (the students' home folders).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tree=$(cd "$here/../.." && pwd)
build="$tree/build"
out=""
pass=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --out) out="$2"; shift 2 ;;
    *) pass+=("$1"); shift ;;
  esac
done
[[ -n "$out" ]] || { echo "usage: $0 [--build DIR] [--minutes N] [--seed N] --out DIR" >&2; exit 2; }
mkdir -p "$out"
out=$(cd "$out" && pwd)

if [[ "$(cat /proc/sys/kernel/core_pattern)" == \|* ]]; then
  echo "note: core_pattern pipes cores to $(cat /proc/sys/kernel/core_pattern); cores will not land in $out" >&2
fi

bin="$out/bin"
rm -rf "$bin"
mkdir -p "$bin/tests"
cp "$build/tests/tessaverdin-e2e" "$build/bench/transcription/tv_ggml_model_gen" "$bin/"
cp -r "$tree/tests/e2e" "$tree/tests/soak" "$bin/tests/"
git -C "$tree" rev-parse HEAD > "$bin/commit" 2>/dev/null || true
git -C "$tree" status --short > "$bin/uncommitted" 2>/dev/null || true

cd "$out"
export TV_PROGRAM="$bin/tessaverdin-e2e" TV_MODEL_GEN="$bin/tv_ggml_model_gen" TV_E2E_SHOTS="$out/shots"
exec "$bin/tests/e2e/run_under_x.sh" node "$bin/tests/soak/soak.mjs" --out "$out" "${pass[@]}"
