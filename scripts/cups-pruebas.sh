#!/bin/sh
# CUPS privado para pruebas: un cupsd con su propia configuración, cola y registros en una carpeta
# temporal, que escucha solo en un socket Unix de esa carpeta. El CUPS del sistema no se toca.
#
#   cups-pruebas.sh start [CARPETA]        prepara y arranca; imprime las variables para los clientes
#   cups-pruebas.sh stop CARPETA           para el cupsd y borra la carpeta
#   cups-pruebas.sh preparar CARPETA       solo escribe la configuración (el cupsd lo arranca otro)
#   cups-pruebas.sh cola CARPETA NOMBRE [MEDIDA]
#                                          cola NOMBRE cuyo trabajo acaba en CARPETA/salida/NOMBRE;
#                                          MEDIDA es el PageSize actual del PPD (sin MEDIDA, sin PPD)
#   cups-pruebas.sh quitar CARPETA NOMBRE  borra la cola
#   cups-pruebas.sh predeterminada CARPETA NOMBRE
#   cups-pruebas.sh entorno CARPETA        imprime las variables CUPS_SERVER y CUPS_SERVERROOT
#
# Los trabajos los escribe el backend "bvarchivo" (el dispositivo file: de CUPS no escribe nada).
# Como root, el backend es de root con modo 0700 y CUPS lo ejecuta como root; sin root, cupsd corre
# con el usuario actual y ejecuta todo con él, así que también funciona.
set -eu

uso() {
  sed -n '5,13p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

entorno() {
  echo "CUPS_SERVER=$1/cups.sock"
  echo "CUPS_SERVERROOT=$1/conf"
}

# Los clientes leen el PPD de CUPS_SERVERROOT/ppd, como con el CUPS del sistema.
con_entorno() {
  dir=$1
  shift
  env -u LPDEST -u PRINTER CUPS_SERVER="$dir/cups.sock" CUPS_SERVERROOT="$dir/conf" "$@"
}

preparar() {
  dir=$1
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  # Los filtros corren como el usuario "lp": tienen que poder atravesar la carpeta.
  chmod 0711 "$dir"
  mkdir -p "$dir/conf/ppd" "$dir/spool/tmp" "$dir/cache" "$dir/state" "$dir/log" \
    "$dir/bin/backend" "$dir/salida" "$dir/ppd"
  for sub in cgi-bin daemon driver filter monitor notifier; do
    [ -e "$dir/bin/$sub" ] || ln -s "/usr/lib/cups/$sub" "$dir/bin/$sub"
  done
  cat >"$dir/bin/backend/bvarchivo" <<'FIN'
#!/bin/sh
# Añade cada trabajo, byte a byte, al archivo de DEVICE_URI (bvarchivo:/ruta).
if [ $# -eq 0 ]; then
  echo 'direct bvarchivo "Desconocida" "Archivo de pruebas"'
  exit 0
fi
ruta=${DEVICE_URI#bvarchivo:}
if [ $# -ge 6 ]; then cat "$6" >>"$ruta"; else cat >>"$ruta"; fi
FIN
  chmod 0700 "$dir/bin/backend/bvarchivo"
  cat >"$dir/cups-files.conf" <<FIN
ServerRoot $dir/conf
RequestRoot $dir/spool
TempDir $dir/spool/tmp
CacheDir $dir/cache
StateDir $dir/state
ServerBin $dir/bin
AccessLog $dir/log/access_log
ErrorLog $dir/log/error_log
PageLog $dir/log/page_log
FileDevice No
FIN
  cat >"$dir/conf/cupsd.conf" <<FIN
LogLevel warn
Listen $dir/cups.sock
Browsing No
DefaultAuthType None
WebInterface No
PreserveJobHistory No
PreserveJobFiles No
MaxJobs 0
ErrorPolicy abort-job
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  JobPrivateAccess default
  JobPrivateValues default
  SubscriptionPrivateAccess default
  SubscriptionPrivateValues default
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
FIN
}

# PPD mínimo de impresora de tickets con MEDIDA como PageSize actual.
ppd() {
  medida=$1
  cat <<FIN
*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "BVTICKET.PPD"
*Manufacturer: "Bolvarte"
*Product: "(Ticket)"
*ModelName: "Bolvarte Ticket"
*ShortNickName: "Bolvarte Ticket"
*NickName: "Bolvarte Ticket"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*OpenUI *PageSize/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: $medida
FIN
  for m in X80MMY297MM X58MMY210MM A4 w164h3276 "$medida"; do
    case " ${vistas:-} " in *" $m "*) continue ;; esac
    vistas="${vistas:-} $m"
    echo "*PageSize $m/$m: \"\""
  done
  vistas=
  echo '*CloseUI: *PageSize'
}

listo() {
  dir=$1
  i=0
  while [ $i -lt 200 ]; do
    if [ -S "$dir/cups.sock" ] && con_entorno "$dir" lpstat -r >/dev/null 2>&1; then return 0; fi
    sleep 0.05
    i=$((i + 1))
  done
  echo "cupsd no responde; registro:" >&2
  cat "$dir/log/error_log" "$dir/log/cupsd.out" >&2 2>/dev/null || true
  return 1
}

[ $# -ge 1 ] || uso
orden=$1
shift
case $orden in
  start)
    if [ $# -ge 1 ]; then dir=$1; else dir=$(mktemp -d "/tmp/bvcups-XXXXXX"); fi
    preparar "$dir"
    dir=$(cd "$dir" && pwd)
    cupsd -f -c "$dir/conf/cupsd.conf" -s "$dir/cups-files.conf" >"$dir/log/cupsd.out" 2>&1 &
    echo $! >"$dir/cupsd.pid"
    listo "$dir"
    echo "# CUPS privado en $dir; para pararlo: $0 stop $dir"
    entorno "$dir" | sed 's/^/export /'
    ;;
  stop)
    [ $# -eq 1 ] || uso
    dir=$1
    if [ -f "$dir/cupsd.pid" ]; then
      pid=$(cat "$dir/cupsd.pid")
      kill -TERM "$pid" 2>/dev/null || true
      i=0
      while kill -0 "$pid" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
    fi
    [ -f "$dir/cups-files.conf" ] && rm -rf "$dir"
    ;;
  preparar)
    [ $# -eq 1 ] || uso
    preparar "$1"
    ;;
  cola)
    [ $# -ge 2 ] || uso
    dir=$1
    nombre=$2
    medida=${3:-}
    : >"$dir/salida/$nombre"
    if [ -n "$medida" ]; then
      ppd "$medida" >"$dir/ppd/$nombre.ppd"
      con_entorno "$dir" lpadmin -p "$nombre" -E -v "bvarchivo:$dir/salida/$nombre" -P "$dir/ppd/$nombre.ppd" 2>&1 |
        grep -v 'deprecated' >&2 || true
    else
      con_entorno "$dir" lpadmin -p "$nombre" -E -v "bvarchivo:$dir/salida/$nombre" 2>&1 |
        grep -v 'deprecated' >&2 || true
    fi
    con_entorno "$dir" lpstat -e | grep -qxF "$nombre" || { echo "la cola $nombre no aparece" >&2; exit 1; }
    ;;
  quitar)
    [ $# -eq 2 ] || uso
    con_entorno "$1" lpadmin -x "$2"
    ;;
  predeterminada)
    [ $# -eq 2 ] || uso
    con_entorno "$1" lpadmin -d "$2"
    ;;
  entorno)
    [ $# -eq 1 ] || uso
    entorno "$1"
    ;;
  *) uso ;;
esac
