#!/usr/bin/env bash
# Compila y pasa todas las pruebas en tres compilaciones: normal, ThreadSanitizer y ASan+UBSan.
# Uso: scripts/pruebas.sh [normal|tsan|asan]...   (sin argumentos, las tres)
set -euo pipefail
cd "$(dirname "$0")/.."

variantes=("$@")
[ ${#variantes[@]} -eq 0 ] && variantes=(normal tsan asan)
nucleos=$(nproc)

declare -A opciones=(
  [normal]="-DCMAKE_BUILD_TYPE=RelWithDebInfo"
  [tsan]="-DCMAKE_BUILD_TYPE=RelWithDebInfo -DBV_SANITIZAR=thread"
  [asan]="-DCMAKE_BUILD_TYPE=RelWithDebInfo -DBV_SANITIZAR=address"
)

# Opciones de los sanitizadores: fallar en cuanto se vea algo.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
export ASAN_OPTIONS="detect_leaks=1 abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1"

fallos=0
for v in "${variantes[@]}"; do
  carpeta="build/$v"
  echo "== pruebas: $v"
  cmake -S . -B "$carpeta" -G Ninja ${opciones[$v]} >/dev/null
  cmake --build "$carpeta" -j "$nucleos"
  if ! ctest --test-dir "$carpeta" --output-on-failure --timeout 900; then
    fallos=$((fallos + 1))
  fi
done
[ "$fallos" -eq 0 ]
