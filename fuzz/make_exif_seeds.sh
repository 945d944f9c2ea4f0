#!/usr/bin/env bash
# EXIF seeds: one photo's tags (text, rationals, GPS, orientation, a
# thumbnail) written by exiftool into each container the info panel reads
# (JPEG, PNG, WebP, HEIF) and into TIFF, in both byte orders, and the bare
# EXIF blocks exiftool extracts from them.
set -euo pipefail
mkdir -p "${1:-exif-corpus}"
o=$(cd "${1:-exif-corpus}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
convert -size 32x24 gradient:red-blue plain.png
convert plain.png plain.jpg
convert -size 8x6 xc:green thumb.jpg
cwebp -quiet plain.png -o plain.webp
heif-enc -q 50 plain.png -o plain.heic >/dev/null
tags=(-EXIF:Make=Canon "-EXIF:Model=Canon EOS 5D" "-EXIF:LensModel=EF 50mm f/1.8"
      "-EXIF:DateTimeOriginal=2024:03:05 14:07:00" "-EXIF:ModifyDate=2024:03:06 09:00:00"
      -EXIF:ExposureTime=0.004 -EXIF:FNumber=2.8 -EXIF:ISO=400 -EXIF:ExposureCompensation=-0.7
      -EXIF:FocalLength=50 -EXIF:FocalLengthIn35mmFormat=80 -EXIF:Flash=1 -EXIF:Orientation=6 -n
      -GPSLatitude=37.5665 -GPSLatitudeRef=S -GPSLongitude=126.978 -GPSLongitudeRef=W)
for order in big little; do
  case $order in big) bo=MM ;; little) bo=II ;; esac
  cp plain.jpg "$order.jpg"
  exiftool -q -q -overwrite_original "${tags[@]}" -ExifByteOrder=$bo "-ThumbnailImage<=thumb.jpg" "$order.jpg"
  for ext in png webp heic; do
    cp "plain.$ext" "$order.$ext"
    exiftool -q -q -overwrite_original "${tags[@]}" -ExifByteOrder=$bo "$order.$ext"
  done
  case $order in big) endian=msb ;; little) endian=lsb ;; esac
  convert plain.png -define tiff:endian=$endian "$order.tif"
  exiftool -q -q -overwrite_original "${tags[@]}" "$order.tif"
  for ext in jpg png webp heic tif; do cp "$order.$ext" "$o/$order.$ext"; done
  exiftool -b -EXIF "$order.jpg" > "$o/$order-block.exif"
done
# A page without EXIF, and one whose text fields are not UTF-8.
cp plain.jpg "$o/none.jpg"
cp plain.jpg latin1.jpg
exiftool -q -q -overwrite_original -charset exif=latin -EXIF:Make=Señor -EXIF:Model=été latin1.jpg
cp latin1.jpg "$o/"
