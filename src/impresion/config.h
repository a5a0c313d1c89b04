// Código de conexión "BV1:…" y archivo de ajustes de impresión (url y token).
#pragma once

#include <string>

#include "comun/error.h"

namespace bv {

struct Config {
  std::string URL;    // dirección base del TPV, con esquema
  std::string Token;  // token de impresión
  bool operator==(const Config&) const = default;
};

// Descifra y comprueba el código pegado. Errores: "el código debe empezar por BV1:" o
// "el código no es válido: cópialo entero", sin nada añadido.
Resultado<Config> LeerCodigo(const std::string& texto);

// Escribe el archivo (0600 si es nuevo; carpeta nueva 0700). Se escribe aparte y se renombra.
Error GuardarConfig(const std::string& ruta, const std::string& url, const std::string& token);

// Lee el archivo. Devuelve lo que se pudo leer y el error de lectura o de JSON, si lo hubo.
struct ConfigCargada {
  Config cfg;
  Error err;
};
ConfigCargada CargarConfig(const std::string& ruta);

}  // namespace bv
