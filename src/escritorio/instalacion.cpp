#include "escritorio/instalacion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "comun/descriptor.h"
#include "comun/edicion.h"
#include "comun/log.h"
#include "comun/proceso.h"
#include "comun/sistema.h"
#include "comun/texto.h"
#include "escritorio/acceso_directo.h"

namespace bv {

namespace {

// Pasado este tamaño, "agente.log" pasa a ".1" al arrancar (uno de exactamente 1 MiB se queda).
constexpr off_t tamanoMaximoLog = 1024 * 1024;
constexpr const char* nombrePaquete = "bolvarte-local-linux.zip";

// `resto` dentro de la carpeta personal, o relativa a la de trabajo cuando no hay HOME.
std::string enCarpetaPersonal(const std::string& resto) {
  const std::string home = entorno("HOME");
  if (home.empty()) return resto;
  return (std::filesystem::path(home) / resto).lexically_normal().string();
}

std::string carpetaDe(const std::string& ruta) {
  std::string c = std::filesystem::path(ruta).parent_path().string();
  return c.empty() ? "." : c;
}

bool existe(const std::string& ruta) {
  struct stat st {};
  return ::stat(ruta.c_str(), &st) == 0;
}

// Copia el paquete que viajó como archivo aparte junto al programa descargado a la raíz local,
// donde también lo busca la copia instalada. A mejor esfuerzo.
void copiarPaqueteDeAlLado(const std::string& rutaPropia) {
  const std::string paquete = carpetaDe(rutaPropia) + "/" + nombrePaquete;
  if (!existe(paquete)) return;
  const std::string local = carpetaDatos() + "/local";
  Error e = crearCarpetas(local, 0700);
  if (!e) e = copiarArchivo(paquete, local + "/" + nombrePaquete, 0644);
  if (e) anotarLog("no se ha podido copiar el paquete: " + e.mensaje());
}

}  // namespace

std::string carpetaDatos() { return enCarpetaPersonal(".local/share/bolvarte"); }

std::string rutaInstalada() { return carpetaDatos() + (esLocal() ? "/bolvarte-tpv" : "/bolvarte-impresion"); }

std::string carpetaArranque() { return enCarpetaPersonal(".config/autostart"); }

Error instalar(const std::string& rutaPropia) {
  const std::string destino = rutaInstalada();
  if (Error e = crearCarpetas(carpetaDe(destino), 0755)) return e;

  auto origen = abrirArchivo(rutaPropia, O_RDONLY);
  if (!origen) return origen.error();
  // Se escribe aparte y se cambia de nombre: una copia instalada en marcha no ve nunca un
  // ejecutable a medias, y el rename sustituye la entrada aunque esté ejecutándose.
  const std::string nuevo = destino + ".nuevo";
  auto copia = abrirArchivo(nuevo, O_WRONLY | O_CREAT | O_TRUNC, 0755);
  if (!copia) return copia.error();
  // Hasta el último byte: el paquete puede ir pegado al final del ejecutable.
  if (Error e = copiarContenido(origen->get(), copia->get())) return envolver(e, "copiar " + rutaPropia);
  if (::fsync(copia->get()) != 0) return Error::delSistema("fsync " + nuevo, errno);
  if (Error e = copia->cerrar("close " + nuevo)) return e;
  if (::rename(nuevo.c_str(), destino.c_str()) != 0) return Error::delSistema("rename " + nuevo, errno);

  if (esLocal()) {
    copiarPaqueteDeAlLado(rutaPropia);
    if (Error e = CrearAccesoDirecto(destino)) anotarLog("no se ha podido crear el icono del escritorio: " + e.mensaje());
  }
  return registrarArranque(destino);
}

Error registrarArranque(const std::string& rutaInstalada) {
  const std::string carpeta = carpetaArranque();
  if (Error e = crearCarpetas(carpeta, 0755)) return e;
  const bool local = esLocal();
  std::string contenido = "[Desktop Entry]\nType=Application\nName=";
  contenido += local ? "Bolvarte TPV" : "Bolvarte impresión";
  contenido += "\nExec=" + citar(rutaInstalada) + " --segundo-plano\n";
  contenido += "X-GNOME-Autostart-enabled=true\nNoDisplay=true\n";
  return escribirArchivo(carpeta + (local ? "/bolvarte-tpv.desktop" : "/bolvarte-impresion.desktop"), contenido,
                         0644);
}

Error lanzar(const std::string& ruta) { return lanzarSuelto({ruta}); }

void registro() {
  const std::string carpeta = carpetaDatos();
  const std::string log = carpeta + "/agente.log";
  struct stat st {};
  if (::stat(log.c_str(), &st) == 0 && st.st_size > tamanoMaximoLog) ::rename(log.c_str(), (log + ".1").c_str());
  ignorar(crearCarpetas(carpeta, 0755), "sin carpeta, el open siguiente falla y se sigue en stderr");
  auto fd = abrirArchivo(log, O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (fd) salidaLog(fd->soltar());
}

}  // namespace bv
