// Descriptores de archivo con dueño y E/S completa sobre ellos: abrir con O_CLOEXEC, escribir y
// copiar hasta el final (reintentando EINTR y escrituras parciales), escribir un archivo entero.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "comun/error.h"

namespace bv {

// Dueño de un descriptor: lo cierra al destruirse. Solo se mueve; no es seguro entre hilos.
class DescriptorUnico {
 public:
  DescriptorUnico() = default;
  explicit DescriptorUnico(int fd) : fd_(fd) {}
  ~DescriptorUnico();
  DescriptorUnico(DescriptorUnico&& o) noexcept : fd_(o.soltar()) {}
  DescriptorUnico& operator=(DescriptorUnico&& o) noexcept;
  DescriptorUnico(const DescriptorUnico&) = delete;
  DescriptorUnico& operator=(const DescriptorUnico&) = delete;

  int get() const { return fd_; }
  // Entrega el descriptor a quien llama, que pasa a ser su dueño.
  int soltar();
  // Cierra ya y devuelve el error de close (una escritura retrasada puede fallar aquí).
  Error cerrar(std::string_view contexto);

 private:
  int fd_ = -1;
};

// open(2) con O_CLOEXEC añadido; el error lleva "open <ruta>".
Resultado<DescriptorUnico> abrirArchivo(const std::string& ruta, int banderas, mode_t modo = 0);
// Escribe `datos` entero en `fd`.
Error escribirEntero(int fd, std::string_view datos);
// Copia desde la posición actual de `origen` hasta su final en `destino`. Bloquea.
Error copiarContenido(int origen, int destino);
// Crea o trunca `ruta` (con `modo` si es nueva; una existente conserva sus permisos), escribe
// `datos` y cierra.
Error escribirArchivo(const std::string& ruta, std::string_view datos, mode_t modo);

}  // namespace bv
