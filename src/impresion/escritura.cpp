// Escritura completa en un descriptor y cierre, con el texto de error de la impresora.
#include "impresion/escritura.h"

#include <cerrno>

#include "comun/descriptor.h"

namespace bv {

Error escribirYCerrar(int fd, const std::string& ruta, std::string_view datos) {
  DescriptorUnico d(fd);
  if (Error e = escribirEntero(d.get(), datos)) {
    const int numero = e.numeroSistema();
    return Error::delSistema("escribir " + ruta, numero != 0 ? numero : EIO);
  }
  return d.cerrar("cerrar " + ruta);
}

}  // namespace bv
