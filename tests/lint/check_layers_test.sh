#!/usr/bin/env bash
# scripts/check-layers against a small tree of its own (layers_fixture): it fails, and says every
# include that goes up or sideways and every folder without a layer, and nothing else.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$(bash "$here/../../scripts/check-layers" "$here/layers_fixture" 2>&1)
rc=$?
expected=(
  'src/store/upward.hpp:6: store includes "audio/wav.hpp" (audio); store may include common platform'
  'src/platform/gui/sideways.hpp:5: platform/gui includes "platform/audio/audio_input.hpp" (platform/audio); platform/gui may include common platform'
  'src/mcp/lib/window.hpp:4: mcp includes "documents/naming.hpp" (documents); mcp may include common platform store search'
  'src/mcp/lib/window.hpp:5: mcp includes "platform/gui/webview_shell.hpp" (platform/gui); mcp may include common platform store search'
  'src/app/commands/shell.hpp:5: app/commands includes "app/shell/shell.hpp" (app/shell); app/commands may include'
  'src/lectures/unknown.hpp: its folder has no layer in scripts/check-layers'
  'scripts/check-layers: 6 include(s) against the layers of src/README.md'
)
status=0
if ((rc != 1)); then
  echo "exit status $rc, expected 1"
  status=1
fi
for line in "${expected[@]}"; do
  if ! grep -qF -- "$line" <<<"$out"; then
    echo "missing: $line"
    status=1
  fi
done
if grep -q "fine.hpp" <<<"$out"; then
  echo "an allowed include was reported"
  status=1
fi
if ((status)); then
  echo "--- output of scripts/check-layers:"
  echo "$out"
fi
exit $status
