#!/usr/bin/env bash
# Whole-process benchmark: Kanvex in its output modes side by side with cat,
# tr and nkf on the same generated Shift-JIS log, warm page cache, output
# written to a file; then Kanvex in ZAU mode and with /c /a on every path of
# its byte loops that this processor has (AVX-512, AVX2, portable), chosen
# for the run by the benchmark's own build of the program (kanvex_paths).
#
#   bench/run_bench.sh [SIZE ...]        e.g. bench/run_bench.sh 200M
#                                         or   bench/run_bench.sh 1M 200M 1G
#   taskset -c 0,1 bench/run_bench.sh    on two processors
#
# SIZE is the log's size with a suffix K, M or G (powers of 1000); default
# 200M. For each size the script prints one table: the median wall time of
# RUNS runs (default 5; the commands take turns, run by run), the throughput
# in MB/s (log bytes / median time), the median processor time (user and
# system, all threads; on a machine shared with other work it varies less
# than the wall time), the peak resident memory (/usr/bin/time -v, median of
# the runs, and the range of the runs: the kernel sums a finished process's
# resident count only roughly from counts kept per processor, in steps of
# 128 KiB for a program of several threads), the exact peak of one more,
# untimed run (bench/peakmem.cpp reads VmHWM while the process is held at its
# exit) and the time relative to cat; its heading names the processor, the
# processors the run may use and the instruction sets the paths need. With
# more than one size it then compares the Kanvex rows across the sizes: exact
# peak memory (spread) and time per byte.
#
# With BEFORE set to a revision of this repository (BEFORE=HEAD~3, a commit
# id), the ZAU and /c /a rows of every path are run for that revision too,
# taking turns with the others in the same runs, so that a change's before
# and after meet the same moments of a shared machine: the revision is
# checked out in BUILD_DIR/before-src (a git worktree) and built there in
# the same way.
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
cmake --build "$build" --target Kanvex kanvex_paths -j "$(nproc)" >/dev/null
kanvex=$build/Kanvex
# Kanvex with the path of its byte loops chosen by the first word (bench/path_main.cpp).
paths_runner=$build/kanvex_paths
loggen=$build/kanvex_loggen
before_runner=
if [ -n "${BEFORE:-}" ]; then
  before_src=$build/before-src
  before_rev=$(git -C "$repo" rev-parse --short "$BEFORE")
  if [ ! -d "$before_src" ]; then
    git -C "$repo" worktree add --detach "$before_src" "$before_rev" >/dev/null 2>&1
  fi
  git -C "$before_src" checkout -q --detach "$before_rev"
  echo "building Release Kanvex at $before_rev in $build/before" >&2
  cmake -S "$before_src" -B "$build/before" -DCMAKE_BUILD_TYPE=Release -DKANVEX_TESTS=OFF >/dev/null
  cmake --build "$build/before" --target kanvex_paths -j "$(nproc)" >/dev/null
  before_runner=$build/before/kanvex_paths
fi
"${CXX:-c++}" -std=c++20 -O2 -o "$loggen" "$repo/bench/loggen.cpp" "$repo/bench/log_generator.cpp" \
  "$repo/bench/log_words.cpp"
peakmem=$build/kanvex_peakmem
"${CXX:-c++}" -std=c++20 -O2 -o "$peakmem" "$repo/bench/peakmem.cpp"

mkdir -p "$data"
cd "$data"
"$loggen" -s 1K -c bench.cut -a bench.art -o /dev/null

# The commands by their labels: cat, tr and nkf, Kanvex in its output modes
# on the path it chooses itself, then ZAU mode and /c /a on every path this
# processor has (the best one again among them). Each runs directly under
# /usr/bin/time (no shell in between, whose memory would count), with the
# log as named or as standard input and its output in out.bin.
read -r -a paths <<< "$("$paths_runner" list)"
labels=("cat" "tr -s ' '" "nkf -S -s -m0 -x -Z14"
        "Kanvex (ZAU)" "Kanvex /x" "Kanvex /1" "Kanvex /r3" "Kanvex /c /a")
kinds=(cat tr nkf zau x 1 r3 ca)
path_of=("" "" "" "" "" "" "" "")
runner_of=("" "" "" "" "" "" "" "")
for path in "${paths[@]}"; do
  labels+=("Kanvex (ZAU), path $path" "Kanvex /c /a, path $path")
  kinds+=(zau ca)
  path_of+=("$path" "$path")
  runner_of+=("$paths_runner" "$paths_runner")
  if [ -n "$before_runner" ]; then
    labels+=("$before_rev: Kanvex (ZAU), path $path" "$before_rev: Kanvex /c /a, path $path")
    kinds+=(zau ca)
    path_of+=("$path" "$path")
    runner_of+=("$before_runner" "$before_runner")
  fi
