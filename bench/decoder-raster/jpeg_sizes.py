#!/usr/bin/env python3
"""decode_raster against djpeg on baseline JPEGs of 3 to 192 MP in three
contents (camera-like noise, smooth gradients, flat areas with edges), made
by cjpeg at quality 90 and kept in $TMPDIR/quillmere-bench.

Ours: the first decode from the file in a fresh process, as the page loader
does it (file read included, process start not). djpeg: the whole process,
writing to /dev/null. Runs alternate between the two; each figure is the
median. Memory: what a second decode in that process adds to its RSS at the
peak, less the file's bytes (the input, which the caller holds), against
the RGBA image.
    bench/decoder-raster/jpeg_sizes.py [build-dir] [runs] [largest MP]
Needs cjpeg/djpeg (libjpeg-turbo-progs)."""
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
os.chdir(root)
build = sys.argv[1] if len(sys.argv) > 1 else "build"
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
largest = int(sys.argv[3]) if len(sys.argv) > 3 else 192
for tool in ("cjpeg", "djpeg"):
    if not shutil.which(tool):
        print(f"{tool} is not installed (libjpeg-turbo-progs): skipped")
        sys.exit(0)
subprocess.run(["cmake", "--build", build, "--target", "bench_decoder_raster", "bench_ppm_source"],
               check=True, stdout=subprocess.DEVNULL)
bench = os.path.join(build, "bench", "decoder-raster", "bench_decoder_raster")
source = os.path.join(build, "bench", "decoder-raster", "bench_ppm_source")
work = os.path.join(os.environ.get("TMPDIR") or "/tmp", "quillmere-bench")
os.makedirs(work, exist_ok=True)

SIZES = [(2000, 1500), (4000, 3000), (8000, 6000), (16000, 12000)]
CONTENTS = ["noise", "gradient", "flat"]


def made(w, h, content):
    path = os.path.join(work, f"sizes-{w}x{h}-{content}.jpg")
    if not os.path.exists(path):
        part = path + ".part"
        with open(part, "wb") as out:
            gen = subprocess.Popen([source, str(w), str(h), content], stdout=subprocess.PIPE)
            subprocess.run(["cjpeg", "-quality", "90"], stdin=gen.stdout, stdout=out, check=True)
            gen.stdout.close()
            if gen.wait() != 0:
                sys.exit(f"could not make {path}")
        os.replace(part, path)
    return path


def ours(path):
    line = subprocess.run([bench, "--peak", path], check=True, capture_output=True, text=True).stdout
    m = re.search(r"([0-9.]+) ms, decode peak (\d+) KiB", line)
    return float(m[1]), int(m[2])


def djpeg(path):
    t0 = time.perf_counter()
    subprocess.run(["djpeg", "-outfile", os.devnull, path], check=True)
    return (time.perf_counter() - t0) * 1e3


print(f"cores {os.cpu_count()}, load {' '.join(open('/proc/loadavg').read().split()[:3])}, {runs} runs")
print(f"{'image':>12} {'content':>9} {'MB':>6} {'ours ms':>8} {'djpeg ms':>9} {'ratio':>6} {'peak/image':>10}")
worst = 0.0
worst_mem = 0.0
for w, h in SIZES:
    if w * h > largest * 1_000_000:
        continue
    for content in CONTENTS:
        path = made(w, h, content)
        q, d, mem = [], [], []
        for _ in range(runs):
            ms, kib = ours(path)
            q.append(ms)
            mem.append(kib)
            d.append(djpeg(path))
        qm, dm = statistics.median(q), statistics.median(d)
        file_kib = os.path.getsize(path) / 1024
        per_image = (statistics.median(mem) - file_kib) / (w * h * 4 / 1024)
        worst, worst_mem = max(worst, qm / dm), max(worst_mem, per_image)
        print(f"{w:>5}x{h:<6} {content:>9} {os.path.getsize(path) / 1e6:6.1f} {qm:8.1f} {dm:9.1f} "
              f"{qm / dm:6.2f} {per_image:10.3f}", flush=True)
print(f"worst: time ratio {worst:.2f} (goal <= 1.3), peak / image {worst_mem:.3f} (goal <= 1.05)")
