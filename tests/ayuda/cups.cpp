// CUPS privado para pruebas: prepara la carpeta con el script, lanza cupsd como hijo y lo espera.
#include "ayuda/cups.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "ayuda/temporal.h"
#include "impresion/impresoras.h"

namespace bv::prueba {

namespace {

// Upper bound for cupsd to answer lpstat -r after launch. The constructor blocks at most this
// long.
constexpr std::chrono::seconds plazoArranque{20};
constexpr std::chrono::milliseconds pausaSondeo{10};

// A non-empty BV_RAIZ names the project root. Otherwise the three parent_path calls climb from
// this file's compiled-in path (tests/ayuda/cups.cpp) to the root.
std::string rutaScript() {
  if (const char* raiz = std::getenv("BV_RAIZ"); raiz && *raiz)
    return std::string(raiz) + "/scripts/cups-pruebas.sh";
  // Sin CTest: la raíz del proyecto está dos carpetas por encima de este archivo.
  return (std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "scripts" /
          "cups-pruebas.sh")
      .string();
}

// Carpeta corta: el socket Unix no admite rutas de más de 107 bytes.
std::string carpetaNueva() {
  std::string base = std::filesystem::temp_directory_path().string();
  // A temp path longer than 60 bytes is replaced by /tmp. This keeps carpeta + "/cups.sock" well
  // under the socket path limit.
  if (base.size() > 60) base = "/tmp";
  std::string plantilla = base + "/bvcups-XXXXXX";
  // mkdtemp replaces XXXXXX in place and creates the folder with mode 0700. On failure the empty
  // string tells the constructor to stop.
  if (!::mkdtemp(plantilla.data())) return {};
  return plantilla;
}

}  // namespace

// Each failing step stores its message in error_ and returns early, so later steps never run. The
// destructor still cleans up whatever was created.
CupsPrueba::CupsPrueba() {
  carpeta_ = carpetaNueva();
  if (carpeta_.empty()) {
    error_ = "no se pudo crear la carpeta de CUPS";
    return;
  }
  // preparar must run before cupsd starts, because cupsd reads the configuration files it writes
  // into the folder.
  if (auto r = script({"preparar", carpeta_}); !r) {
    error_ = r.error().mensaje();
    return;
  }
  // -f keeps cupsd in the foreground, so it stays the child that cupsd_ can signal and reap.
  std::vector<std::string> argv = {"cupsd", "-f", "-c", carpeta_ + "/conf/cupsd.conf", "-s",
                                    carpeta_ + "/cups-files.conf"};
  // Que cupsd no sobreviva a una prueba que se cae.
  if (!buscarEnPath("setpriv").empty()) argv.insert(argv.begin(), {"setpriv", "--pdeathsig", "TERM"});
  OpcionesProceso op;
  op.salida = OpcionesProceso::Salida::Descartar;
  auto p = lanzarProceso(argv, op);
  if (!p) {
    error_ = "cupsd: " + p.error().mensaje();
    return;
  }
  cupsd_ = std::move(*p);

  // Each old value is saved before it changes, so the destructor can restore it. An empty value
  // means unset, so LPDEST and PRINTER can't point tools at another default.
  for (auto& [nombre, valor] : std::vector<std::pair<const char*, std::string>>{
           {"CUPS_SERVER", carpeta_ + "/cups.sock"}, {"CUPS_SERVERROOT", carpeta_ + "/conf"},
           {"LPDEST", ""}, {"PRINTER", ""}}) {
    const char* antes = std::getenv(nombre);
    entornoPrevio_.emplace_back(nombre, antes ? std::optional<std::string>(antes) : std::nullopt);
    if (valor.empty()) ::unsetenv(nombre);
    else ::setenv(nombre, valor.c_str(), 1);
  }

  // Polls lpstat -r every 10 ms. A successful exit means the scheduler answers on the private
  // socket, and the constructor returns with error_ empty.
  auto fin = std::chrono::steady_clock::now() + plazoArranque;
  while (std::chrono::steady_clock::now() < fin) {
    auto r = ejecutar({"lpstat", "-r"});
    if (r && r->fin.ok()) return;
    std::this_thread::sleep_for(pausaSondeo);
  }
  // On timeout, the server's error log goes into the message to show why it didn't answer.
  error_ = "cupsd no responde: " + leer(carpeta_ + "/log/error_log");
}

CupsPrueba::~CupsPrueba() {
  // SIGTERM lets cupsd stop by itself before it is reaped.
  if (cupsd_.pid() > 0) {
    ignorar(cupsd_.matar(SIGTERM), "puede haber terminado ya");
    (void)cupsd_.esperar();
  }
  // Restoring in reverse order puts back the original value, even if a name had been saved twice.
  for (auto it = entornoPrevio_.rbegin(); it != entornoPrevio_.rend(); ++it) {
    if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
    else ::unsetenv(it->first.c_str());
  }
  if (!carpeta_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(carpeta_, ec);
  }
}

// A function-local static: it is built once on the first call, even with concurrent first calls,
// and destroyed at normal program exit.
CupsPrueba& CupsPrueba::compartido() {
  static CupsPrueba cups;
  return cups;
}

std::vector<std::string> CupsPrueba::entorno() const {
  return {"CUPS_SERVER=" + carpeta_ + "/cups.sock", "CUPS_SERVERROOT=" + carpeta_ + "/conf"};
}

// Runs the script as "sh script args". After the insertion, the subcommand sits at args[2], and a
// non-zero exit becomes an error labelled with it.
Resultado<Salida> CupsPrueba::script(std::vector<std::string> args) const {
  args.insert(args.begin(), {"sh", rutaScript()});
  auto r = ejecutar(args);
  if (!r) return r.error();
  if (!r->fin.ok()) return envolver(errorDeHerramienta(*r), "cups-pruebas.sh " + args[2]);
  return r;
}

Error CupsPrueba::crearCola(const std::string& nombre, const std::string& medida) {
  auto r = script({"cola", carpeta_, nombre, medida});
  return r ? Error() : r.error();
}

Error CupsPrueba::quitarCola(const std::string& nombre) {
  auto r = script({"quitar", carpeta_, nombre});
  return r ? Error() : r.error();
}

// Lists queues with lpstat -e from standard output only, then removes them one by one. It stops at
// the first failure and leaves the remaining queues in place.
Error CupsPrueba::quitarColas() {
  OpcionesProceso op;
  op.salida = OpcionesProceso::Salida::CapturarSoloSalida;
  auto r = ejecutar({"lpstat", "-e"}, op);
  if (!r) return r.error();
  for (auto& cola : leerColasCups(r->salida))
    if (auto e = quitarCola(cola)) return e;
  return {};
}

Error CupsPrueba::predeterminada(const std::string& nombre) {
  auto r = script({"predeterminada", carpeta_, nombre});
  return r ? Error() : r.error();
}

std::string CupsPrueba::salida(const std::string& nombre) const {
  return carpeta_ + "/salida/" + nombre;
}

// Polls the job file with stat every 10 ms until it holds at least `bytes`. It then returns the
// whole file, which may be longer than asked.
Resultado<std::string> CupsPrueba::esperarBytes(const std::string& nombre, std::size_t bytes,
                                                std::chrono::milliseconds plazo) const {
  auto fin = std::chrono::steady_clock::now() + plazo;
  std::string ruta = salida(nombre);
  struct stat st {};
  for (;;) {
    if (::stat(ruta.c_str(), &st) == 0 && static_cast<std::size_t>(st.st_size) >= bytes) return leer(ruta);
    if (std::chrono::steady_clock::now() >= fin) break;
    std::this_thread::sleep_for(pausaSondeo);
  }
  // The message names the queue, the size found and the size expected.
  return Error::nuevo("la cola " + nombre + " tiene " + std::to_string(st.st_size) + " bytes de " +
                      std::to_string(bytes));
}

}  // namespace bv::prueba
