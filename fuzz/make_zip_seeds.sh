#!/usr/bin/env bash
# Small ZIP seeds of every method and encryption the reader decodes, made by
# zip and 7z (password "pw", which the harness tries), plus the committed legacy samples.
set -euo pipefail
samples=$(cd "$(dirname "$0")/../src/boxhaven-archive/backend/unzip/tests/data" && pwd)
mkdir -p "${1:-zip-corpus}"
o=$(cd "${1:-zip-corpus}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
for i in $(seq 1 40); do echo "line $i of a small page of text"; done > text.txt
head -c 300 /dev/urandom > random.bin
mkdir -p dir && echo sub > dir/sub.txt
: > empty.txt
files="text.txt random.bin empty.txt dir"
zip -q -r -0 "$o/store.zip" $files
zip -q -r -9 "$o/deflate.zip" $files
zip -q -r -fz "$o/zip64.zip" $files
zip -q -r -P pw "$o/traditional.zip" $files
zip -q -P pw - text.txt > "$o/streaming.zip"
for m in BZip2 LZMA XZ Deflate64 PPMd; do 7z a -tzip -mm=$m "$o/$m.zip" $files >/dev/null; done
7z a -tzip -mem=ZipCrypto -ppw "$o/zipcrypto.zip" $files >/dev/null
7z a -tzip -mem=AES128 -ppw "$o/aes128.zip" $files >/dev/null
7z a -tzip -mm=LZMA -mem=AES256 -ppw "$o/aes256.zip" $files >/dev/null
7z a -tzip -mm=Deflate64 -mem=AES256 -ppw "$o/aes256-deflate64.zip" $files >/dev/null
7z a -tzip -mm=PPMd -mem=ZipCrypto -ppw "$o/zipcrypto-ppmd.zip" $files >/dev/null
# Shrink, Reduce and Implode: no tool here writes them, so the committed samples.
for f in "$samples"/zip2/*.zip "$samples"/pkzip/*.zip; do cp "$f" "$o/legacy-$(basename "$(dirname "$f")")-$(basename "$f")"; done
