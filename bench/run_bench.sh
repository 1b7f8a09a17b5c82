#!/usr/bin/env bash
# Whole-process benchmark: Kanvex in its output modes side by side with cat,
# tr and nkf on the same generated Shift-JIS log, warm page cache, output
# written to a file.
#
#   bench/run_bench.sh [SIZE ...]        e.g. bench/run_bench.sh 200M
#                                         or   bench/run_bench.sh 1M 200M 1G
#
# SIZE is the log's size with a suffix K, M or G (powers of 1000); default
# 200M. For each size the script prints one table: the median wall time of
# RUNS runs (default 5), the throughput in MB/s (log bytes / median time),
# the peak resident memory (/usr/bin/time -v, median of the runs, and the
# range of the runs: the kernel sums a finished process's resident count
# only roughly from counts kept per processor, in steps of 128 KiB for a
# program of several threads), the exact peak of one more, untimed run
# (bench/peakmem.cpp reads VmHWM while the process is held at its exit) and
# the time relative to cat. With more than one size it then compares the
# Kanvex rows across the sizes: exact peak memory (spread) and time per byte.
#
# It builds the Release binary in BUILD_DIR (default build-perf, generic
# x86-64 code: no -march=native) and the log generator, generates the log
# with SEED (default 1) into DATA_DIR (default BUILD_DIR/bench-data), and
# installs nkf and GNU time from the Debian packages when they are missing.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$repo/build-perf}
data=${DATA_DIR:-$build/bench-data}
runs=${RUNS:-5}
seed=${SEED:-1}
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(200M)

apt_updated=0
need_package() {  # need_package COMMAND PACKAGE
  command -v "$1" >/dev/null 2>&1 && return 0
  if [ "$apt_updated" = 0 ]; then
    apt-get update -qq >/dev/null
    apt_updated=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$2" >/dev/null
}
need_package nkf nkf
[ -x /usr/bin/time ] || need_package /usr/bin/time time

echo "building Release Kanvex in $build" >&2
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKANVEX_TESTS=OFF >/dev/null
cmake --build "$build" --target Kanvex -j "$(nproc)" >/dev/null
kanvex=$build/Kanvex
loggen=$build/kanvex_loggen
"${CXX:-c++}" -std=c++20 -O2 -o "$loggen" "$repo/bench/loggen.cpp" "$repo/bench/log_generator.cpp" \
  "$repo/bench/log_words.cpp"
peakmem=$build/kanvex_peakmem
"${CXX:-c++}" -std=c++20 -O2 -o "$peakmem" "$repo/bench/peakmem.cpp"

mkdir -p "$data"
cd "$data"
"$loggen" -s 1K -c bench.cut -a bench.art -o /dev/null

# The commands by their labels. Each runs directly under /usr/bin/time (no
# shell in between, whose memory would count), with the log as named or as
# standard input and its output in out.bin.
labels=("cat" "tr -s ' '" "nkf -S -s -m0 -x -Z14"
        "Kanvex (ZAU)" "Kanvex /x" "Kanvex /1" "Kanvex /r3" "Kanvex /c /a")
# run_one INDEX LOG [PREFIX ...]: under /usr/bin/time, or under PREFIX.
run_one() {
  local timed=(/usr/bin/time -v -o time.txt)
  [ $# -gt 2 ] && timed=("${@:3}")
  case $1 in
    0) "${timed[@]}" cat "$2" > out.bin < /dev/null ;;
    1) "${timed[@]}" tr -s ' ' < "$2" > out.bin ;;
    2) "${timed[@]}" nkf -S -s -m0 -x -Z14 "$2" > out.bin < /dev/null ;;
    3) "${timed[@]}" "$kanvex" "$2" out.bin < /dev/null > /dev/null ;;
    4) "${timed[@]}" "$kanvex" "$2" out.bin /x < /dev/null > /dev/null ;;
    5) "${timed[@]}" "$kanvex" "$2" out.bin /1 < /dev/null > /dev/null ;;
    6) "${timed[@]}" "$kanvex" "$2" out.bin /r3 < /dev/null > /dev/null ;;
    7) "${timed[@]}" "$kanvex" "$2" out.bin /cbench.cut /abench.art < /dev/null > /dev/null ;;
  esac
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

declare -A seconds_of exact_of
for size in "${sizes[@]}"; do
  log=log-$size-seed$seed.txt
  [ -f "$log" ] || "$loggen" -s "$size" -r "$seed" -o "$log"
  actual=$(stat -c %s "$log")
  cat "$log" > /dev/null  # into the page cache

  echo
  echo "log: $log, $actual bytes (seed $seed), median of $runs runs"
  echo
  echo "| command | median s | MB/s | peak RSS MiB | RSS range MiB | exact peak MiB | time / cat |"
  echo "|---|---:|---:|---:|---:|---:|---:|"
  cat_seconds=
  for i in "${!labels[@]}"; do
    times=()
    peaks=()
    for ((r = 0; r < runs; r++)); do
      rm -f out.bin
      start=$EPOCHREALTIME
      run_one "$i" "$log"
      end=$EPOCHREALTIME
      times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')")
      kb=$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' time.txt)
      peaks+=("$kb")
    done
    med=$(printf '%s\n' "${times[@]}" | median)
    [ -n "$cat_seconds" ] || cat_seconds=$med
    seconds_of["$size,$i"]=$med
    # One more run, untimed, for the exact peak.
    rm -f out.bin
    run_one "$i" "$log" "$peakmem" 2> peak.txt
    exact=$(awk '/^peak KiB/ { print $3 }' peak.txt)
    exact_of["$size,$i"]=$exact
    peak=$(printf '%s\n' "${peaks[@]}" | median)
    low_kb=$(printf '%s\n' "${peaks[@]}" | sort -n | head -1)
    high_kb=$(printf '%s\n' "${peaks[@]}" | sort -n | tail -1)
    awk -v l="${labels[$i]}" -v s="$med" -v b="$actual" -v k="$peak" -v c="$cat_seconds" \
      -v lo="$low_kb" -v hi="$high_kb" -v x="$exact" \
      'BEGIN { printf "| `%s` | %.3f | %.0f | %.2f | %.2f-%.2f | %.2f | %.2f |\n", l, s, b / s / 1e6, k / 1024, lo / 1024, hi / 1024, x / 1024, s / c }'
  done
  rm -f out.bin time.txt
done

if [ ${#sizes[@]} -gt 1 ]; then
  echo
  echo "Kanvex across the sizes: exact peak memory (MiB) and seconds per GB"
  echo
  header="| command |"
  rule="|---|"
  for size in "${sizes[@]}"; do header+=" peak $size | s/GB $size |"; rule+="---:|---:|"; done
  echo "$header peak spread |"
  echo "$rule---:|"
  for i in 3 4 5 6 7; do
    row="| \`${labels[$i]}\` |"
    low=; high=
    for size in "${sizes[@]}"; do
      kb=${exact_of["$size,$i"]}
      per=$(awk -v s="${seconds_of["$size,$i"]}" -v b="$(stat -c %s "log-$size-seed$seed.txt")" \
        'BEGIN { printf "%.3f", s / b * 1e9 }')
      row+=" $(awk -v k="$kb" 'BEGIN { printf "%.2f", k / 1024 }') | $per |"
      [ -z "$low" ] || [ "$kb" -lt "$low" ] && low=$kb
      [ -z "$high" ] || [ "$kb" -gt "$high" ] && high=$kb
    done
    echo "$row $(awk -v l="$low" -v h="$high" 'BEGIN { printf "%.1f %%", (h / l - 1) * 100 }') |"
  done
fi
