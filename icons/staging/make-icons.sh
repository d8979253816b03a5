#!/usr/bin/env bash
# Draws the staging icons and the splash wordmark with ImageMagick. The
# outputs are checked in; run this only to change the artwork.
#   icons/staging/{32x32.png,128x128.png,128x128@2x.png,icon.icns,icon.ico}
#   ui/media/zav-helmora-mark.png (760x398, transparent)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

# The mark: a white Z in a ring on the palette's blue-to-green diagonal,
# fully opaque so that the small sizes read as a tile.
convert -size 1024x1024 -define gradient:angle=135 gradient:'#1896cf'-'#17bd88' \
  -fill none -stroke 'rgba(255,255,255,0.55)' -strokewidth 28 -draw 'circle 512,512 512,96' \
  -stroke none -fill white -font DejaVu-Sans-Bold -pointsize 700 -gravity center \
  -annotate +0+30 'Z' -alpha set -channel A -evaluate set 100% +channel base.png

for s in 16 32 64 128 256 512; do
  convert base.png -resize "${s}x${s}" -depth 8 -strip PNG32:"p$s.png"
done
cp p32.png "$here/32x32.png"
cp p128.png "$here/128x128.png"
cp p256.png "$here/128x128@2x.png"
convert p16.png p32.png p64.png p128.png p256.png "$here/icon.ico"

# ImageMagick cannot write ICNS; the container is simple: "icns", the total
# length, then per image its type, its length (header included) and a PNG.
be32() {
  local n=$1
  printf "\\x$(printf %02x $(((n >> 24) & 255)))\\x$(printf %02x $(((n >> 16) & 255)))"
  printf "\\x$(printf %02x $(((n >> 8) & 255)))\\x$(printf %02x $((n & 255)))"
}
: > body.bin
for pair in icp4:p16 icp5:p32 icp6:p64 ic07:p128 ic08:p256 ic09:p512; do
  type=${pair%%:*}
  file=${pair##*:}.png
  printf '%s' "$type" >> body.bin
  be32 $(($(stat -c %s "$file") + 8)) >> body.bin
  cat "$file" >> body.bin
done
{ printf 'icns'; be32 $(($(stat -c %s body.bin) + 8)); cat body.bin; } > "$here/icon.icns"

# The wordmark drawn at the centre of the loading effect.
convert -size 760x398 xc:none -fill white \
  -font DejaVu-Sans-Bold -pointsize 230 -gravity north -annotate +0+10 'zav' \
  -font DejaVu-Sans -pointsize 64 -kerning 18 -gravity south -annotate +0+22 'HELMORA' mask.png
convert -size 760x398 -define gradient:angle=90 gradient:'#1896cf'-'#17bd88' mask.png \
  -compose CopyOpacity -composite -depth 8 -strip PNG32:"$root/ui/media/zav-helmora-mark.png"