done
# run_one INDEX LOG [PREFIX ...]: under /usr/bin/time, or under PREFIX.
run_one() {
  local timed=(/usr/bin/time -v -o time.txt)
  [ $# -gt 2 ] && timed=("${@:3}")
  local program=("$kanvex")
  [ -n "${path_of[$1]}" ] && program=("${runner_of[$1]}" "${path_of[$1]}")
  case ${kinds[$1]} in
    cat) "${timed[@]}" cat "$2" > out.bin < /dev/null ;;
    tr) "${timed[@]}" tr -s ' ' < "$2" > out.bin ;;
    nkf) "${timed[@]}" nkf -S -s -m0 -x -Z14 "$2" > out.bin < /dev/null ;;
    zau) "${timed[@]}" "${program[@]}" "$2" out.bin < /dev/null > /dev/null ;;
    x) "${timed[@]}" "${program[@]}" "$2" out.bin /x < /dev/null > /dev/null ;;
    1) "${timed[@]}" "${program[@]}" "$2" out.bin /1 < /dev/null > /dev/null ;;
    r3) "${timed[@]}" "${program[@]}" "$2" out.bin /r3 < /dev/null > /dev/null ;;
    ca) "${timed[@]}" "${program[@]}" "$2" out.bin /cbench.cut /abench.art < /dev/null > /dev/null ;;
  esac
}

# The machine, for the table's heading: the processor, the processors this
# run may use (taskset) and the instruction sets the paths depend on.
model=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
features=$(awk '/^flags/ { for (i = 3; i <= NF; i++) print $i; exit }' /proc/cpuinfo |
  grep -xE 'sse2|popcnt|bmi2|avx2|avx512f|avx512bw|avx512vbmi|avx512_vbmi2' | tr '\n' ' ')
affinity=$(taskset -pc $$ 2>/dev/null | sed 's/.*: //')

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

declare -A seconds_of exact_of
for size in "${sizes[@]}"; do
  log=log-$size-seed$seed.txt
  [ -f "$log" ] || "$loggen" -s "$size" -r "$seed" -o "$log"
  actual=$(stat -c %s "$log")
  cat "$log" > /dev/null  # into the page cache

  echo
  echo "log: $log, $actual bytes (seed $seed), median of $runs runs, the commands taking turns"
  echo "processor: $model; $(nproc) processors for this run (list $affinity)"
  echo "features: ${features% }; Kanvex paths: ${paths[*]} (it chooses ${paths[0]})"
  echo
  echo "| command | median s | MB/s | CPU s | peak RSS MiB | RSS range MiB | exact peak MiB | time / cat |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|"
  # The commands take turns run by run, so that a change in the machine's
  # load falls on all of them alike.
  declare -A times_of peaks_of cpu_of
  for ((r = 0; r < runs; r++)); do
    for i in "${!labels[@]}"; do
      rm -f out.bin
      start=$EPOCHREALTIME
      run_one "$i" "$log"
      end=$EPOCHREALTIME
      times_of[$i]+=" $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')"
      peaks_of[$i]+=" $(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' time.txt)"
      cpu_of[$i]+=" $(awk -F: '/(User|System) time \(seconds\)/ { s += $2 } END { print s }' time.txt)"
    done
  done
  cat_seconds=
  for i in "${!labels[@]}"; do
    read -r -a times <<< "${times_of[$i]}"
    read -r -a peaks <<< "${peaks_of[$i]}"
    read -r -a cpus <<< "${cpu_of[$i]}"
    cpu=$(printf '%s\n' "${cpus[@]}" | median)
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
      -v lo="$low_kb" -v hi="$high_kb" -v x="$exact" -v u="$cpu" \
      'BEGIN { printf "| `%s` | %.3f | %.0f | %.2f | %.2f | %.2f-%.2f | %.2f | %.2f |\n", l, s, b / s / 1e6, u, k / 1024, lo / 1024, hi / 1024, x / 1024, s / c }'
  done
  unset times_of peaks_of cpu_of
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
  for ((i = 3; i < ${#labels[@]}; i++)); do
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
