#!/usr/bin/env bash
# Runs the layer's full read of Northwind and mdb-export of the same tables,
# alternating, ROUNDS times, and prints each round and the median ratio
# layer / mdb-export (below 1: the layer is faster).
# usage: bench_vs_mdb_export.sh [BENCHMARK_BINARY] [ROUNDS]
set -euo pipefail
bin="${1:-build/bin/access_benchmark}"
rounds="${2:-7}"
one() {
  "$bin" --benchmark_filter="^$1/" --benchmark_min_time=1 --benchmark_format=json 2>/dev/null |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["benchmarks"][0]["real_time"])'
}
ratios=()
for i in $(seq "$rounds"); do
  layer=$(one BM_LayerReadAll)
  tool=$(one BM_MdbExportAll)
  ratio=$(python3 -c "print(f'{$layer / $tool:.3f}')")
  echo "round $i: layer ${layer} ms, mdb-export ${tool} ms, ratio ${ratio}"
  ratios+=("$ratio")
done
python3 -c "import statistics,sys; print('median ratio layer/mdb-export:', statistics.median(map(float, sys.argv[1:])))" "${ratios[@]}"
