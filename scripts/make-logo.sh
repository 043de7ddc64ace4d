#!/usr/bin/env bash
# Draws the Orvendal wordmark (resources/orvendal-logo.png, 391 x 99 RGBA) with ImageMagick
# from the embedded Manrope Medium face: a 270-degree dial with a pointer, then the name.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
font="$top/resources/fonts/Manrope-Medium.ttf"
out="$top/resources/orvendal-logo.png"

# The dial's arc as a polyline: IM6 closes stroked SVG arcs, so the points are computed here.
dial=$(awk 'BEGIN { pi = atan2 (0, -1)
                    for (i = 0; i <= 60; i++) { a = 0.75 * pi + i / 60 * 1.5 * pi
                                                printf "%.2f,%.2f ", 46 + 34 * cos (a), 49.5 + 34 * sin (a) } }')

convert -size 391x99 xc:none \
    -fill none -stroke '#e8e8e5' -strokewidth 7 \
    -draw "stroke-linecap round stroke-linejoin round polyline $dial" \
    -stroke '#ffe0ff' -draw "stroke-linecap round line 46,49.5 62,33.5" \
    -stroke none -fill '#ffe0ff' -draw "circle 46,49.5 46,42" \
    -font "$font" -pointsize 46 -kerning 5 -fill '#e8e8e5' -gravity West -annotate +100+0 'ORVENDAL' \
    -strip -define png:exclude-chunks=date,time -define png:interlace=none \
    PNG32:"$out"

identify -format '%f: %wx%h %[channels] %[interlace]\n' "$out"
