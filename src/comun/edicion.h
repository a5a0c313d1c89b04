// Versión y edición fijadas al compilar, y la pregunta de qué edición corre.
#pragma once

#include <string>

namespace bv {

extern const char* const versionPrograma;  // "2026.09.29"
extern const char* const edicion;          // "local" o "impresion" según el ejecutable

// Local cuando la edición compilada es "local" o BV_MODO es exactamente "local".
// Se calcula una vez; la respuesta no cambia durante la ejecución.
bool esLocal();
// "Bolvarte Local" o "impresión".
std::string etiquetaEdicion();

}  // namespace bv
