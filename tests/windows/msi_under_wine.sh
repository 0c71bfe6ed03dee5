#!/usr/bin/env bash
# The MSI under wine, as a Windows user meets it: installed quietly into
# "Program Files\ZINTH Device Setup" with a Start-menu shortcut and an "Apps" entry, the
# installed program started, the next version installed over it (one copy remains), and
# everything removed again by the uninstall.
#   msi_under_wine.sh MSI FOLDER   FOLDER: what the MSI was made of (for the next version's)
# Needs WINEPREFIX made by prepare-wine-prefix.sh, and wixl. Sends nothing over any network.
set -euo pipefail
msi=$(realpath "$1")
folder=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
for tool in wine wixl msiinfo; do
    command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
cp -a "${WINEPREFIX:?set WINEPREFIX}" "$work/prefix"
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

installed="$WINEPREFIX/drive_c/Program Files/ZINTH Device Setup"
shortcut_named() { find "$WINEPREFIX/drive_c" -name 'ZINTH Device Setup.lnk' 2>/dev/null; }
apps_entries() {  # the "Apps" entries of ours: "VERSION PUBLISHER" per line
    wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null |
        tr -d '\r' | awk '/^HKEY/ {name=""; version=""; publisher=""}
            /DisplayName +REG_SZ/ {sub(/.*REG_SZ +/, ""); name=$0}
            /DisplayVersion +REG_SZ/ {sub(/.*REG_SZ +/, ""); version=$0}
            /Publisher +REG_SZ/ {sub(/.*REG_SZ +/, ""); publisher=$0}
            name == "ZINTH Device Setup" && version != "" && publisher != "" {print version, publisher; name=""}'
}

version=$(msiinfo export "$msi" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductVersion" {print $2}')
[ -n "$version" ] || fail "no ProductVersion in the MSI"
msiinfo export "$msi" Property | grep '^ARPPRODUCTICON' >/dev/null || fail "no icon for the Apps entry"

echo "install $version"
wine msiexec /i "$msi" /qn || fail "msiexec /i failed"
for f in zinth-setup.exe zinth-provision.exe zinth-provision.schema.json LICENSE THIRD-PARTY-NOTICES.txt images/dragon_black.png \
    images/dragon_green.png images/zinth_logo.png licenses/LGPL-3.0.txt licenses/GPL-3.0.txt; do
    [ -f "$installed/$f" ] || fail "$f is not installed"
done
[ -n "$(shortcut_named)" ] || fail "no Start-menu shortcut"
[ "$(apps_entries)" = "$version ZINTH" ] || fail "the Apps entry is not \"$version ZINTH\": $(apps_entries)"
echo "  files, shortcut and the Apps entry \"$(apps_entries)\" are there"

echo "the installed program starts"
bash "$here/exe_under_wine.sh" startup "$installed/zinth-setup.exe" | sed 's/^/  /'
[ "${PIPESTATUS[0]}" -eq 0 ] || fail "the installed program did not start as it should"

# The next version, made of the same files: it replaces the first.
next="${version%.*}.$((${version##*.} + 1))"
(cd "$(dirname "$folder")" && cp "$here/../../images/zinth.ico" "$work/zinth.ico" &&
    wixl -a x64 -D Version="$next" -D SourceDir="$(basename "$folder")" \
        -D IconFile="$(realpath --relative-to=. "$work/zinth.ico")" \
        -o "$work/next.msi" "$here/../../packaging/windows/zinth-setup.wxs" 2>/dev/null) ||
    fail "could not make the next version's MSI"
echo "install $next over it"
wine msiexec /i "$work/next.msi" /qn || fail "msiexec /i of the next version failed"
[ "$(apps_entries)" = "$next ZINTH" ] || fail "after the upgrade the Apps entries are: $(apps_entries)"
[ -f "$installed/zinth-setup.exe" ] || fail "the program is gone after the upgrade"
[ "$(find "$WINEPREFIX/drive_c" -name zinth-setup.exe | wc -l)" -eq 1 ] || fail "more than one copy"
echo "  one copy, one Apps entry: $(apps_entries)"

echo "uninstall"
wine msiexec /x "$work/next.msi" /qn || fail "msiexec /x failed"
[ ! -e "$installed/zinth-setup.exe" ] || fail "the program is still there"
[ -z "$(shortcut_named)" ] || fail "the shortcut is still there"
[ -z "$(apps_entries)" ] || fail "the Apps entry is still there"
echo "  program, shortcut and Apps entry removed"
echo "3 passed, 0 failed"
