# Shared by the release tests: the release under test and small checking helpers.
# Sourced with the dist folder as $1; exits 77 (skipped) when there is no release.
set -euo pipefail
export LC_ALL=C TZ=UTC
dist=$(realpath -m "$1")
if [ ! -f "$dist/SHA256SUMS" ] || [ ! -f "$dist.work/release.env" ]; then
    echo "SKIPPED: no release in $dist (scripts/test makes one with scripts/release --reuse)"
    exit 77
fi
# shellcheck disable=SC1091
. "$dist.work/release.env"
source_root=${TALVO_SOURCE:?}
tools=${TALVO_TOOLS:?}
linux_name="Talvo-$version-linux-x86_64"
windows_name="Talvo-$version-windows-x64"
deb="$dist/talvo_${version}-1_amd64.deb"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
check() { # check DESCRIPTION COMMAND... : passes when the command succeeds
    local what=$1
    shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}
same_lines() { # same_lines DESCRIPTION EXPECTED ACTUAL
    if [ "$2" = "$3" ]; then pass "$1"; else fail "$1: expected [$2], found [$3]"; fi
}
finish() {
    [ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
    echo "all checks passed"
}
guide_opens_offline() { # guide_opens_offline DESCRIPTION GUIDE.html: every picture embedded, no link outside
    local log="$tmp/guide-check.log"
    if "$source_root/tests/release/check-guide-html" "$2" "$source_root/docs/guide.md" > "$log" 2>&1; then
        pass "$1: $(tail -n 1 "$log" | sed 's/^[^:]*: //')"
    else
        cat "$log"
        fail "$1"
    fi
}
unpack_release() { # the Linux tarball and the Windows zip, unpacked into $tmp
    tar -C "$tmp" -xzf "$dist/$linux_name.tar.gz"
    (cd "$tmp" && unzip -q "$dist/$windows_name.zip")
}
