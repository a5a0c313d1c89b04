// CUPS privado para pruebas y bancos: un cupsd propio en una carpeta temporal (preparada por
// scripts/cups-pruebas.sh), con colas que escriben cada trabajo en un archivo. El del sistema no se toca.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "comun/error.h"
#include "comun/proceso.h"

namespace bv::prueba {

class CupsPrueba {
 public:
  // Arranca cupsd y espera a que responda (bloquea unos segundos como mucho). Mientras vive,
  // CUPS_SERVER y CUPS_SERVERROOT de este proceso apuntan a él (lo heredan lpstat, lp...) y
  // LPDEST/PRINTER se quitan. Créese en el hilo principal: cupsd muere con el hilo que lo lanza.
  // Si no arranca, `error()` lo explica; nada lanza excepciones.
  CupsPrueba();
  // Para cupsd, deja el entorno como estaba y borra la carpeta.
  ~CupsPrueba();
  CupsPrueba(const CupsPrueba&) = delete;
  CupsPrueba& operator=(const CupsPrueba&) = delete;

  // Uno por ejecutable: se arranca la primera vez y se para al salir del programa.
  static CupsPrueba& compartido();

  bool listo() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& carpeta() const { return carpeta_; }
  // "CUPS_SERVER=…" y "CUPS_SERVERROOT=…", para pasarlos a otro proceso.
  std::vector<std::string> entorno() const;

  // Crea una cola `nombre` (vacía su archivo de salida). `medida` es el PageSize actual de su PPD
  // (X80MMY297MM, X58MMY210MM, A4, w164h3276 o cualquier otra); vacía, una cola sin PPD.
  Error crearCola(const std::string& nombre, const std::string& medida = "X80MMY297MM");
  Error quitarCola(const std::string& nombre);
  // Quita todas las colas (deja el servidor sin predeterminada).
  Error quitarColas();
  Error predeterminada(const std::string& nombre);

  // Archivo donde el backend añade los trabajos de la cola.
  std::string salida(const std::string& nombre) const;
  // Espera a que la salida de la cola tenga al menos `bytes` bytes y la devuelve entera; error
  // si vence el plazo. No bloquea más que `plazo`.
  Resultado<std::string> esperarBytes(const std::string& nombre, std::size_t bytes,
                                      std::chrono::milliseconds plazo = std::chrono::seconds(10)) const;

 private:
  Resultado<Salida> script(std::vector<std::string> args) const;
  std::string carpeta_, error_;
  Proceso cupsd_;
  std::vector<std::pair<std::string, std::optional<std::string>>> entornoPrevio_;
};

}  // namespace bv::prueba
