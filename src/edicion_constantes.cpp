// Se compila una vez por ejecutable con BV_EDICION y BV_VERSION definidos por la compilación.
#include "comun/edicion.h"

namespace bv {
const char* const versionPrograma = BV_VERSION;
const char* const edicion = BV_EDICION;
}  // namespace bv
