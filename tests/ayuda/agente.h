// Ayudas de prueba para arrancar el agente de verdad como proceso: entorno propio, espera a que
// escuche, herramientas de escritorio de mentira que apuntan sus argumentos, y limpieza segura.
#pragma once

#include <chrono>
#include <thread>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "comun/proceso.h"
#include "ayuda/temporal.h"

namespace bv::prueba {

// Entorno mínimo de una prueba de proceso: HOME temporal, carpeta bin con herramientas de mentira
// (xdg-open, xdg-user-dir, gio y los navegadores que se pidan) que apuntan "nombre args" en
// `registroHerramientas()`, PATH = bin + /usr/bin:/bin, impresora de archivo y puerto libre.
class Escenario {
 public:
  Escenario();
  CarpetaTemporal tmp;
  std::string home, bin, puerto;
  std::map<std::string, std::string> variables;  // se pasan al agente

  // Herramienta de mentira en bin que apunta su nombre y argumentos (una línea por llamada)
  // y luego ejecuta `cuerpo` (sh) si se da.
  void herramienta(const std::string& nombre, const std::string& cuerpo = "");
  std::string registroHerramientas() const { return tmp / "llamadas.txt"; }
  // Espera hasta que el registro de herramientas contenga `texto` (o vence el plazo).
  bool esperarLlamada(const std::string& texto, std::chrono::milliseconds plazo = std::chrono::seconds(10)) const;
  std::string carpetaDatos() const { return home + "/.local/share/bolvarte"; }
  std::vector<std::string> entorno() const;
};

// Un agente en marcha. El destructor lo mata (SIGKILL) y lo espera.
class Agente {
 public:
  Agente(const std::string& binario, const Escenario& e, std::vector<std::string> args = {});
  ~Agente();
  Agente(Agente&&) = default;
  // Espera a que termine (o vence el plazo y devuelve nullopt).
  std::optional<Salida> esperarFin(std::chrono::milliseconds plazo = std::chrono::seconds(10));
  pid_t pid() const { return p_.pid(); }

 private:
  Proceso p_;
  bool terminado_ = false;
};

// Verdadero cuando 127.0.0.1:puerto acepta conexiones antes del plazo.
bool esperarPuerto(const std::string& puerto, std::chrono::milliseconds plazo = std::chrono::seconds(10));
// Pid del proceso que escucha en 127.0.0.1:puerto (por /proc/net/tcp y /proc/*/fd), o -1.
pid_t quienEscucha(const std::string& puerto);
// GET sencillo a 127.0.0.1:puerto; devuelve la respuesta entera (cabeceras y cuerpo) o vacío.
std::string pedir(const std::string& puerto, const std::string& ruta, const std::string& host = "");
// Espera hasta que `pred` sea cierto o venza el plazo.
template <class F>
bool esperarQue(F pred, std::chrono::milliseconds plazo = std::chrono::seconds(10)) {
  auto fin = std::chrono::steady_clock::now() + plazo;
  while (std::chrono::steady_clock::now() < fin) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

}  // namespace bv::prueba
