#!/usr/bin/env bash
# Instala (idempotente) los paquetes de Debian 12 que necesitan la compilación, las pruebas y `make run`.
set -euo pipefail

paquetes=(
  build-essential g++ cmake ninja-build pkg-config make git
  libboost1.81-dev libboost-url1.81-dev
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libarchive-dev
  libgtest-dev libgmock-dev libbenchmark-dev libicu-dev
  cups cups-client cups-bsd
  python3 chromium
  xdg-utils procps curl
)

faltan=()
# node y npm: se usan los de la máquina si ya están; si no, los de Debian
command -v npm >/dev/null 2>&1 || paquetes+=(nodejs npm)
for p in "${paquetes[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || faltan+=("$p")
done

if [ ${#faltan[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Faltan paquetes (${faltan[*]}): ejecuta este script como root." >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${faltan[@]}"
fi

# playwright-core para las pruebas de navegador (sin descargar navegadores: se usa /usr/bin/chromium)
raiz="$(cd "$(dirname "$0")/.." && pwd)"
if [ ! -d "$raiz/tests/navegador/node_modules/playwright-core" ] && [ -f "$raiz/tests/navegador/package.json" ]; then
  (cd "$raiz/tests/navegador" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm install --no-audit --no-fund --silent)
fi
