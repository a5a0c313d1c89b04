#!/usr/bin/env bash
# Demostración (make run): el servicio TPV de pruebas con unos tickets de ejemplo y la edición de
# impresión con una impresora de archivo. Uso: demo.sh [CARPETA_DE_COMPILACIÓN | PROGRAMA]
set -euo pipefail
RAIZ=$(cd "$(dirname "$0")/.." && pwd)

PROGRAMA=${1:-$RAIZ/build/normal}
[ -d "$PROGRAMA" ] && PROGRAMA="$PROGRAMA/bolvarte-impresion"
if [ ! -x "$PROGRAMA" ]; then
  echo "no encuentro el programa: $PROGRAMA (compila antes con make)" >&2
  exit 1
fi

PYTHON=python3
[ -x /usr/bin/python3 ] && PYTHON=/usr/bin/python3
CARPETA=$(mktemp -d "${TMPDIR:-/tmp}/bolvarte-demo-XXXXXX")
PUERTO=${BV_PUERTO:-9180}
TICKETS="$CARPETA/tickets.bin"

"$PYTHON" "$RAIZ/pruebas/servicio_tpv.py" 0 --demo "${BV_DEMO_TICKETS:-3}" --info "$CARPETA/servicio.json" &
SERVICIO=$!
parar() {
  kill "$SERVICIO" 2>/dev/null || true
  wait "$SERVICIO" 2>/dev/null || true
}
trap parar EXIT

for _ in $(seq 100); do
  [ -s "$CARPETA/servicio.json" ] && break
  if ! kill -0 "$SERVICIO" 2>/dev/null; then
    echo "el servicio de pruebas no ha arrancado" >&2
    exit 1
  fi
  sleep 0.1
done
CODIGO=$("$PYTHON" -c 'import json, sys; print(json.load(open(sys.argv[1]))["codigo"])' "$CARPETA/servicio.json")
URL=$("$PYTHON" -c 'import json, sys; print(json.load(open(sys.argv[1]))["url"])' "$CARPETA/servicio.json")

cat <<TEXTO
Servicio TPV de pruebas: $URL (con ${BV_DEMO_TICKETS:-3} tickets en cola)
Página de estado:        http://127.0.0.1:$PUERTO/
Código de conexión (pégalo en la página):
  $CODIGO
Los tickets salen en:    $TICKETS
Ctrl+C para terminar.
TEXTO

# Ajustes propios de la demostración: no se toca el config.json del usuario.
BV_NO_INSTALAR=1 BV_PUERTO="$PUERTO" BV_CONFIG="$CARPETA/config.json" BV_IMPRESORA_ARCHIVO="$TICKETS" \
  "$PROGRAMA" || true
