#!/usr/bin/env bash
# Draws the application icons in icons/: the green lamp of the tray (a full-colour disc in a
# darker ring) at each size the build lists. Run again after changing the design; the files are
# kept in the tree so that the build needs no image tools.
set -euo pipefail
out="$(cd "$(dirname "$0")/.." && pwd)/icons"
mkdir -p "$out"

draw() {  # size file
  local size=$1 file=$2
  # The tray's proportions: a disc of radius 13/32 of the size in a ring reaching 14.5/32.
  local centre ring_top disc_top
  centre=$(awk "BEGIN { print $size / 2 }")
  ring_top=$(awk "BEGIN { print $size / 2 - $size * 14.5 / 32 }")
  disc_top=$(awk "BEGIN { print $size / 2 - $size * 13 / 32 }")
  convert -size "${size}x${size}" xc:none \
    -fill '#207C45' -draw "circle $centre,$centre $centre,$ring_top" \
    -fill '#3BE37F' -draw "circle $centre,$centre $centre,$disc_top" \
    -define png:exclude-chunks=date,time -strip "PNG32:$out/$file"
}

draw 32 32x32.png
draw 128 128x128.png
draw 256 128x128@2x.png
draw 512 icon.png
convert "$out/32x32.png" "$out/128x128@2x.png" "$out/icon.ico"
