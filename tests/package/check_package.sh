#!/usr/bin/env bash
# The Debian package of a built tree, unpacked and checked as a user would
# meet it: its files, the desktop entry, metainfo and manual pages, the
# systemd unit, lintian, and where the installed program keeps its accounts.
#   tests/package/check_package.sh BUILD_DIR PROJECT_VERSION
set -euo pipefail

build_dir="$(cd "$1" && pwd)"
version="$2"
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
arch="$(dpkg --print-architecture)"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

# Under /tmp, not $TMPDIR: the unprivileged user below must be able to reach it.
work="$(mktemp -d /tmp/campaign-desk-package.XXXXXX)"
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"

# The package, made of the tree the other tests ran on.
cpack --config "$build_dir/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log"
  echo "FAIL: cpack"
  exit 1
}
deb="$work/out/campaign-desk_${version}_${arch}.deb"
[ -f "$deb" ] || { ls "$work/out"; echo "FAIL: no $(basename "$deb")"; exit 1; }
pass "built $(basename "$deb")"

[ -n "$(dpkg-deb -f "$deb" Depends)" ] && pass "Depends from the shared libraries" || fail "no Depends"
[ "$(dpkg-deb -f "$deb" Recommends)" = "fonts-noto-cjk, fonts-noto-color-emoji" ] && pass "Recommends the fonts" ||
  fail "Recommends: $(dpkg-deb -f "$deb" Recommends)"

root="$work/root"
dpkg-deb -x "$deb" "$root"
chmod 0755 "$root"

# The files a user and an administrator look for.
expected=(
  usr/bin/campaign_desk usr/bin/test_auth usr/bin/sandbox_exchange
  usr/share/applications/campaign-desk.desktop
  usr/share/metainfo/io.github.campaign_desk.metainfo.xml
  usr/share/icons/hicolor/scalable/apps/campaign-desk.svg
  usr/share/man/man1/campaign_desk.1.gz usr/share/man/man1/test_auth.1.gz usr/share/man/man1/sandbox_exchange.1.gz
  lib/systemd/system/campaign-desk.service
  etc/campaign-desk/passphrase
  usr/share/doc/campaign-desk/README.md usr/share/doc/campaign-desk/copyright usr/share/doc/campaign-desk/changelog.gz
  usr/share/doc/campaign-desk/examples/strategy.json usr/share/doc/campaign-desk/examples/strategy.conf
  usr/share/doc/campaign-desk/examples/log-files.conf
)
for size in 16 24 32 48 64 128 256; do expected+=("usr/share/icons/hicolor/${size}x${size}/apps/campaign-desk.png"); done
for file in "${expected[@]}"; do
  [ -f "$root/$file" ] || fail "missing /$file"
done
pass "${#expected[@]} files in place"
[ "$(stat -c %a "$root/etc/campaign-desk/passphrase")" = 600 ] && pass "passphrase file owner-only" ||
  fail "passphrase file mode $(stat -c %a "$root/etc/campaign-desk/passphrase")"
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles | grep -qx /etc/campaign-desk/passphrase &&
  pass "passphrase file is a conffile" || fail "passphrase file is not a conffile"

# A new version names itself in the changelog and the metainfo too.
zcat "$root/usr/share/doc/campaign-desk/changelog.gz" | head -1 | grep -q "^campaign-desk ($version)" &&
  pass "changelog names $version" || fail "the changelog's newest entry is not $version"
grep -q "<release version=\"$version\"" "$root/usr/share/metainfo/io.github.campaign_desk.metainfo.xml" &&
  pass "metainfo names $version" || fail "the metainfo has no release $version"

# Desktop entry and metainfo.
desktop-file-validate "$root/usr/share/applications/campaign-desk.desktop" && pass "desktop-file-validate" ||
  fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/io.github.campaign_desk.metainfo.xml" >"$work/appstream.log" 2>&1 &&
  pass "appstreamcli validate" || { cat "$work/appstream.log"; fail "appstreamcli validate"; }

# Manual pages render as text, without a warning (lintian renders them so too).
for page in campaign_desk test_auth sandbox_exchange; do
  file="$root/usr/share/man/man1/$page.1.gz"
  if LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$file" >"$work/man.out" 2>"$work/man.err" &&
    [ ! -s "$work/man.err" ] && grep -q "^NAME" "$work/man.out" && grep -Eq "^ *$page +- " "$work/man.out"; then
    pass "man page $page"
  else
    cat "$work/man.err"
    fail "man page $page"
  fi
done

# The unit: verified as it stands, with ExecStart and its manual page taken
# from the unpacked root, and held to what the runner does.
unit="$root/lib/systemd/system/campaign-desk.service"
mkdir -p "$work/unit"
sed "s|/usr/bin/campaign_desk|$root/usr/bin/campaign_desk|g" "$unit" >"$work/unit/campaign-desk.service"
if MANPATH="$root/usr/share/man" systemd-analyze verify "$work/unit/campaign-desk.service" >"$work/verify.log" 2>&1 &&
  [ ! -s "$work/verify.log" ]; then
  pass "systemd-analyze verify"
else
  cat "$work/verify.log"
  fail "systemd-analyze verify"
