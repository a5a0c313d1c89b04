// Escritura completa en un descriptor, reintentando escrituras parciales e interrupciones.
#include "impresion/escritura.h"

#include <unistd.h>

#include <cerrno>

namespace bv {

Error escribirYCerrar(int fd, const std::string& ruta, std::string_view datos) {
  while (!datos.empty()) {
    ssize_t n = ::write(fd, datos.data(), datos.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int e = n < 0 ? errno : EIO;
      ::close(fd);
      return Error::delSistema("escribir " + ruta, e);
    }
    datos.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0 && errno != EINTR) return Error::delSistema("cerrar " + ruta, errno);
  return {};
}

}  // namespace bv
