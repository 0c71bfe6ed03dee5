#!/usr/bin/env bash
# The Debian package as scripts/package-linux makes it (which runs lintian,
# desktop-file-validate and appstreamcli, failing on any error or warning), then what it
# holds: the installed layout, the manual pages against the programs' own --help, and the
# window finding its images through the command's link.
# Usage: package_check.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$1
deb=$(bash "$here/scripts/package-linux" "$build")
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb --extract "$deb" "$root"
fail() { echo "FAIL: $*" >&2; exit 1; }

# The layout: the commands in /usr/bin, the window a relative link to its real file, which
# has its images beside it.
[ -x "$root/usr/bin/zinth-provision" ] || fail "no /usr/bin/zinth-provision"
[ "$(readlink "$root/usr/bin/zinth-setup")" = ../lib/zinth-setup/zinth-setup ] ||
    fail "/usr/bin/zinth-setup is not the link ../lib/zinth-setup/zinth-setup"
for f in lib/zinth-setup/zinth-setup lib/zinth-setup/images/dragon_black.png \
    lib/zinth-setup/images/dragon_green.png lib/zinth-setup/images/zinth_logo.png \
    share/applications/zinth-setup.desktop \
    share/icons/hicolor/scalable/apps/zinth-setup.svg share/man/man1/zinth-provision.1.gz \
    share/man/man1/zinth-setup.1.gz share/doc/zinth-setup/copyright \
    share/zinth-provision/zinth-provision.schema.json; do
    [ -f "$root/usr/$f" ] || fail "no /usr/$f in the package"
done
ls "$root"/usr/share/metainfo/*.metainfo.xml >/dev/null || fail "no AppStream metadata"
# The icon at every size of the hicolor theme that a menu, a panel or a software centre asks
# for, each a PNG of that size.
for size in 16 24 32 48 64 128 256 512; do
    icon="$root/usr/share/icons/hicolor/${size}x${size}/apps/zinth-setup.png"
    [ -f "$icon" ] || fail "no ${size}x${size} icon in the package"
    [ "$(identify -format '%m %wx%h' "$icon")" = "PNG ${size}x${size}" ] ||
        fail "the ${size}x${size} icon is $(identify -format '%m %wx%h' "$icon")"
done
echo "the icon at 16, 24, 32, 48, 64, 128, 256 and 512 px, and scalable"
# The software centre's metadata: nothing above "info" from a pedantic check, and no address
# the project does not have.
appstream=$(appstreamcli validate --pedantic --no-net --no-color "$root"/usr/share/metainfo/*.metainfo.xml 2>&1) || true
! grep -qE '^(E|W): ' <<<"$appstream" || fail "appstreamcli validate --pedantic: $appstream"
! grep -q 'example/' "$root"/usr/share/metainfo/*.metainfo.xml || fail "the AppStream metadata names a made-up address"
echo "appstreamcli validate --pedantic --no-net: $(tail -n 1 <<<"$appstream")"
# The package asks for no font that only the compiled-in glyphs needed.
recommends=$(dpkg-deb -f "$deb" Recommends)
! grep -qE 'fonts-noto-(cjk|color-emoji)' <<<"$recommends" || fail "the package still recommends $recommends"
# The form is sized for Arial's metrics: Liberation Sans comes with the package, not as a
# recommendation that --no-install-recommends leaves out.
dpkg-deb -f "$deb" Depends | grep -qE '(^|, *)fonts-liberation(,|$| )' ||
    fail "Depends does not name fonts-liberation: $(dpkg-deb -f "$deb" Depends)"
# The build's install manifest lists what cmake --install made, the command's link too.
manifest=$(ls "$build"/debian-build/zinth-setup-*/obj-*/install_manifest.txt)
grep -qx /usr/bin/zinth-setup "$manifest" ||
    fail "install_manifest.txt does not list the link /usr/bin/zinth-setup"
cmp "$root/usr/share/zinth-provision/zinth-provision.schema.json" "$here/docs/zinth-provision.schema.json" ||
    fail "the package's JSON Schema is not docs/zinth-provision.schema.json"
echo "the package's layout is as installed by cmake --install"

# libcurl is opened on the first request, not linked: the package names it itself.
for program in lib/zinth-setup/zinth-setup bin/zinth-provision; do
    ! readelf -d "$root/usr/$program" | grep -q 'NEEDED.*libcurl' ||
        fail "/usr/$program links libcurl (it is to be opened on the first request)"
done
dpkg-deb -f "$deb" Depends | grep -q 'libcurl4 (>= 7.85.0)' || fail "Depends does not name libcurl4"
echo "both programs open libcurl on their first request; Depends names libcurl4"

