#!/usr/bin/env python3
"""Makes the ZIP writing corpora, the same bytes every time (seeded).

  c1/   2,000 files of 4 KiB..4 MiB, 512 MiB in all (many files: the entry pool)
  c2/   one 1 GiB file (one large file: the chunked pipeline)
  c3/   c1's files plus two 300 MiB files (both at once)
  c4/   305 files of 64 KiB..1.9 MiB, 302 MB in all (a tree of photos and pages)

Every file's bytes are about 50 % word-chain text, 30 % random bytes and 20 %
noisy records, in blocks. Usage: make_corpus.py OUT_DIR (kept when present).
"""
import os
import random
import sys

WORDS = ("the a of and page panel night city rain hero ink speech balloon chapter "
         "window street light door said came went over under into").split()


def markov_text(rng, size):
    # Each word picks its follower from a few fixed successors.
    follow = {w: [rng.choice(WORDS) for _ in range(3)] for w in WORDS}
    out, w = [], rng.choice(WORDS)
    n = 0
    while n < size:
        out.append(w)
        n += len(w) + 1
        w = rng.choice(follow[w]) if rng.random() < 0.9 else rng.choice(WORDS)
    return (" ".join(out) + "\n").encode()[:size]


def records(rng, size):
    out, n = [], 0
    while n < size:
        line = "%08d,%s,%.4f,%x\n" % (rng.randrange(10**8), rng.choice(WORDS), rng.random() * 1000,
                                      rng.getrandbits(32))
        out.append(line)
        n += len(line)
    return "".join(out).encode()[:size]


class Filler:
    BLOCK = 64 << 10

    def __init__(self, seed):
        self.rng = random.Random(seed)
        # Pools sliced at random offsets keep generation fast.
        self.text = markov_text(self.rng, 8 << 20)
        self.recs = records(self.rng, 4 << 20)

    def block(self, size):
        r = self.rng.random()
        if r < 0.5:
            pool = self.text
        elif r < 0.8:
            return self.rng.randbytes(size)
        else:
            pool = self.recs
        at = self.rng.randrange(len(pool) - size)
        return pool[at:at + size]

    def write(self, path, size):
        tmp = path + ".part"
        with open(tmp, "wb") as f:
            left = size
            while left:
                n = min(self.BLOCK, left)
                f.write(self.block(n))
                left -= n
        os.replace(tmp, path)


def c1(dir, filler):
    rng = random.Random(11)
    sizes = [rng.randint(4 << 10, 4 << 20) for _ in range(2000)]
    scale = (512 << 20) / sum(sizes)
    sizes = [max(4 << 10, min(4 << 20, int(s * scale))) for s in sizes]
    for i, s in enumerate(sizes):
        sub = os.path.join(dir, "set%02d" % (i % 20))
        os.makedirs(sub, exist_ok=True)
        filler.write(os.path.join(sub, "file%04d.bin" % i), s)


def c4(dir, filler):
    rng = random.Random(13)
    sizes = [rng.randint(64 << 10, 1900 << 10) for _ in range(305)]
    scale = 302e6 / sum(sizes)
    for i, s in enumerate(sizes):
        sub = os.path.join(dir, "part%d" % (i % 5))
        os.makedirs(sub, exist_ok=True)
        filler.write(os.path.join(sub, "page%03d.bin" % i), int(s * scale))


def make(dir, fill):
    if os.path.exists(dir + "/.done"):
        return
    os.makedirs(dir, exist_ok=True)
    fill(dir)
    open(dir + "/.done", "w").close()


def main():
    out = sys.argv[1]
    filler = Filler(7)
    make(os.path.join(out, "c1"), lambda d: c1(d, filler))
    make(os.path.join(out, "c2"), lambda d: filler.write(os.path.join(d, "big.bin"), 1 << 30))

    def c3(d):
        # c1's files again, as hard links: no second copy on disk.
        src = os.path.join(out, "c1")
        for root, _, files in os.walk(src):
            for name in files:
                if name == ".done":
                    continue
                rel = os.path.relpath(os.path.join(root, name), src)
                os.makedirs(os.path.join(d, "small", os.path.dirname(rel)), exist_ok=True)
                os.link(os.path.join(root, name), os.path.join(d, "small", rel))
        filler.write(os.path.join(d, "large1.bin"), 300 << 20)
        filler.write(os.path.join(d, "large2.bin"), 300 << 20)
    make(os.path.join(out, "c3"), c3)
    make(os.path.join(out, "c4"), lambda d: c4(d, Filler(17)))


if __name__ == "__main__":
    main()
