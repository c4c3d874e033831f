#!/usr/bin/env bash
# install-test.sh BUILD_DIR: installs the build into a fresh prefix and checks
# the layout a desktop needs to list the application in its menu.
set -euo pipefail
build=$1
prefix=$(mktemp -d /tmp/velto-install.XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
fail=0
check() {
    if eval "$2"; then echo "ok   $1"; else echo "FAIL $1"; fail=1; fi
}
entry="$prefix/share/applications/com.velto.finder.desktop"
png="$prefix/share/icons/hicolor/128x128/apps/com.velto.finder.png"
svg="$prefix/share/icons/hicolor/scalable/apps/com.velto.finder.svg"
check "the executable is installed" '[ -x "$prefix/bin/velto-finder" ] && [ -f "$prefix/bin/velto-finder" ]'
check "the desktop entry is installed" '[ -f "$entry" ]'
check "its name" 'grep -qx "Name=VELTO Finder" "$entry"'
check "its category" 'grep -qx "Categories=Network;" "$entry"'
check "it starts the installed executable" 'grep -qx "Exec=\"$prefix/bin/velto-finder\"" "$entry"'
check "it names the icon" 'grep -qx "Icon=com.velto.finder" "$entry"'
check "the scalable icon is the logo" 'cmp -s "$svg" "$(dirname "$0")/../../native/assets/logo.svg"'
# PNG signature, then the IHDR chunk's width and height (big-endian).
check "the PNG icon is 128 x 128" '[ "$(head -c 24 "$png" | od -An -tx1 | tr -d " \n")" = "89504e470d0a1a0a0000000d4948445200000080""00000080" ]'
exit $fail
