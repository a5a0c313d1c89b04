// Punto de entrada: edición y puerto, instancia única por el puerto de estado, traspaso a la
// instancia que ya corre, autoinstalación, arranque del enlace de impresión y bucle principal.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "comun/edicion.h"
#include "comun/http_cliente.h"
#include "comun/http_servidor.h"
#include "comun/log.h"
#include "comun/sistema.h"
#include "escritorio/instalacion.h"
#include "escritorio/ventana.h"
#include "estado/web.h"
#include "impresion/bucle.h"
#include "impresion/cliente.h"
#include "impresion/config.h"
#include "impresion/impresoras.h"

namespace {

using namespace bv;

constexpr auto pausaSinToken = std::chrono::seconds(2);

// Abre la página de la instancia que ya corre (o nada en segundo plano) y termina con 0.
[[noreturn]] void traspasar(bool segundoPlano, const std::string& base) {
  if (!segundoPlano) {
    if (esLocal())
      abrirVentana(base + "abrir");
    else
      abrirNavegador(base);
  }
  std::exit(0);
}

// Bloquea SIGINT y SIGTERM en todos los hilos y deja uno esperándolas: la primera para el
// servidor local y termina con 0. Las que lleguen después no cambian nada.
void esperarSenales() {
  sigset_t senales;
  sigemptyset(&senales);
  sigaddset(&senales, SIGINT);
  sigaddset(&senales, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &senales, nullptr);
  std::thread([senales] {
    int s = 0;
    while (sigwait(&senales, &s) != 0) {
    }
    anotarLog(std::string("parando por la señal ") + (s == SIGINT ? "SIGINT" : "SIGTERM"));
    // El servidor local (base de datos y PHP) se parará aquí cuando exista.
    std::_Exit(0);
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  // libcurl para todo el proceso, antes de cualquier hilo; también deja SIGPIPE ignorada
  // (los hijos la reciben por defecto).
  ignorar(iniciarHttp(), "sin libcurl el enlace mostrará su error en la página");

  // 1. Segundo plano, edición y puerto.
  const bool segundoPlano = argc > 1 && std::strcmp(argv[1], "--segundo-plano") == 0;
  const bool local = esLocal();
  std::string puerto = entorno("BV_PUERTO");
  if (puerto.empty()) puerto = local ? "9181" : "9180";
  const std::string base = "http://127.0.0.1:" + puerto + "/";

  // 2. El puerto de estado es a la vez el cerrojo de instancia única.
  boost::asio::io_context io;
  auto escucha = http::escuchar(io, "127.0.0.1", puerto);
  if (!escucha) traspasar(segundoPlano, base);
  std::unique_ptr<http::tcp::acceptor> listener = std::move(escucha).valor();

  // 3. Autoinstalación cuando no corremos desde la ruta instalada.
  const std::string propia = rutaPropia();
  if (!propia.empty() && entorno("BV_NO_INSTALAR").empty() && !mismaRuta(propia, rutaInstalada())) {
    if (!instalar(propia)) {
      listener.reset();
      if (!lanzar(rutaInstalada())) return 0;
      auto otra = http::escuchar(io, "127.0.0.1", puerto);
      // Sin el puerto no se sirve nada: otra instancia (seguramente la instalada) ya lo tiene.
      if (!otra) traspasar(segundoPlano, base);
      listener = std::move(otra).valor();
    }
  }

  // 4. Archivo de registro.
  registro();

  // 5. Impresoras: la de archivo si se pide, si no las del sistema.
  std::shared_ptr<const Impresoras> impresoras = impresoraDePrueba();
  if (!impresoras) impresoras = nuevaImpresoraLinux();

  // 6. Ajustes de impresión; sin ellos el agente arranca sin conectar.
  std::string rutaCfg = entorno("BV_CONFIG");
  if (rutaCfg.empty()) rutaCfg = carpetaDatos() + "/config.json";
  ConfigCargada cargada = CargarConfig(rutaCfg);
  if (cargada.err && cargada.err.numeroSistema() != ENOENT)
    anotarLog("no se han podido leer los ajustes de impresión: " + cargada.err.mensaje());

  // 7. Cliente, bucle y página de estado.
  Cliente cliente(cargada.cfg, versionPrograma);
  Bucle bucle(cliente, impresoras);
  std::unique_ptr<Web> web = NuevaWeb(bucle, impresoras, rutaCfg);

  // 8. Edición local: señales para una parada ordenada.
  if (local) esperarSenales();

  // 9. Servidor de estado en su propio hilo; si deja de servir, el programa sigue.
  http::Servidor servidor([&web](http::Intercambio& x) { web->Atender(x); });
  std::thread([&servidor, &listener] { ignorar(servidor.Servir(*listener), "el programa sigue sin página"); })
      .detach();

  // 11. Línea de arranque.
  anotarLog(std::string("programa de ") + etiquetaEdicion() + " " + versionPrograma + " en marcha");

  // 12. Página o ventana.
  if (!segundoPlano) {
    if (local)
      abrirVentana(base);
    else
      abrirNavegador(base);
  }

  // 13. Bucle principal: sin token ni pasos previos solo se duerme; después, paso tras paso.
  for (;;) {
    if (!bucle.DebePasar()) {
      std::this_thread::sleep_for(pausaSinToken);
      continue;
    }
    Duracion espera = bucle.Paso();
    if (espera.count() > 0) std::this_thread::sleep_for(espera);
  }
}