# Every package whose headers the package's build read is a build dependency, or comes with
# one (or with build-essential): a clean build machine installs only those.
obj=$(ls -d "$build"/debian-build/zinth-setup-*/obj-*)
read_from=$(cd "$obj" && ninja -t deps | awk '/^    / {print $1}' | sort -u |
    xargs -r -d '\n' realpath -e -- 2>/dev/null | grep '^/usr/' |
    xargs -r -d '\n' dpkg -S 2>/dev/null | sed 's/: .*//; s/, /\n/g' | sed 's/:.*//' | sort -u)
[ -n "$read_from" ] || fail "no headers found in the package build's dependencies"
build_depends=$(sed -n '/^Build-Depends:/,/^[A-Z][A-Za-z-]*:/{/^Build-Depends:/{s/^Build-Depends://;p;d};/^[A-Z]/d;p}' \
    "$here/debian/control" | tr ',' '\n' | sed 's/(.*)//; s/\[.*\]//; s/|.*//' | awk 'NF {print $1}')
brought=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances build-essential $build_depends 2>/dev/null | grep -v '^ ' |
    tr -d '<>' | sed 's/:.*//' | sort -u)
unlisted=$(comm -23 <(echo "$read_from") <(echo "$brought"))
[ -z "$unlisted" ] || fail "debian/control's Build-Depends lacks what the build reads headers of:" $unlisted
echo "the build read headers of" $read_from "- each brought by Build-Depends"

# Each manual page renders without a warning from man, and zinth-provision's has an entry for
# every option and every exit status that its --help gives.
for page in "$root"/usr/share/man/man1/*.1.gz; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || true
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done
page=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$root/usr/share/man/man1/zinth-provision.1.gz" 2>/dev/null |
    sed 's/\xe2\x80\x90/-/g')  # man's own hyphens back to ASCII
help=$("$root/usr/bin/zinth-provision" --help)
options_section=$(sed -n '/^OPTIONS/,/^[A-Z]/p' <<<"$page")
missing=()
for option in $(grep -oE '(^|[^[:alnum:]-])--?[[:alpha:]][[:alnum:]-]*' <<<"$help" | grep -oE -- '--?[[:alpha:]][[:alnum:]-]*' | sort -u); do
    # an entry of its own: "       --json" or "       -h, --help"
    grep -qE -- "^ {7}(-[[:alnum:]-]+, )?$option( |,|\$)" <<<"$options_section" || missing+=("$option")
done
statuses=$(sed -n '/^Exit status:/,$p' <<<"$help" | grep -oE '(^|[^[:alnum:]])[0-9]{1,3}([^[:alnum:]]|$)' | grep -oE '[0-9]+' | sort -un)
[ -n "$statuses" ] || fail "no exit statuses found in zinth-provision --help"
exit_section=$(sed -n '/^EXIT STATUS/,/^[A-Z]/p' <<<"$page")
for status in $statuses; do
    grep -qE "^ +$status( |\$)" <<<"$exit_section" || missing+=("exit status $status")
done
[ ${#missing[@]} -eq 0 ] || fail "zinth-provision.1 lacks what --help gives: ${missing[*]}"
# And the other way: every option with an entry in the page's OPTIONS section is one that
# --help gives (a removed or renamed option leaves no stale entry).
help_options=$(grep -oE -- '(^|[^[:alnum:]-])--?[[:alpha:]][[:alnum:]-]*' <<<"$help" | grep -oE -- '--?[[:alpha:]][[:alnum:]-]*' | sort -u)
page_options=$(grep -E -- '^ {7}-' <<<"$options_section" | grep -oE -- '(^|[ ,])--?[[:alpha:]][[:alnum:]-]*' |
    grep -oE -- '--?[[:alpha:]][[:alnum:]-]*' | sort -u)
[ -n "$page_options" ] || fail "no options found in zinth-provision.1's OPTIONS section"
stale=$(comm -13 <(echo "$help_options") <(echo "$page_options"))
[ -z "$stale" ] || fail "zinth-provision.1 has entries for options --help does not give:" $stale
echo "zinth-provision.1 names every option and exit status of --help:" $statuses

# Started through /usr/bin/zinth-setup on an X server of its own, the window finds its
# images: its 500x500 main window shows after the splash, and its error stream names no
# image (a missing one shows an error box of the same title instead, and waits).
. "$here/scripts/lib/main-window.sh"
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$root"' EXIT
private_xvfb_up "$root" || fail "no X server"
pids+=("$(cat "$root/xvfb.pid")")
QT_QPA_PLATFORM=xcb "$root/usr/bin/zinth-setup" >/dev/null 2>"$root/setup.log" &
pid=$!
pids+=("$pid")
window=$(main_window_shows "$pid" "$root/setup.log") || fail "zinth-setup from the package: $window"
kill "$pid"
wait "$pid" 2>/dev/null || true
echo "zinth-setup from the package showed its main window ($window, 500x500) with its images"
