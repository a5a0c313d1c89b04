/*
 * Handles the pasted "BV1:" connection code and the settings file that stores url and token.
 * `LeerCodigo` decodes and validates the code strictly and returns normalised values.
 * `GuardarConfig` writes the file to a side file first and then renames it into place.
 * `CargarConfig` is lenient: it returns whatever strings it could read together with any error.
 */
#include "impresion/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "comun/descriptor.h"
#include "comun/sistema.h"
#include "comun/texto.h"

namespace bv {

namespace {

const char* const msgPrefijo = "el código debe empezar por BV1:";
const char* const msgNoValido = "el código no es válido: cópialo entero";

// Un miembro de texto, o vacío si falta o es de otro tipo.
std::string textoDe(const nlohmann::json& j, const char* clave) {
  auto it = j.find(clave);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Resultado<Config> LeerCodigo(const std::string& texto) {
  std::string_view t = recortar(texto);
  // The prefix check is case-sensitive, and surrounding whitespace has already been trimmed.
  if (t.size() < 4 || !empiezaPor(t, "BV1:")) return Error::nuevo(msgPrefijo);
  std::string_view resto = t.substr(4);
  while (!resto.empty() && resto.back() == '=') resto.remove_suffix(1);
  // The '=' padding is removed first, so the code decodes with or without padding.
  auto bytes = deBase64Url(resto);
  if (!bytes) return Error::nuevo(msgNoValido);
  // The non-throwing parse marks bad JSON as discarded instead of raising an exception.
  nlohmann::json j = nlohmann::json::parse(*bytes, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Error::nuevo(msgNoValido);
  // Un miembro presente con otro tipo hace fallar la lectura, como un descodificador estricto.
  for (const char* clave : {"url", "token"})
    if (j.contains(clave) && !j[clave].is_string() && !j[clave].is_null()) return Error::nuevo(msgNoValido);
  // A null member reads as empty. An empty token is rejected next; an empty URL fails the scheme
  // check.
  Config c{textoDe(j, "url"), textoDe(j, "token")};
  if (c.Token.empty()) return Error::nuevo(msgNoValido);
  if (!empiezaPor(c.URL, "https://") && !empiezaPor(c.URL, "http://")) return Error::nuevo(msgNoValido);
  while (!c.URL.empty() && c.URL.back() == '/') c.URL.pop_back();
  return c;
}

Error GuardarConfig(const std::string& ruta, const std::string& url, const std::string& token) {
  // `dump` escapes quotes and control characters inside the values.
  nlohmann::json u = url, t = token;
  std::string contenido = "{\n  \"url\": " + u.dump() + ",\n  \"token\": " + t.dump() + "\n}";

  std::filesystem::path p(ruta);
  std::string carpeta = p.parent_path().string();
  // Folders are created with mode 0700 only when the path has a parent.
  if (!carpeta.empty())
    if (Error e = crearCarpetas(carpeta, 0700)) return e;

  // Se escribe aparte y se renombra: un corte a medias no deja un archivo roto.
  // Un archivo ya existente conserva sus permisos.
  mode_t modo = 0600;
  struct stat st {};
  // An existing file's permission bits, special bits included, are copied onto the new file.
  if (::stat(ruta.c_str(), &st) == 0) modo = st.st_mode & 07777;
  std::string nuevo = ruta + ".nuevo";
  // The file is opened with 0600, and then `fchmod` sets `modo` exactly, unaffected by umask.
  int fd = ::open(nuevo.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Error::delSistema("open " + nuevo, errno);
  Error e = escribirEntero(fd, contenido);
  if (e) e = envolver(e, nuevo);
  if (!e && ::fchmod(fd, modo) != 0) e = Error::delSistema("chmod " + nuevo, errno);
  if (!e && ::fsync(fd) != 0) e = Error::delSistema("fsync " + nuevo, errno);
  // `close` always runs, but its error is reported only if no earlier step failed.
  if (::close(fd) != 0 && !e) e = Error::delSistema("close " + nuevo, errno);
  if (!e && ::rename(nuevo.c_str(), ruta.c_str()) != 0) e = Error::delSistema("rename " + ruta, errno);
  // On any failure the side file is removed and the target file stays untouched.
  if (e) ::unlink(nuevo.c_str());
  return e;
}

ConfigCargada CargarConfig(const std::string& ruta) {
  auto datos = leerArchivo(ruta);
  // A read failure returns an empty Config.
  if (!datos) return {Config{}, datos.error()};
  nlohmann::json j = nlohmann::json::parse(*datos, nullptr, false);
  if (j.is_discarded()) return {Config{}, Error::nuevo("config.json: no es JSON válido")};
  if (!j.is_object()) return {Config{}, Error::nuevo("config.json: no es un objeto JSON")};
  // Values are read before the type check, so a wrong-typed member becomes empty while the other
  // member is still returned. If both are wrong, only the error for "token" remains.
  Config c{textoDe(j, "url"), textoDe(j, "token")};
  Error e;
  for (const char* clave : {"url", "token"})
    if (j.contains(clave) && !j[clave].is_string() && !j[clave].is_null())
      e = Error::nuevo(std::string("config.json: \"") + clave + "\" no es un texto");
  return {c, e};
}

}  // namespace bv
