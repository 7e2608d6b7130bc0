#!/bin/sh
# Every text of the command-line host, as collected from the sources now, has
# a translation in each .po file: none missing, none fuzzy or empty, and the
# same placeholders as the English text.
# Usage: translations-complete.sh SOURCE_DIR
set -eu
src=$1
pot=$(mktemp)
trap 'rm -f "$pot"' EXIT
sh "$src/tessary/po/collect-texts.sh" "$src" "$pot"
status=0
for po in "$src"/tessary/po/*.po; do
  msgcmp "$po" "$pot" || status=1
  stats=$(LC_ALL=C msgfmt --check --statistics -o /dev/null "$po" 2>&1) || status=1
  case $stats in
    *fuzzy* | *untranslated*) status=1 ;;
  esac
  echo "$po: $stats"
done
exit $status
