// Escritura completa de unos bytes en un descriptor ya abierto (archivo o dispositivo de impresora).
#pragma once

#include <string>
#include <string_view>

#include "comun/error.h"

namespace bv {

// Escribe todos los `datos` en `fd` y lo cierra siempre (se queda con él). Los errores del sistema
// llevan delante "escribir <ruta>" o "cerrar <ruta>". Bloquea hasta terminar.
Error escribirYCerrar(int fd, const std::string& ruta, std::string_view datos);

}  // namespace bv
