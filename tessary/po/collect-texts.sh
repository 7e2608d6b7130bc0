#!/bin/sh
# Collects the host's texts (_(), N_(), Tr(), TrN(); tessary/text/Translate.h)
# from the command-line host and the host's libraries into the template
# OUTPUT, the list every <language>.po translates.
# Usage: collect-texts.sh SOURCE_DIR OUTPUT
set -eu
src=$1
out=$2
cd "$src"
# shellcheck disable=SC2046
xgettext --language=C++ --from-code=UTF-8 --add-location=file --sort-by-file \
  --keyword --keyword=_ --keyword=N_ --keyword=Tr --keyword=TrN:1,2 \
  --flag=Tr:1:c-format --flag=TrN:1:c-format --flag=TrN:2:c-format \
  --add-comments=TRANSLATORS: \
  --package-name=tessary --package-version=1.0.0 --msgid-bugs-address=tessary \
  --output="$out" $(find tessary/cli tessary/check tessary/prefs tessary/api tessary/importer -name '*.cpp' -o -name '*.h' | sort)
sed -i 's/charset=CHARSET/charset=UTF-8/' "$out"