fi
exposure="$(systemd-analyze security --offline=true "$work/unit/campaign-desk.service" 2>/dev/null |
  sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')"
awk -v e="${exposure:-99}" 'BEGIN { exit !(e <= 2.0) }' && pass "systemd-analyze security exposure $exposure" ||
  fail "systemd-analyze security exposure ${exposure:-unknown} (above 2.0)"
stop_timeout="$(sed -n 's/^ExecStart=.*--stop-timeout \([0-9]*\).*/\1/p' "$unit")"
timeout_stop="$(sed -n 's/^TimeoutStopSec=\([0-9]*\)$/\1/p' "$unit")"
[ -n "$stop_timeout" ] && [ -n "$timeout_stop" ] && [ "$timeout_stop" -gt "$stop_timeout" ] &&
  pass "TimeoutStopSec=$timeout_stop above --stop-timeout $stop_timeout" ||
  fail "TimeoutStopSec '$timeout_stop' not above --stop-timeout '$stop_timeout'"
usage_code="$(sed -n 's/.*kExitUsage = \([0-9]*\);.*/\1/p' "$source_dir/app/entry_points.h")"
grep -qx "RestartPreventExitStatus=$usage_code" "$unit" && pass "no restart after the usage exit code $usage_code" ||
  fail "RestartPreventExitStatus is not the usage exit code $usage_code"

# lintian: no error (warnings are reported, not fatal).
if lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1; then
  pass "lintian: no error"
  grep -v "^running with root" "$work/lintian.log" || true
else
  cat "$work/lintian.log"
  fail "lintian"
fi

# Every program says its version.
for program in campaign_desk test_auth sandbox_exchange; do
  line="$("$root/usr/bin/$program" --version)"
  [[ "$line" == "$program $version"* ]] && pass "$line" || fail "$program --version printed '$line'"
done

# The installed program, run by a user who cannot write its folder, keeps its
# accounts in that user's data folder and nothing beside itself. Root may
# write anywhere, so as root the program runs as nobody; another user makes
# the unpacked folder read-only for itself.
if [ "$(id -u)" = 0 ]; then
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
  owner=nobody
else
  as_user=()
  owner="$(id -un)"
  chmod -R a-w "$root/usr/bin"
fi
home="$work/home"
xdg="$work/xdg"
mkdir -p "$home" "$xdg"
chown "$owner" "$home" "$xdg"
chmod 0755 "$home" "$xdg"
# The test wallet of the unit tests (a published example key, no funds).
printf '%s\n' 4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318 >"$work/key.txt"
chown "$owner" "$work/key.txt"
chmod 0600 "$work/key.txt"
run_installed() {
  env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME="$home" "$@"
}

paths="$(run_installed XDG_DATA_HOME="$xdg" "${as_user[@]}" "$root/usr/bin/campaign_desk" paths)"
echo "$paths"
grep -qx "data folder: $xdg/campaign_desk (.*not writable)" <<<"$paths" && pass "paths names \$XDG_DATA_HOME" ||
  fail "paths did not name $xdg/campaign_desk as the unwritable folder's choice"

if run_installed XDG_DATA_HOME="$xdg" "${as_user[@]}" "$root/usr/bin/campaign_desk" accounts add --name package-check \
  --wallet 0x2c7536E3605D9C16a7a3D7b1898e529396a65c23 --key-file "$work/key.txt" >"$work/add.log" 2>&1; then
  pass "accounts add as $owner"
else
  cat "$work/add.log"
  fail "accounts add as $owner"
fi
data="$xdg/campaign_desk"
[ -f "$data/accounts.json" ] && [ -f "$data/accounts.key" ] && pass "accounts in \$XDG_DATA_HOME/campaign_desk" ||
  fail "no accounts in $data"
[ "$(stat -c '%a %U' "$data")" = "700 $owner" ] && pass "data folder 0700, owned by $owner" ||
  fail "data folder is $(stat -c '%a %U' "$data" 2>/dev/null || echo missing)"
stray="$(find "$root" -name 'accounts.*' | head -1)"
[ -z "$stray" ] && pass "nothing written beside the program" || fail "written beside the program: $stray"
run_installed XDG_DATA_HOME="$xdg" "${as_user[@]}" "$root/usr/bin/campaign_desk" accounts list 2>&1 |
  grep -q package-check && pass "accounts list reads them back" || fail "accounts list does not show the account"

# Without XDG_DATA_HOME: ~/.local/share/campaign_desk, made owner-only.
run_installed "${as_user[@]}" "$root/usr/bin/campaign_desk" accounts list >"$work/list.log" 2>&1 ||
  { cat "$work/list.log"; fail "accounts list without XDG_DATA_HOME"; }
[ "$(stat -c '%a %U' "$home/.local/share/campaign_desk" 2>/dev/null)" = "700 $owner" ] &&
  pass "~/.local/share/campaign_desk made 0700 without XDG_DATA_HOME" ||
  fail "~/.local/share/campaign_desk: $(stat -c '%a %U' "$home/.local/share/campaign_desk" 2>&1)"

if [ "$failures" -gt 0 ]; then
  echo "package check: $failures failed"
  exit 1
fi
echo "package check: all passed"
