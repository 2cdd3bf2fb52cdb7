#!/usr/bin/env bash
# Checks the built manual against its source: the first page opens with the
# title, every chapter heading is in the text, and every picture the source
# names exists, is in the PDF and is one the screenshot script takes (a picture
# taken by hand would be stale after the next change of its window).
# Usage: check-manual.sh MANUAL.html MANUAL.pdf [SCREENSHOT-SCRIPT]
set -uo pipefail
html=$1 pdf=$2 shots=${3-}
failed=0
fail() { echo "manual: $*" >&2; failed=1; }

[[ -s "$pdf" ]] || { echo "manual: $pdf is missing" >&2; exit 1; }
first=$(pdftotext -f 1 -l 1 "$pdf" - 2>/dev/null)
[[ "$first" == *"Halvane User Manual"* ]] || fail "the first page does not open with the title (it reads: ${first:0:80})"

text=$(pdftotext -layout "$pdf" - 2>/dev/null | tr -s ' \n' '  ')
while IFS= read -r heading; do
  [[ -n "$heading" ]] || continue
  [[ "$text" == *"$heading"* ]] || fail "heading \"$heading\" is not in the PDF"
done < <(sed -n 's/.*<h2[^>]*>\([^<]*\)<\/h2>.*/\1/p' "$html" | sed 's/&amp;/\&/g')

dir=$(dirname "$html")
pictures=0
while IFS= read -r src; do
  [[ -f "$dir/$src" ]] || fail "picture $src does not exist"
  name=$(basename "$src" .png)
  [[ -z "$shots" ]] || grep -Eq "^ *shot $name( |$)" "$shots" || fail "no step of $(basename "$shots") takes $src"
  pictures=$((pictures + 1))
done < <(grep -o '<img src="[^"]*"' "$html" | sed 's/<img src="\(.*\)"/\1/')
# pdfimages lists each placed picture once, after two header lines.
placed=$(pdfimages -list "$pdf" 2>/dev/null | awk 'NR > 2 && $3 == "image"' | wc -l)
((placed == pictures)) || fail "the source places $pictures pictures, the PDF holds $placed"
exit $failed
