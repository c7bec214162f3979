#!/usr/bin/env bash
# An estate of COUNT Access files made by copying the fixtures into a tree
# under /tmp (some renamed, some damaged by truncation or flipped bytes, a
# few files that are no Access files), assessed with --jobs 1 and with
# --jobs of every core: files per second, the peak memory of the largest
# process (/usr/bin/time -v), the time to the inventory's first row; then
# the same with 200 files, to show the memory does not grow with the count.
#
#   bench/estate.sh [BUILD_DIR] [FIXTURES_DIR] [COUNT] [EARLIER_DBSHIFT]
#
# With EARLIER_DBSHIFT (a dbshift built before --jobs), that program also
# assesses the estate's folders, one file after another, for comparison.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
fixtures=${2:-/work/shared/fixtures/access}
count=${3:-1000}
earlier=${4:-}
dbshift=$build/bin/dbshift
[ -x "$dbshift" ] || { echo "no $dbshift: build the dbshift target first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time (GNU time) is needed" >&2; exit 1; }

work=$(mktemp -d /tmp/dbshift-estate-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
tree=$work/share
mapfile -t sources < <(ls "$fixtures" | grep -Ei '\.(mdb|accdb)$' | sort)
[ "${#sources[@]}" -gt 0 ] || { echo "no Access files in $fixtures" >&2; exit 1; }

# 50 files a folder, in folders d000, d001, ...; every 7th renamed, every
# 40th cut to a third, every 45th with bytes flipped past its header.
damaged=0
for ((i = 0; i < count; i++)); do
  src=${sources[$((i % ${#sources[@]}))]}
  dir=$tree/$(printf 'd%03d' $((i / 50)))
  mkdir -p "$dir"
  ext=${src##*.}
  name=$(printf 'f%04d' "$i")
  if ((i % 7 == 3)); then name="Copy of ${src%.*} ($i)"; ext=${ext^^}; fi
  dest="$dir/$name.$ext"
  cp "$fixtures/$src" "$dest"
  if ((i % 40 == 17)); then
    truncate -s $(($(stat -c %s "$dest") / 3)) "$dest"
    damaged=$((damaged + 1))
  elif ((i % 45 == 22)); then
    python3 - "$dest" <<'EOF'
import random, sys
p = sys.argv[1]
b = bytearray(open(p, 'rb').read())
r = random.Random(len(b))
for _ in range(2000):
    b[r.randrange(4096, len(b))] = r.randrange(256)
open(p, 'wb').write(b)
EOF
    damaged=$((damaged + 1))
  fi
  if ((i % 100 == 0)); then echo "notes" >"$dir/readme-$i.txt"; fi
done
echo "estate: $count Access files ($damaged damaged) in $(ls "$tree" | wc -l) folders, $(du -sh "$tree" | cut -f1)"

# One run: a fresh data folder, so no file's verdict is known beforehand.
run() {
  local jobs=$1 label=$2
  shift 2
  local data=$work/data-$label inv=$work/inv-$label.csv
  rm -rf "$data" "$inv"
  local start first=""
  start=$(date +%s.%N)
  XDG_DATA_HOME=$data XDG_CONFIG_HOME=$work/config /usr/bin/time -v -o "$work/time-$label" \
    "$dbshift" -q assess "$@" --recursive --jobs "$jobs" --inventory "$inv" >"$work/out-$label" 2>"$work/err-$label" &
  local pid=$! main="" hwm=0 now
  while kill -0 "$pid" 2>/dev/null; do
    if [ -z "$first" ] && [ "$(head -2 "$inv" 2>/dev/null | wc -l)" -ge 2 ]; then first=$(date +%s.%N); fi
    # The dbshift process under time: its own high-water mark, without its workers'.
    [ -n "$main" ] || main=$(cat "/proc/$pid/task/$pid/children" 2>/dev/null | awk '{print $1}')
    if [ -n "$main" ]; then
      now=$(awk '/^VmHWM/ {print $2}' "/proc/$main/status" 2>/dev/null || true)
      [ -z "$now" ] || hwm=$now
    fi
    sleep 0.005
  done
  wait "$pid" || true
  [ -n "$first" ] || first=$(date +%s.%N)
  local wall rss rows
  wall=$(grep 'Elapsed (wall clock)' "$work/time-$label" | awk '{print $NF}' | awk -F: '{ if (NF == 3) print $1*3600+$2*60+$3; else print $1*60+$2 }')
  rss=$(grep 'Maximum resident' "$work/time-$label" | awk '{print $NF}')
  rows=$(python3 -c "import csv,sys; print(sum(1 for _ in csv.DictReader(open(sys.argv[1], newline=''))))" "$inv")
  awk -v l="$label" -v j="$jobs" -v n="$rows" -v w="$wall" -v r="$rss" -v h="$hwm" -v s="$start" -v f="$first" \
    'BEGIN { printf "%-8s jobs %-3d files %-5d wall %7.2f s %7.1f files/s  peak: largest process %5.1f MiB, main %5.1f MiB  first row %.2f s\n", l, j, n, w, n / w, r / 1024, h / 1024, f - s }'
}

all=$(ls -d "$tree"/d*)
part=$(ls -d "$tree"/d* | head -4)
# shellcheck disable=SC2086
run 1 "all-j1" $all
# shellcheck disable=SC2086
run "$(nproc)" "all-jN" $all
# shellcheck disable=SC2086
run "$(nproc)" "200-jN" $part
# shellcheck disable=SC2086
run 1 "200-j1" $part
python3 - "$work/inv-all-jN.csv" <<'EOF'
import csv, collections, sys
rows = list(csv.DictReader(open(sys.argv[1], newline='')))
grades = collections.Counter(r['grade'] for r in rows)
families = collections.Counter(r['family'] for r in rows if r['family'])
print('grades:', dict(grades))
print('families of two files or more:', sum(1 for n in families.values() if n > 1))
EOF
if [ -n "$earlier" ]; then
  for label in all 200; do
    folders=$all
    [ "$label" = all ] || folders=$part
    rm -rf "$work/data-earlier"
    # shellcheck disable=SC2086
    XDG_DATA_HOME=$work/data-earlier XDG_CONFIG_HOME=$work/config /usr/bin/time -v -o "$work/time-earlier" \
      "$earlier" -q assess $folders >"$work/out-earlier" 2>/dev/null || true
    wall=$(grep 'Elapsed (wall clock)' "$work/time-earlier" | awk '{print $NF}' | awk -F: '{ if (NF == 3) print $1*3600+$2*60+$3; else print $1*60+$2 }')
    rss=$(grep 'Maximum resident' "$work/time-earlier" | awk '{print $NF}')
    n=$(grep -c '^/' "$work/out-earlier" || true)
    awk -v l="earlier-$label" -v n="$n" -v w="$wall" -v r="$rss" \
      'BEGIN { printf "%-12s one process, files %-5d wall %7.2f s %7.1f files/s  peak %5.1f MiB\n", l, n, w, n / w, r / 1024 }'
  done
fi
echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
