#include "escritorio/ventana.h"

#include <sys/stat.h>

#include "comun/proceso.h"
#include "escritorio/instalacion.h"

namespace bv {

namespace {

// Navegadores de la familia Chromium que saben abrir una ventana de aplicación, por preferencia.
constexpr const char* navegadores[] = {"google-chrome", "google-chrome-stable", "chromium", "chromium-browser",
                                       "microsoft-edge"};

bool esArchivoNoCarpeta(const std::string& ruta) {
  struct stat st {};
  return ::stat(ruta.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

std::string navegadorApp() {
  for (const char* nombre : navegadores) {
    std::string ruta = buscarEnPath(nombre);
    if (!ruta.empty() && esArchivoNoCarpeta(ruta)) return ruta;
  }
  return "";
}

void abrirVentana(const std::string& url) {
  const std::string navegador = navegadorApp();
  if (!navegador.empty()) {
    // El perfil "ventana" lo crea el propio navegador la primera vez.
    Error e = lanzarSuelto({navegador, "--app=" + url, "--start-fullscreen",
                            "--user-data-dir=" + carpetaDatos() + "/ventana", "--no-first-run",
                            "--no-default-browser-check", "--disable-features=Translate"});
    if (!e) return;
  }
  abrirNavegador(url);
}

void abrirNavegador(const std::string& url) {
  ignorar(lanzarSuelto({"xdg-open", url}), "sin xdg-open el usuario se queda sin página, sin más");
}

}  // namespace bv
