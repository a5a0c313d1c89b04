// Registro único del proceso: "aaaa/mm/dd hh:mm:ss texto". A la salida de error hasta que se
// prepara el archivo; después, solo al archivo. Seguro entre hilos.
#pragma once

#include <string_view>

namespace bv {

// Escribe una línea (se le añade el salto).
void anotarLog(std::string_view texto);
// Manda las líneas siguientes al descriptor dado (se queda con él). -1 vuelve a la salida de error.
void salidaLog(int fd);

}  // namespace bv
