/*
 * Decides once per process whether the local edition runs, from the compiled edition name or the
 * BV_MODO variable, and gives its label.
 */
#include "comun/edicion.h"

#include <cstdlib>
#include <cstring>

namespace bv {

bool esLocal() {
  static const bool local = [] {
    if (std::strcmp(edicion, "local") == 0) return true;
    const char* m = std::getenv("BV_MODO");
    return m != nullptr && std::strcmp(m, "local") == 0;
  }();
  return local;
}

std::string etiquetaEdicion() { return esLocal() ? "Bolvarte Local" : "impresión"; }

}  // namespace bv
