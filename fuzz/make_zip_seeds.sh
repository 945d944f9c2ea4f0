#!/usr/bin/env bash
# Small ZIP seeds of every method and encryption the reader decodes, made by
# zip and 7z (password "pw", which the harness tries).
set -euo pipefail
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
for m in BZip2 LZMA XZ; do 7z a -tzip -mm=$m "$o/$m.zip" $files >/dev/null; done
7z a -tzip -mem=ZipCrypto -ppw "$o/zipcrypto.zip" $files >/dev/null
7z a -tzip -mem=AES128 -ppw "$o/aes128.zip" $files >/dev/null
7z a -tzip -mm=LZMA -mem=AES256 -ppw "$o/aes256.zip" $files >/dev/null
