#!/usr/bin/env bash
# Draws the program icon (app/lumivane.ico): a teal tile with a light ring and
# a play triangle, at the sizes Windows asks for. Needs ImageMagick.
#   make_icon.sh [OUT]   writes OUT (default app/lumivane.ico)
#   make_icon.sh --check fails when app/lumivane.ico differs from a fresh
#                        drawing; the drawing has no dates in it, so Debian's
#                        ImageMagick gives the same bytes on every run.
set -euo pipefail
ico=$(dirname "$0")/../app/lumivane.ico
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
check=
if [ "${1:-}" = --check ]; then check=1; out=$tmp/lumivane.ico; else out=${1:-$ico}; fi
convert -size 1024x1024 xc:none \
  -fill 'gradient:#1fb6a6-#0b4f6c' -draw 'roundrectangle 40,40 984,984 200,200' \
  "$tmp/tile.png"
convert -size 1024x1024 gradient:'#22c1b0'-'#0b4f6c' "$tmp/grad.png"
convert -size 1024x1024 xc:black -fill white -draw 'roundrectangle 40,40 984,984 200,200' "$tmp/mask.png"
convert "$tmp/grad.png" "$tmp/mask.png" -alpha off -compose CopyOpacity -composite "$tmp/base.png"
convert "$tmp/base.png" \
  -fill none -stroke 'rgba(255,255,255,0.85)' -strokewidth 56 -draw 'circle 512,512 512,210' \
  -stroke none -fill white -draw 'polygon 432,352 432,672 688,512' \
  -define png:exclude-chunks=date,time "$tmp/icon.png"
for s in 256 48 32 24 16; do
  convert "$tmp/icon.png" -filter Lanczos -resize ${s}x${s} -depth 8 -define png:exclude-chunks=date,time "$tmp/i$s.png"
done
convert "$tmp/i256.png" "$tmp/i48.png" "$tmp/i32.png" "$tmp/i24.png" "$tmp/i16.png" "$out"
if [ -n "$check" ] && ! cmp -s "$out" "$ico"; then
  echo "differs from a fresh build: app/lumivane.ico" >&2
  exit 1
fi
