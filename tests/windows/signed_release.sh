#!/usr/bin/env bash
# The release signed with a throwaway self-signed code-signing certificate made here:
# scripts/package-windows with ZINTH_SIGN_PKCS12 and ZINTH_SIGN_PASSWORD_FILE, then
#   - both .exe files and the MSI verify with osslsigncode, signed by the certificate's
#     subject, and the .exe files packed into the zip and the MSI are the signed ones;
#   - the signed .exe files are the unsigned build's but for the signature and the header
#     fields that point to it, and the sources archive is the same;
#   - a certificate that has expired, or is not for code signing, is refused before the build,
#     and a signature that does not verify fails the script;
#   - the password shows nowhere in what the script printed, nor in any program's arguments or
#     environment (strace);
#   - each signature's message digest is SHA-256;
#   - one changed byte in each signed file fails verification;
#   - SHA256SUMS lists every file of the release and checks;
#   - the signed zinth-setup.exe passes the start-up check under wine.
# Usage: signed_release.sh BUILD_DIR RELEASE_DIR RELEASE_NAME
# BUILD_DIR is the unsigned release's build (its release in BUILD_DIR/release), reused:
# nothing is recompiled. RELEASE_DIR is where the signed release goes. Needs WINEPREFIX made by prepare-wine-prefix.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$1
release=$2
name=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
publisher="/CN=ZINTH Device Setup test signer/O=ZINTH Device Setup authors"

# The key: RSA, a code-signing certificate valid for a day, in a PKCS#12 file whose
# password is random and sits in a file of its own.
openssl req -x509 -newkey rsa:3072 -nodes -sha256 -days 1 -subj "$publisher" \
    -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
    -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
openssl rand -hex 24 >"$work/password"
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -out "$work/release.p12" \
    -passout "file:$work/password"
rm "$work/key.pem"

# A certificate Windows would not take for code is refused before anything is built: one
# that has expired, and one for TLS servers only. Both are made by a throwaway authority of
# one, since openssl req cannot date a certificate in the past.
mkdir "$work/ca"
touch "$work/ca/index.txt"
cat >"$work/ca.cnf" <<CNF
[ca]
default_ca = throwaway
[throwaway]
database = $work/ca/index.txt
new_certs_dir = $work/ca
rand_serial = yes
unique_subject = no
default_md = sha256
policy = any
[any]
commonName = supplied
organizationName = optional
[expired]
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning
[server]
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
CNF
openssl req -new -newkey rsa:2048 -nodes -subj "$publisher" -keyout "$work/other-key.pem" \
    -out "$work/other.csr" 2>/dev/null
refused() {  # refused KIND DATES... : package-windows with that certificate refuses, saying WHY
    local kind=$1 why=$2
    shift 2
    openssl ca -batch -notext -config "$work/ca.cnf" -selfsign -keyfile "$work/other-key.pem" \
        -in "$work/other.csr" -out "$work/$kind.pem" -extensions "$kind" "$@" >"$work/ca.log" 2>&1 ||
        { cat "$work/ca.log" >&2; fail "openssl ca could not make the $kind certificate"; }
    openssl pkcs12 -export -inkey "$work/other-key.pem" -in "$work/$kind.pem" -out "$work/$kind.p12" \
        -passout "file:$work/password"
    if ZINTH_SIGN_PKCS12=$work/$kind.p12 ZINTH_SIGN_PASSWORD_FILE=$work/password \
        bash "$here/scripts/package-windows" "$work/never-built" "$work/never-released" >"$work/$kind.log" 2>&1; then
        cat "$work/$kind.log" >&2
        fail "package-windows signed with the $kind certificate"
    fi
    grep -F "$why" "$work/$kind.log" || { cat "$work/$kind.log" >&2; fail "no refusal of the $kind certificate"; }
    [ ! -e "$work/never-built" ] || fail "package-windows built before refusing the $kind certificate"
}
refused expired "has expired" -startdate 20200101000000Z -enddate 20200102000000Z
refused server "is not for code signing" -days 1

