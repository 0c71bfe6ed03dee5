#!/usr/bin/env bash
# The README, the manual pages, the Debian package's description and the AppStream metadata
# say the same: each sentence below, word for word (markup, line breaks and man's hyphens
# aside), in every document named beside it; and zinth-setup's exit statuses are the same
# in its manual page as in the README.
# Usage: documents_agree.sh SOURCE_DIR
set -euo pipefail
src=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
# Plain words on one line: no Markdown emphasis or code marks, no XML tags, one space.
plain() { sed -e 's/\*\*//g; s/`//g; s/<[^>]*>//g; s/^ \.$//' | tr '\n' ' ' | tr -s ' \t' '  '; }
man_text() { MANWIDTH=2000 man -l "$1" 2>/dev/null | sed 's/\xe2\x80\x90/-/g' | plain; }
text_of() {
    case $1 in
        *.1) man_text "$src/$1" ;;
        debian/control) sed -n '/^Description:/,/^[A-Z]/p' "$src/$1" | plain ;;
        *) plain <"$src/$1" ;;
    esac
}

password="The password is never printed, logged or stored, and is sent nowhere but to the device; the window shows it only while the user asks for it with the glyph beside its entry."
fallback="The fallback address 192.168.4.1 is tried only when it lies inside the network of one of the computer's links that is up, carries broadcasts and is not point to point, with a prefix of 24 to 30 bits: that is, when the computer is on the device's own access point."
details="When a send fails, its error box has a Show Details… button: behind it is the step log of that send, the steps that zinth-provision --verbose prints (the computer's networks, each probe and reply, the fallback address tried or why not, the device's answer), with no value typed in it, to read or copy for support."

check() {  # NAME SENTENCE FILE...
    local name=$1 sentence=$2; shift 2
    for f in "$@"; do
        grep -qF -- "$sentence" <<<"$(text_of "$f")" || fail "$f does not say the $name sentence: $sentence"
    done
    echo "the $name sentence is in: $*"
}
check password "$password" README.md packaging/linux/zinth-setup.1 packaging/linux/zinth-provision.1 \
    debian/control packaging/linux/example.zinth.DeviceSetup.metainfo.xml
check fallback "$fallback" README.md packaging/linux/zinth-setup.1
check details "$details" README.md packaging/linux/zinth-setup.1

# Nothing else in them says the password is never shown: it is, when asked for.
for f in README.md packaging/linux/zinth-setup.1 packaging/linux/zinth-provision.1 debian/control \
    packaging/linux/example.zinth.DeviceSetup.metainfo.xml; do
    ! grep -qiE 'never (shows|show|displays)[^.]*password|shows?, prints or stores' <<<"$(text_of "$f")" ||
        fail "$f still says the password is never shown"
done

# zinth-setup's exit statuses: the manual page's list, and the README's sentence about them.
page_statuses=$(MANWIDTH=2000 man -l "$src/packaging/linux/zinth-setup.1" 2>/dev/null |
    sed -n '/^EXIT STATUS/,/^[A-Z]/p' | grep -oE '^ +[0-9]+' | tr -d ' ' | sort -n | tr '\n' ' ')
readme_statuses=$(plain <"$src/README.md" | grep -oE 'zinth-setup ends with status [^.]*\.' |
    grep -oE '(status|and) [0-9]+' | grep -oE '[0-9]+' | sort -n | tr '\n' ' ')
[ -n "$page_statuses" ] || fail "no exit statuses in zinth-setup.1"
[ "$page_statuses" = "$readme_statuses" ] ||
    fail "zinth-setup.1 gives exit statuses $page_statuses, the README $readme_statuses"
echo "zinth-setup's exit statuses, in its page and the README: $page_statuses"
