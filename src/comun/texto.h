// Ayudas de texto: recortes, líneas, citas %q, Base64 y codificación de formularios.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bv {

// Quita espacio en blanco (espacio, \t, \n, \r, \v, \f) por los dos extremos.
std::string_view recortar(std::string_view s);
// Borra los \r, recorta, parte en \n, deja las n últimas líneas y las une con " · ".
std::string ultimasLineas(std::string_view texto, std::size_t n);
// Recorta, corta en el primer \n y deja como mucho 200 bytes.
std::string primeraLinea(std::string_view texto);
// Texto entre comillas dobles con \" \\ y escapes \n \t \xNN para lo no imprimible (el %q).
std::string citar(std::string_view s);
// Minúsculas ASCII.
std::string minusculas(std::string_view s);
bool empiezaPor(std::string_view s, std::string_view prefijo);
bool terminaEn(std::string_view s, std::string_view sufijo);

// Base64 estándar con relleno "=" (RFC 4648 §4).
std::string base64(std::string_view datos);
// Estándar y estricta: exige relleno correcto y solo el alfabeto estándar.
std::optional<std::string> deBase64(std::string_view texto);
// Alfabeto URL seguro sin relleno (RFC 4648 §5).
std::string base64Url(std::string_view datos);
std::optional<std::string> deBase64Url(std::string_view texto);

// Codificación de formularios: escapes %XX, espacio como "+".
std::string escaparFormulario(std::string_view s);
std::optional<std::string> desescaparFormulario(std::string_view s);
// Pares clave=valor unidos por "&", en el orden dado.
std::string codificarFormulario(const std::vector<std::pair<std::string, std::string>>& pares);
// Primer valor de `clave` en un cuerpo o consulta codificado, o nullopt.
std::optional<std::string> campoFormulario(std::string_view codificado, std::string_view clave);

}  // namespace bv
