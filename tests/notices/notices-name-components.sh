#!/usr/bin/env bash
# THIRD-PARTY-NOTICES.txt has a section, with its licence text, for every third-party component
# the Windows programs link and for the typeface that ships beside them, the build ships the file
# beside the program, and nothing unshipped (GoogleTest) is listed.
#   notices-name-components.sh NOTICES SHIPPED_COPY "LINKED LIBRARIES (;-separated)"
set -uo pipefail
notices="$1" shipped="$2" linked="$3"

# link names | section heading (start of the line) | a line of the component's own licence text
table='
juce               | JUCE 7.0.5                        | JUCE IS PROVIDED "AS IS" WITHOUT ANY WARRANTY, AND ALL WARRANTIES, WHETHER
juce               | JUCE 7.0.5                        | GNU GENERAL PUBLIC LICENSE
vst3               | VST3 SDK                          | This Software Development Kit is licensed under the terms of the Steinberg VST3 License,
vst3               | VST3 SDK                          | //   * Neither the name of the Steinberg Media Technologies nor the names of its
soxr               | libsoxr                           | SoX Resampler Library       Copyright (c) 2007-18 robs@users.sourceforge.net
soxr               | libsoxr                           | GNU LESSER GENERAL PUBLIC LICENSE
soxr               | libsoxr                           | Copyright (c) 2013  Julien Pommier ( pommier@modartt.com )
FLAC               | FLAC                              | Copyright (C) 2000-2009  Josh Coalson
ogg                | libogg                            | Copyright (c) 2002, Xiph.org Foundation
vorbis vorbisenc vorbisfile | libvorbis                | Copyright (c) 2002-2020 Xiph.org Foundation
jpeg               | libjpeg-turbo                     | The authors make NO WARRANTY or representation, either express or implied,
png                | libpng                            | PNG Reference Library License version 2
z                  | zlib                              | Copyright (C) 1995-2022 Jean-loup Gailly and Mark Adler
winpthread         | MinGW-w64 runtime and winpthreads | Permission is hereby granted, free of charge, to any person obtaining
inter              | Inter 4.0                         | Copyright 2016-2022 The Inter Project Authors
inter              | Inter 4.0                         | The Font Software, modified or unmodified, in part or in whole,
'
trim() { sed 's/^ *//; s/ *$//' <<<"$1"; }
# The text of the section whose heading line starts with $1: from the rule of 80 "=" under the
# heading to the rule over the next heading.
section() {
  awk -v heading="$1" -v rule="$(printf '=%.0s' $(seq 80))" '
    $0 == rule { rules++; if (inside && rules % 2 == 1 && seen) exit; next }
    rules % 2 == 1 && index($0, heading) == 1 { inside = 1; seen = 1; next }
    inside { print }' "$notices"
}

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

[ -f "$notices" ] || { echo "no notices file at $notices"; exit 1; }
cmp -s "$notices" "$shipped" || fail "the build's copy $shipped differs from $notices (or is missing)"

covered=" juce vst3 winpthread "
while IFS='|' read -r names heading phrase; do
  [ -n "$(trim "$names")" ] || continue
  heading="$(trim "$heading")" phrase="$(trim "$phrase")"
  covered+="$(trim "$names") "
  text="$(section "$heading")"
  if [ -z "$text" ]; then fail "no section headed \"$heading\""; continue; fi
  grep -qF -- "$phrase" <<<"$text" || fail "section \"$heading\" lacks its licence line: $phrase"
done <<<"$table"

# Every library the programs link needs a row above, so a new one cannot ship without a notice.
IFS=';' read -ra libraries <<<"$linked"
for library in "${libraries[@]}"; do
  [[ "$covered" == *" $library "* ]] || fail "linked library $library has no notice"
done

if grep -qi 'googletest\|google test' "$notices"; then fail "GoogleTest is not shipped but is listed"; fi
[ "$failures" = 0 ] && echo "every linked component has its notice"
[ "$failures" = 0 ]
