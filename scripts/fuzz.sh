#!/usr/bin/env bash
# Installs what is missing (clang and its fuzzer runtime), builds the fuzz
# targets and runs each one for a while on its corpus.
#   scripts/fuzz.sh            10 seconds a target
#   scripts/fuzz.sh 300        five minutes a target
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-10}

bash "$root/scripts/install-deps.sh" clang libclang-rt-14-dev

dir=$root/build-fuzz
cmake -S "$root/fuzz" -B "$dir" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang > "$dir.configure.log" 2>&1 \
  || { cat "$dir.configure.log"; exit 1; }
cmake --build "$dir" -j "$(nproc)"

for target in "$dir"/*_fuzz; do
  name=$(basename "$target" _fuzz)
  corpus=$dir/corpus/$name
  mkdir -p "$corpus"
  seeds=()
  [ -d "$root/fuzz/corpus/$name" ] && seeds=("$root/fuzz/corpus/$name")
  dict=()
  [ -f "$root/fuzz/$name.dict" ] && dict=("-dict=$root/fuzz/$name.dict")
  echo "fuzzing $name for ${seconds}s"
  "$target" "${dict[@]}" -max_len=4096 -max_total_time="$seconds" -print_final_stats=0 \
    "$corpus" "${seeds[@]}" > "$dir/$name.log" 2>&1 || { tail -40 "$dir/$name.log"; exit 1; }
done
echo "fuzz targets ran clean"
