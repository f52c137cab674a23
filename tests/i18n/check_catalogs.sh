#!/usr/bin/env bash
# check_catalogs.sh <source dir> <lang...>
# Regenerates the template from the sources and fails when a catalog lacks a
# marked text, leaves one untranslated or fuzzy, or has a format msgfmt
# rejects.
set -uo pipefail
root=$1; shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$root/scripts/update-pot" "$tmp/now.pot" 2>/dev/null || { echo "FAIL: extraction failed"; exit 1; }
status=0
if ! msgcmp --use-untranslated "$root/po/plim-desktop.pot" "$tmp/now.pot" >/dev/null 2>"$tmp/pot.err" ||
   ! msgcmp --use-untranslated "$tmp/now.pot" "$root/po/plim-desktop.pot" >/dev/null 2>>"$tmp/pot.err"; then
  echo "FAIL: po/plim-desktop.pot is not what the sources mark (run scripts/update-pot):"
  head -20 "$tmp/pot.err"; status=1
fi
for lang in "$@"; do
  po=$root/po/$lang.po
  if ! msgcmp "$po" "$tmp/now.pot" 2>"$tmp/$lang.err"; then
    echo "FAIL: $lang.po lacks marked texts:"; head -20 "$tmp/$lang.err"; status=1
  fi
  stats=$(LC_ALL=C msgfmt --check --statistics -o /dev/null "$po" 2>&1) || {
    echo "FAIL: msgfmt --check rejects $lang.po:"; echo "$stats" | head -20; status=1; continue; }
  echo "$lang: $stats"
  if echo "$stats" | grep -Eq 'untranslated|fuzzy'; then
    echo "FAIL: $lang.po is not wholly translated"; status=1
  fi
done
exit $status
