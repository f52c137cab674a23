#!/usr/bin/env bash
# The installed tree and the Debian package built from it: the exact file
# list, the launcher entry and metadata through their validators, the icons,
# the package's fields, and lintian. A missing validator skips (status 77)
# after every check that could run has passed.
# Usage: package_test.sh <build-dir>
set -euo pipefail
build=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/plim-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
status=0
missing=()
fail() { echo "FAIL: $*"; status=1; }
have() { command -v "$1" >/dev/null 2>&1 || { missing+=("$1 ($2)"); return 1; }; }

expected="./usr/bin/plim-desktop
./usr/share/applications/plim-desktop.desktop
./usr/share/doc/plim-desktop/changelog.gz
./usr/share/doc/plim-desktop/copyright
./usr/share/icons/hicolor/256x256/apps/plim-desktop.png
./usr/share/icons/hicolor/scalable/apps/plim-desktop.svg
./usr/share/man/man1/plim-desktop.1.gz
./usr/share/metainfo/org.morvane.desktop.metainfo.xml"

root=$scratch/root
DESTDIR=$root cmake --install "$build" --prefix /usr > "$scratch/install.log"
actual=$(cd "$root" && find . ! -type d | sort)
[ "$actual" = "$expected" ] || fail "installed files differ:
$(diff <(echo "$expected") <(echo "$actual") || true)"

# The launcher entry names the installed program and an icon that is
# installed. (That StartupWMClass is the real window's class is checked
# against the running program under X.)
entry=$root/usr/share/applications/plim-desktop.desktop
grep -qx 'Exec=plim-desktop --upload %F' "$entry" || fail "Exec is not the installed program taking files"
grep -qx 'Exec=plim-desktop --choose-uploads' "$entry" || fail "no \"Upload files…\" action"
grep -qx 'Icon=plim-desktop' "$entry" || fail "Icon is not plim-desktop"

# The 256 px icon really is 256 x 256 (PNG header: width and height at 16..23).
png=$root/usr/share/icons/hicolor/256x256/apps/plim-desktop.png
size=$(od -An -tu1 -j16 -N8 "$png" | tr -s ' ')
[ "$size" = " 0 0 1 0 0 0 1 0" ] || fail "256x256 icon has header size bytes$size"
grep -q '<svg' "$root/usr/share/icons/hicolor/scalable/apps/plim-desktop.svg" || fail "scalable icon is not SVG"

# The metadata's release is the program's version.
version=$("$root/usr/bin/plim-desktop" --version)
metainfo=$root/usr/share/metainfo/org.morvane.desktop.metainfo.xml
grep -q "<release version=\"${version#plim-desktop }\"" "$metainfo" || fail "no release for '$version' in the metainfo"

if have desktop-file-validate desktop-file-utils; then
  desktop-file-validate "$entry" || fail "desktop-file-validate"
fi
if have appstreamcli appstream; then
  appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
fi

# The package, built by CPack from the same tree.
if have dpkg-deb dpkg-dev && have dpkg-shlibdeps dpkg-dev; then
  (cd "$build" && cpack -G DEB -B "$scratch/pkg" > "$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log"; fail "cpack"; }
  deb=$(ls "$scratch"/pkg/plim-desktop_"${version#plim-desktop }"_"$(dpkg --print-architecture)".deb 2>/dev/null || true)
  if [ -z "$deb" ]; then
    fail "no plim-desktop_<version>_<arch>.deb: $(ls "$scratch/pkg")"
  else
    in_deb=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort)
    [ "$in_deb" = "$expected" ] || fail "package files differ:
$(diff <(echo "$expected") <(echo "$in_deb") || true)"
    depends=$(dpkg-deb -f "$deb" Depends)
    for lib in libc6 libsdl2-2.0-0 libcurl4; do
      grep -q "\b$lib\b" <<< "$depends" || fail "Depends lacks $lib: $depends"
    done
    recommends=$(dpkg-deb -f "$deb" Recommends)
    for font in fonts-noto-core fonts-noto-cjk; do
      grep -q "\b$font\b" <<< "$recommends" || fail "Recommends lacks $font: $recommends"
    done
    if have lintian lintian; then
      lintian --no-tag-display-limit "$deb" > "$scratch/lintian.log" 2>&1 || true
      cat "$scratch/lintian.log"
      if grep -q '^E: ' "$scratch/lintian.log"; then fail "lintian reports errors"; fi
    fi
  fi
fi

if [ $status -ne 0 ]; then exit 1; fi
if ((${#missing[@]})); then
  echo "SKIP: missing ${missing[*]} (scripts/install-deps installs them)"
  exit 77
fi
echo "package checks passed"
