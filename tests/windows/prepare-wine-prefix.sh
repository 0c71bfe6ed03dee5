#!/usr/bin/env bash
# Makes the wine prefix that the Windows tests run in ($WINEPREFIX): a fresh Windows
# directory tree, Arial mapped to its metric twin Liberation Sans, as a Windows machine has
# Arial itself. Quiet and quick when the prefix is already there.
set -euo pipefail
: "${WINEPREFIX:?set WINEPREFIX}"
if [ -f "$WINEPREFIX/.zinth-ready" ]; then
    exit 0
fi
rm -rf "$WINEPREFIX"
mkdir -p "$(dirname "$WINEPREFIX")"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineboot --init >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v Arial /t REG_SZ /d 'Liberation Sans' /f \
    >/dev/null 2>&1
wineserver --wait
touch "$WINEPREFIX/.zinth-ready"
echo "wine prefix ready: $WINEPREFIX"
