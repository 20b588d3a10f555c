#!/bin/sh
# make_dict.sh OUT DICT EXTRA GRAMMAR...: the dictionary lines of the grammars' words
set -eu
out=$1 dict=$2 extra=$3
shift 3
words=$(sed -e 's://.*$::' -e '/^#JSGF/d' -e '/^[[:space:]]*grammar[[:space:]]/d' -e 's/public//' "$@" |
        sed -e 's/<[^>]*>//g' -e 's/{[^}]*}//g' | grep -oE "[a-z][a-z']*" | sort -u)
: > "$out.tmp"
for w in $words; do
    if grep -q "^$w " "$extra"; then
        grep "^$w " "$extra" >> "$out.tmp"
    else
        grep -E "^$w(\([0-9]+\))? " "$dict" >> "$out.tmp" || { echo "make_dict: no pronunciation of $w" >&2; exit 1; }
    fi
done
mv "$out.tmp" "$out"
