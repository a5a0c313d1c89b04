#include "escritorio/acceso_directo.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "comun/descriptor.h"
#include "comun/proceso.h"
#include "comun/sistema.h"
#include "comun/texto.h"

namespace bv {

namespace {

// Una herramienta de escritorio colgada (gio sin bus de sesión, por ejemplo) no debe dejar la
// instalación parada para siempre.
constexpr std::chrono::seconds limiteHerramienta{10};

}  // namespace

std::string carpetaEscritorio() {
  OpcionesProceso op;
  op.limite = limiteHerramienta;
  op.salida = OpcionesProceso::Salida::CapturarSoloSalida;  // un aviso en stderr no es la carpeta
  auto r = ejecutar({"xdg-user-dir", "DESKTOP"}, op);
  if (r && r->fin.ok()) {
    std::string_view respuesta = recortar(r->salida);
    // "/" a secas (o nada) es lo que responde sin escritorio configurado: no vale.
    if (respuesta.size() > 1) return std::string(respuesta);
  }
  const std::string home = entorno("HOME");
  return home.empty() ? "Desktop" : (std::filesystem::path(home) / "Desktop").lexically_normal().string();
}

Error CrearAccesoDirecto(const std::string& rutaInstalada) {
  const std::string carpeta = carpetaEscritorio();
  struct stat st;
  if (::stat(carpeta.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Error();

  const std::string ruta = carpeta + "/bolvarte-tpv.desktop";
  // Sin argumentos: un clic es un arranque del usuario, que abre la ventana de la instancia en marcha.
  const std::string contenido =
      "[Desktop Entry]\nType=Application\nName=Bolvarte TPV\nComment=Abrir el TPV\nExec=" + citar(rutaInstalada) +
      "\nIcon=applications-office\nTerminal=false\n";
  if (Error e = escribirArchivo(ruta, contenido, 0755)) return e;
  // Los escritorios GNOME no lanzan un .desktop que no esté marcado de confianza.
  OpcionesProceso op;
  op.salida = OpcionesProceso::Salida::Descartar;
  op.limite = limiteHerramienta;
  auto gio = ejecutar({"gio", "set", ruta, "metadata::trusted", "true"}, op);
  ignorar(gio ? Error() : gio.error(), "sin gio el lanzador queda tal cual");
  return Error();
}

}  // namespace bv
