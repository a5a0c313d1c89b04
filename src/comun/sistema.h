// Pequeñas ayudas del sistema: aleatorio, puertos libres, comparación de rutas, archivos.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "comun/error.h"

namespace bv {

// n bytes del generador criptográfico del sistema en 2n hexadecimales en minúscula.
std::string aleatorio(std::size_t n);
// Primer puerto desde `desde` (por debajo de 65000) que se puede escuchar en todas las
// interfaces; 0 si ninguno. El puerto no queda reservado.
int puertoLibre(int desde);
// Misma ruta absoluta sin distinguir mayúsculas (plegado simple de Unicode).
bool mismaRuta(std::string_view a, std::string_view b);
// Ruta absoluta (sin resolver enlaces), limpia de "." y "..".
std::string rutaAbsoluta(std::string_view p);
// Ruta del ejecutable propio (/proc/self/exe), o vacía.
std::string rutaPropia();
// Variable de entorno o vacía.
std::string entorno(const char* nombre);

// Copia un archivo: crea `destino` con (modo & 0777) | 0200 o lo trunca conservando sus permisos.
// Si la copia falla a medias, `destino` se borra: nunca queda un archivo cortado.
Error copiarArchivo(const std::string& origen, const std::string& destino, mode_t modo);
// Lee un archivo entero.
Resultado<std::string> leerArchivo(const std::string& ruta);
// Crea carpetas con sus padres (las nuevas con `modo`).
Error crearCarpetas(const std::string& ruta, mode_t modo);

}  // namespace bv
