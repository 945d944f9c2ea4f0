#!/usr/bin/env bash
# Our PDF page road against pdftoppm on the same 20 pages of a 300-page file.
# Usage: bench/pdf_render/compare.sh [build-dir]
set -euo pipefail
build="${1:-build}"
bin="$build/bench/pdf_render/bench_pdf_render"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
"$bin" --make-pdf="$tmp/book.pdf"
echo "== ours (render_pdf_page, Fit 1920x1080, pages 1-20)"
"$bin" --pdf="$tmp/book.pdf" --benchmark_min_time=2
echo "== pdftoppm -scale-to 1920, pages 1-20"
start=$(date +%s%N)
pdftoppm -f 1 -l 20 -scale-to 1920 "$tmp/book.pdf" "$tmp/page" >/dev/null
end=$(date +%s%N)
echo "pdftoppm: $(( (end - start) / 1000000 )) ms (includes writing PPM files; its pages are 1920 on the longer side, ours fit 1920x1080)"
