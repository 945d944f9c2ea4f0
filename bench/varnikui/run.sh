#!/usr/bin/env bash
# The engine's document pipeline beside litehtml on the same inputs, then the
# engine's own stage, frame, drawing and bidi figures. Not part of CI. Installs
# litehtml (liblitehtml-dev, libgumbo-dev) when missing and builds both
# benchmarks in a Release folder of their own.
#   bench/varnikui/run.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build-varnikui-bench}

missing=()
for p in liblitehtml-dev libgumbo-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}" || echo "litehtml could not be installed: ${missing[*]}"
fi

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMERE_TESTS=OFF -DQUILLMERE_BENCH=ON >/dev/null
ENGINE="$PWD/$BUILD/bench/varnikui/bench_varnikui"
PEER="$PWD/$BUILD/bench/varnikui/bench_litehtml_peer"
targets=(bench_varnikui)
if cmake --build "$BUILD" --target help | grep -q '^bench_litehtml_peer:'; then targets+=(bench_litehtml_peer); fi
cmake --build "$BUILD" --target "${targets[@]}" -- -j"${JOBS:-3}" >/dev/null

OUT=$(mktemp -d /tmp/varnikui-bench.XXXXXX)
trap 'rm -rf "$OUT"' EXIT
RUNS=(--benchmark_repetitions=3 --benchmark_report_aggregates_only=true --benchmark_min_time=0.2)
# The benchmarks' own console output only when they fail.
quiet() { "$@" >"$OUT/log" 2>&1 || { cat "$OUT/log"; exit 1; }; }

quiet "$ENGINE" "${RUNS[@]}" --benchmark_out="$OUT/engine.json" --benchmark_out_format=json
# Peak RSS is per process: each side's whole pipeline alone, once per input.
for input in 0 3; do
  quiet "$ENGINE" --benchmark_filter="^BM_Pipeline/$input\$" --benchmark_min_time=0.05 \
    --benchmark_out="$OUT/engine-rss-$input.json" --benchmark_out_format=json
done
if [ -x "$PEER" ]; then
  quiet "$PEER" "${RUNS[@]}" --benchmark_out="$OUT/peer.json" --benchmark_out_format=json
  for input in 0 3; do
    quiet "$PEER" --benchmark_filter="^BM_PeerRender/$input\$" --benchmark_min_time=0.05 \
      --benchmark_out="$OUT/peer-rss-$input.json" --benchmark_out_format=json
  done
fi

echo "cores: $(nproc); load: $(cut -d" " -f1-3 /proc/loadavg); build: Release; medians of 3 runs; fixed-advance text"
python3 - "$OUT" <<'EOF'
import json, os, sys

out = sys.argv[1]
SCALE = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}

def load(name):
    path = os.path.join(out, name)
    if not os.path.exists(path):
        return {}
    rows = {}
    for b in json.load(open(path))["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        rows[b["run_name"]] = b
    return rows

def ms(rows, name):
    b = rows.get(name)
    return b["real_time"] * SCALE[b["time_unit"]] if b else None

def rss(name, key):
    b = load(name).get(key)
    return b.get("peak_rss_bytes") / 1048576 if b else None

def cell(v, unit="ms"):
    return "n/a" if v is None else f"{v:.3f} {unit}" if unit == "ms" else f"{v:.1f} {unit}"

engine, peer = load("engine.json"), load("peer.json")

def total(rows, names):
    values = [ms(rows, n) for n in names]
    return None if None in values else sum(values)

print()
print(f"{'input':16} {'work':22} {'engine':>12} {'litehtml':>12}")
for input, label in ((0, "settings page"), (3, "generated, 20 px")):
    parse_style = total(engine, [f"BM_StageParse/{input}", f"BM_StageLoadCss/{input}", f"BM_StageFirstStyles/{input}"])
    rows = [
        ("parse + style", parse_style, ms(peer, f"BM_PeerCreate/{input}")),
        ("first layout (700)", ms(engine, f"BM_StageFirstLayout/{input}"), ms(peer, f"BM_PeerRender/{input}")),
        ("whole pipeline", ms(engine, f"BM_Pipeline/{input}"),
         total(peer, [f"BM_PeerCreate/{input}", f"BM_PeerRender/{input}"])),
        ("peak RSS, pipeline", rss(f"engine-rss-{input}.json", f"BM_Pipeline/{input}"),
         rss(f"peer-rss-{input}.json", f"BM_PeerRender/{input}")),
    ]
    for work, e, p in rows:
        unit = "MiB" if work.startswith("peak") else "ms"
        print(f"{label:16} {work:22} {cell(e, unit):>12} {cell(p, unit):>12}")
print("(litehtml ignores flex, grid and var() on the settings page: order of time only)")

print()
print(f"{'engine case':34} {'median':>12}  counters")
COUNTERS = ("nodes", "node_arena_bytes", "style_arena_bytes", "layout_arena_bytes", "layout_box_bytes", "peak_rss_bytes",
            "compactions_per_200", "style_bytes_before_restyle", "style_bytes_after_restyle")
for name, b in engine.items():
    label = b.get("label", "")
    extra = " ".join(f"{k}={b[k]:.0f}" if k != "compactions_per_200" else f"{k}={b[k]:.2f}"
                     for k in COUNTERS if k in b)
    print(f"{name + (' ' + label if label else ''):34} {cell(ms(engine, name)):>12}  {extra}")
EOF
