#!/bin/sh
# Draws the Brivane icon with ImageMagick and writes it as a Windows icon of seven 32-bit images
# (16 to 256 pixels). The artwork is a waterfall display on a rounded tile: three signals stepping
# through their tones down the screen, the middle one strongest. Sizes up to 32 pixels get a
# simpler drawing with fewer, bolder steps, which stays legible where the full one would blur.
# Usage: make_icon.sh OUTPUT.ico [CONVERT]
set -eu

output=$1
convert=${2:-convert}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One signal as draw primitives: symbol rectangles of the given height from y=top down, each
# shifted right by its tone times the tone step. Arguments: left top height width step tones...
trace() {
  left=$1 top=$2 height=$3 width=$4 step=$5
  shift 5
  y=$top
  for tone in "$@"; do
    x=$((left + tone * step))
    printf 'roundrectangle %d,%d %d,%d 2,2 ' "$x" "$y" $((x + width)) $((y + height - 1))
    y=$((y + height))
  done
}

# Draws the 256-pixel master into $1; $2 is "full" or "simple".
master() {
  if [ "$2" = full ]; then
    # The first seven steps of each are the 7x7 Costas pattern the signals synchronise on.
    weak=$(trace 44 48 16 14 5 3 1 4 0 6 5 2 4 1)
    strong=$(trace 108 48 16 16 5 3 1 4 0 6 5 2 7 3)
    faint=$(trace 176 48 16 14 5 3 1 4 0 6 5 2 2 6)
  else
    weak=$(trace 40 48 40 26 10 1 0 2 0)
    strong=$(trace 106 48 40 30 10 1 0 2 1)
    faint=$(trace 172 48 40 26 10 0 2 1 2)
  fi
  "$convert" -size 256x256 xc:none \
    \( -size 240x240 gradient:'#173f6e'-'#0a1a33' \
       \( -size 240x240 xc:black -fill white -draw 'roundrectangle 0,0 239,239 46,46' \) \
       -alpha off -compose CopyOpacity -composite \) \
    -geometry +8+8 -compose Over -composite \
    \( -size 256x256 xc:none \
       -fill '#4cc9f0' -draw "$weak" \
       -fill '#ffd166' -draw "$strong" \
       -fill '#f3722c' -draw "$faint" \
       \( +clone -channel A -blur 0x6 -level 0,60% +channel \) +swap -compose Over -composite \) \
    -compose Over -composite \
    -fill none -stroke '#ffffff30' -strokewidth 3 -draw 'roundrectangle 9,9 246,246 45,45' \
    PNG32:"$1"
}

master "$work/full.png" full
master "$work/simple.png" simple

images=
for size in 16 24 32 48 64 128 256; do
  if [ "$size" -le 32 ]; then source=$work/simple.png; else source=$work/full.png; fi
  "$convert" "$source" -filter Lanczos -resize "${size}x${size}" PNG32:"$work/$size.png"
  images="$images $work/$size.png"
done
# shellcheck disable=SC2086  # the list of image files, none with a space
"$convert" $images "$output"
