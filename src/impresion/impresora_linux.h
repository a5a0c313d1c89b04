// Backend del sistema con la carpeta de los dispositivos USB elegible, para probar el recurso
// a /dev/usb/lp* sin dispositivos de verdad.
#pragma once

#include <memory>
#include <string>

#include "impresion/impresoras.h"

namespace bv {

// Como `nuevaImpresoraLinux()`, pero lista `carpetaUsb`/lp* en lugar de /dev/usb/lp* y escribe
// directamente en los nombres de esa carpeta. Sin estado; seguro entre hilos.
std::shared_ptr<const Impresoras> nuevaImpresoraLinux(std::string carpetaUsb);

}  // namespace bv