# A signature that does not verify once made (here, osslsigncode's output changed by one
# byte) fails the script.
mkdir "$work/bad-tool"
cat >"$work/bad-tool/osslsigncode" <<'SH'
#!/usr/bin/env bash
/usr/bin/osslsigncode "$@" || exit
if [ "$1" = sign ]; then
    out=$(for ((i = 1; i <= $#; i++)); do [ "${!i}" = -out ] && { j=$((i + 1)); echo "${!j}"; }; done)
    printf 'X' | dd of="$out" bs=1 seek=$(($(stat -c %s "$out") / 2)) conv=notrunc status=none
fi
SH
chmod +x "$work/bad-tool/osslsigncode"
if PATH="$work/bad-tool:$PATH" ZINTH_SIGN_PKCS12=$work/release.p12 ZINTH_SIGN_PASSWORD_FILE=$work/password \
    bash "$here/scripts/package-windows" "$build" "$work/bad-release" >"$work/bad.log" 2>&1; then
    fail "package-windows succeeded with a signature that does not verify"
fi
grep -F "does not verify" "$work/bad.log" || { cat "$work/bad.log" >&2; fail "no failure for the broken signature"; }

# Signed for real, under strace: the password is in no program's arguments or environment.
command -v strace >/dev/null || fail "strace is not installed (scripts/install-deps test installs it)"
ZINTH_SIGN_PKCS12=$work/release.p12 ZINTH_SIGN_PASSWORD_FILE=$work/password \
    strace -f -v -e trace=execve -s 4096 -o "$work/execve.log" \
    bash "$here/scripts/package-windows" "$build" "$release" >"$work/package.log" 2>&1 ||
    { cat "$work/package.log" >&2; fail "package-windows with a key failed"; }
grep -F 'package-windows: signed' "$work/package.log" || fail "package-windows signed nothing"
! grep -qF "$(cat "$work/password")" "$work/package.log" || fail "the password was printed"
execs=$(grep -c 'execve(' "$work/execve.log")
[ "$execs" -gt 100 ] || fail "strace saw only $execs programs started"
grep -q 'execve("[^"]*osslsigncode", \["osslsigncode", "sign"' "$work/execve.log" ||
    fail "strace did not see osslsigncode sign"
! grep -qF "$(cat "$work/password")" "$work/execve.log" ||
    fail "the password was in a program's arguments or environment"
echo "the password is in none of the $execs programs' arguments or environments"

verify() {
    osslsigncode verify -CAfile "$work/cert.pem" -in "$1" >"$work/verify.log" 2>&1
}
signed=("$release-stage/$name/zinth-setup.exe" "$release-stage/$name/zinth-provision.exe" "$release/$name.msi")
for f in "${signed[@]}"; do
    echo "== osslsigncode verify $(basename "$f")"
    verify "$f" || { cat "$work/verify.log" >&2; fail "$(basename "$f") does not verify"; }
    cat "$work/verify.log"
    grep -qF "Subject: $publisher" "$work/verify.log" || fail "$(basename "$f"): the signer is not $publisher"
    grep -qF 'Signature verification: ok' "$work/verify.log" || fail "$(basename "$f"): no 'Signature verification: ok'"
    digests=$(grep -E '^Message digest algorithm *:' "$work/verify.log" | sed 's/.*: *//' | sort -u)
    [ "$digests" = SHA256 ] || fail "$(basename "$f"): message digest algorithm '$digests', not SHA256"
done

# Everything but the signatures stays the unsigned build's: each signed .exe is the unsigned
# one with the signature appended, and only the PE header's checksum and certificate-table
# entry (in the first 512 bytes) changed.
for exe in zinth-setup.exe zinth-provision.exe; do
    unsigned="$build/release-stage/$name/$exe"
    [ "$(stat -c %s "$release-stage/$name/$exe")" -gt "$(stat -c %s "$unsigned")" ] ||
        fail "the signed $exe is no longer than the unsigned one"
    changed=$(cmp -l "$unsigned" "$release-stage/$name/$exe" 2>/dev/null | awk '{print $1}' | tr '\n' ' ') || true
    awk -v offsets="$changed" 'BEGIN { n = split(offsets, o, " "); for (i = 1; i <= n; i++) if (o[i] > 512) exit 1 }' ||
        fail "the signed $exe differs from the unsigned one beyond its header, at bytes $changed"
    echo "$exe: the unsigned build's bytes but for the signature and header bytes $changed"
done
cmp "$build/release/$name-sources.tar.xz" "$release/$name-sources.tar.xz" ||
    fail "the sources archive differs from the unsigned release's"

# What a user unpacks is what was signed.
mkdir "$work/zip" "$work/msi"
(cd "$work/zip" && python3 -m zipfile -e "$release/$name.zip" .)
(cd "$work/msi" && msiextract "$release/$name.msi" >/dev/null)
for exe in zinth-setup.exe zinth-provision.exe; do
    cmp "$work/zip/$name/$exe" "$release-stage/$name/$exe" || fail "the zip's $exe is not the signed one"
    cmp "$(find "$work/msi" -name "$exe")" "$release-stage/$name/$exe" || fail "the MSI's $exe is not the signed one"
done
echo "the zip and the MSI hold the signed .exe files"

# One changed byte, in the middle of each file, and the signature no longer holds.
for f in "${signed[@]}"; do
    copy="$work/changed-$(basename "$f")"
    cp "$f" "$copy"
    offset=$(($(stat -c %s "$copy") / 2))
    byte=$(od -An -tu1 -j "$offset" -N1 "$copy" | tr -d ' ')
    printf "$(printf '\\%03o' $(((byte + 1) % 256)))" | dd of="$copy" bs=1 seek="$offset" conv=notrunc status=none
    ! cmp -s "$f" "$copy" || fail "the byte was not changed"
    if verify "$copy"; then
        cat "$work/verify.log" >&2
        fail "$(basename "$f") with byte $offset changed still verifies"
    fi
    echo "$(basename "$f") with byte $offset changed: $(grep -m1 -iE 'mismatch|failed|error' "$work/verify.log")"
done

# The README's check of a test certificate's signature, run as written in a folder holding the
# MSI and that certificate: it holds, and without -CAfile it does not.
mkdir "$work/readme"
cp "$release/$name.msi" "$work/readme/"
cp "$work/cert.pem" "$work/readme/test-cert.pem"
readme_verify=$(grep -E '^osslsigncode verify -CAfile ' "$here/README.md")
[ -n "$readme_verify" ] || fail "no osslsigncode verify -CAfile command in the README"
(cd "$work/readme" && bash -c "$readme_verify") >"$work/verify.log" 2>&1 ||
    { cat "$work/verify.log" >&2; fail "the README's '$readme_verify' fails"; }
grep -qF 'Signature verification: ok' "$work/verify.log" || fail "the README's '$readme_verify' does not end ok"
if (cd "$work/readme" && osslsigncode verify -in "$name.msi") >"$work/verify.log" 2>&1; then
    fail "a test certificate's signature verifies without -CAfile: the README says it does not"
fi
echo "the README's '$readme_verify' holds; without -CAfile: $(grep -m1 -iE 'failed|error' "$work/verify.log")"

# As the README tells a user to check a download.
(cd "$release" && sha256sum --check --ignore-missing SHA256SUMS)
listed=$(awk '{print $2}' "$release/SHA256SUMS" | sed 's/^\*//' | LC_ALL=C sort)
present=$(cd "$release" && find . -maxdepth 1 -type f ! -name SHA256SUMS -printf '%f\n' | LC_ALL=C sort)
[ "$listed" = "$present" ] || fail "SHA256SUMS lists '$listed', the release holds '$present'"
folders=$(find "$release" -mindepth 1 -maxdepth 1 ! -type f -printf '%f ')
[ -z "$folders" ] || fail "the release folder holds more than its files: $folders"

bash "$here/tests/windows/exe_under_wine.sh" startup-in-place "$release-stage/$name/zinth-setup.exe"
