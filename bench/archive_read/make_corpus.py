#!/usr/bin/env python3
"""Makes the ZIP reading corpus, the same bytes every time (seeded).

  many.zip   10,000 small deflated entries in 100 folders (listing)
  mixed.zip  about 512 MiB: text-like and random files, deflated (extraction)
  book.cbz   500 pages of 64..512 KiB, stored as comic archives keep JPEGs (reading pages)

Usage: make_corpus.py OUT_DIR   (files already there are kept)
"""
import os
import random
import sys
import zipfile

WORDS = [b"panel", b"speech", b"balloon", b"ink", b"page", b"chapter", b"hero", b"night",
         b"city", b"rain", b"the", b"a", b"of", b"and", b"\n"]


def text(rng, size):
    out = bytearray()
    while len(out) < size:
        out += rng.choice(WORDS) + b" "
    return bytes(out[:size])


def make(path, fill):
    if os.path.exists(path):
        return
    tmp = path + ".part"
    with zipfile.ZipFile(tmp, "w") as z:
        fill(z)
    os.replace(tmp, path)


def many(z):
    rng = random.Random(1)
    for i in range(10000):
        info = zipfile.ZipInfo(f"folder{i % 100:03}/file{i:05}.txt", (2024, 1, 2, 3, 4, 6))
        z.writestr(info, text(rng, rng.randint(50, 400)), zipfile.ZIP_DEFLATED, 6)


def mixed(z):
    rng = random.Random(2)
    total, i = 0, 0
    while total < 512 << 20:
        size = rng.randint(1 << 20, 16 << 20)
        data = rng.randbytes(size) if i % 3 == 0 else text(rng, size)
        info = zipfile.ZipInfo(f"set{i % 8}/part{i:04}.bin", (2024, 5, 6, 7, 8, 10))
        z.writestr(info, data, zipfile.ZIP_DEFLATED, 6)
        total += size
        i += 1


def book(z):
    rng = random.Random(3)
    for i in range(1, 501):
        info = zipfile.ZipInfo(f"Book/{i:04}.jpg", (2024, 7, 8, 9, 10, 12))
        z.writestr(info, rng.randbytes(rng.randint(64 << 10, 512 << 10)), zipfile.ZIP_STORED)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    make(os.path.join(out, "many.zip"), many)
    make(os.path.join(out, "book.cbz"), book)
    make(os.path.join(out, "mixed.zip"), mixed)


if __name__ == "__main__":
    main()
