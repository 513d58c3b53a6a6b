#!/usr/bin/env bash
# The include check on a small tree of its own: each case plants one include
# and expects the check to pass (0) or fail (1).
set -euo pipefail
check="$(cd "$(dirname "$0")" && pwd)/check_includes.sh"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT

cases=(
  # file that includes                      included header                        expected
  "framework/app/app.cpp                    framework/ipc/command.hpp              0"
  "framework/assets/serve.hpp               framework/app/backend.hpp              0"
  "framework/app/app.cpp                    framework/assets/serve.hpp             0"
  "framework/plugins/window_plugin.cpp      framework/app/app.hpp                  0"
  "framework/backend/gtk/web_view.cpp       framework/trace/startup_trace.hpp      0"
  "framework/updater/updater.cpp            framework/log/log.hpp                  0"
  "context/build_app_context.hpp            framework/app/app.hpp                  0"
  "shell/setup.cpp                          context/build_app_context.hpp          0"
  "framework/ipc/dispatch.hpp               framework/app/plugin.hpp               1"
  "framework/app/app.cpp                    framework/plugins/core_plugins.hpp     1"
  "framework/log/log.cpp                    framework/log/log_plugin.hpp           1"
  "framework/error.hpp                      framework/runtime/runtime.hpp          1"
  "framework/app/app.hpp                    framework/backend/gtk/gtk_backend.hpp  1"
  "framework/updater/updater.cpp            framework/single_instance/single_instance.hpp 1"
  "framework/backend/gtk/web_view.cpp       framework/backend/headless/headless_backend.hpp 1"
  "framework/app/app.cpp                    shell/setup.hpp                        1"
  "framework/assets/serve.cpp               context/asset_table.hpp                1"
  "context/build_app_context.cpp            shell/commands.hpp                     1"
  "framework/newfolder/thing.cpp            framework/url.hpp                      1"
)

failed=0
for c in "${cases[@]}"; do
  read -r file header expected <<<"$c"
  rm -rf "$tree/src"
  mkdir -p "$tree/src/$(dirname "$file")"
  printf '#include "%s"\n' "$header" >"$tree/src/$file"
  status=0
  "$check" "$tree" 2>/dev/null || status=$?
  if [[ $status != "$expected" ]]; then
    echo "FAIL: $file including $header: exit $status, expected $expected" >&2
    failed=1
  fi
done
exit "$failed"
