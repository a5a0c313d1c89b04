#include <fcntl.h>
#include <unistd.h>

#include "comun/descriptor.h"
#include "comun/sistema.h"

namespace bv {

Error copiarArchivo(const std::string& origen, const std::string& destino, mode_t modo) {
  auto de = abrirArchivo(origen, O_RDONLY);
  if (!de) return de.error();
  auto a = abrirArchivo(destino, O_WRONLY | O_CREAT | O_TRUNC, (modo & 0777) | 0200);
  if (!a) return a.error();
  Error e = copiarContenido(de->get(), a->get());
  if (e) e = envolver(e, "copiar " + origen + " a " + destino);
  Error alCerrar = a->cerrar("close " + destino);
  if (!e) e = alCerrar;
  // Un destino a medias no sirve a nadie (un paquete cortado parecería válido hasta abrirlo):
  // su contenido anterior ya se perdió al truncarlo, así que se borra.
  if (e) ::unlink(destino.c_str());
  return e;
}

}  // namespace bv
