// Impresoras de este ordenador: la interfaz común y los dos backends (`linux` con CUPS o USB,
// `archivo` para pruebas). Los bytes ESC/POS pasan intactos; nada se guarda entre llamadas.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "comun/error.h"

namespace bv {

struct Impresora {
  std::string Nombre;  // cola de CUPS, ruta /dev/usb/lpN o "Archivo"
  int Ancho = 0;       // 58, 80 o 0 (sin detectar)
  bool operator==(const Impresora&) const = default;
};

// {"nombre":…} y "ancho" solo si no es 0.
void to_json(nlohmann::json& j, const Impresora& i);

// Interfaz de backend. Sin estado: se puede llamar desde varios hilos a la vez.
class Impresoras {
 public:
  virtual ~Impresoras() = default;
  // Envía los bytes tal cual a la impresora `nombre`.
  virtual Error Imprimir(const std::string& nombre, std::string_view datos) const = 0;
  // Impresoras en orden estable; se consultan de nuevo en cada llamada.
  virtual Resultado<std::vector<Impresora>> Lista() const = 0;
  // Nombre de la predeterminada, o vacío.
  virtual std::string Predeterminada() const = 0;
};

// Impresora de archivo cuando BV_IMPRESORA_ARCHIVO no está vacía (ancho de BV_ANCHO); si no, nullptr.
std::shared_ptr<const Impresoras> impresoraDePrueba();

// Backend del sistema: lpstat, lpoptions, lp y /dev/usb/lp*.
std::shared_ptr<const Impresoras> nuevaImpresoraLinux();

// Backend de archivo: cada ticket se añade a `ruta`; una sola impresora "Archivo".
std::shared_ptr<const Impresoras> nuevaImpresoraArchivo(std::string ruta, int ancho);

// Error de `lp`: su mensaje es la salida recortada, sin prefijo (puede ser vacío).
Error errImpresion(std::string msg);

// Intérpretes puros de la salida de las herramientas de CUPS.
std::vector<std::string> leerColasCups(std::string_view salidaLpstatE);
std::string leerPredeterminadaCups(std::string_view salidaLpstatD);
int anchoCups(std::string_view salidaLpoptions);
// Ancho por el nombre de la cola cuando las opciones no lo dan.
int anchoPorNombre(std::string_view cola);

}  // namespace bv
