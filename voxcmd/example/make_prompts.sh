#!/bin/sh
# make_prompts.sh DIR LIST: the voice prompts, spoken by espeak-ng
set -eu
dir=$1 list=$2
mkdir -p "$dir"
grep -v '^#' "$list" | while read -r name words; do
    espeak-ng -v en-us -s 150 -w "$dir/$name.wav" "$words"
done
