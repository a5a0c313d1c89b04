#!/usr/bin/env bash
# Pruebas de rendimiento: compila con -DBV_BENCH=ON en build/bench (Release) y ejecuta cada
# programa bench_* de build/bench/bench, mostrando sus cifras.
set -euo pipefail
cd "$(dirname "$0")/.."
RAIZ=$(pwd)
NUCLEOS=${NUCLEOS:-$(nproc)}

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBV_BENCH=ON >/dev/null
cmake --build build/bench -j "$NUCLEOS"

export BV_RAIZ="$RAIZ"
export BV_BIN_IMPRESION="$RAIZ/build/bench/bolvarte-impresion"
export BV_BIN_TPV="$RAIZ/build/bench/bolvarte-tpv"

fallos=0
for programa in build/bench/bench/bench_*; do
  [ -x "$programa" ] || continue
  echo "== $(basename "$programa")"
  if ! "$programa"; then
    echo "!! $(basename "$programa") ha fallado"
    fallos=$((fallos + 1))
  fi
done
exit "$fallos"
