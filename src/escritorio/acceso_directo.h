// Lanzador "bolvarte-tpv.desktop" en la carpeta del escritorio del usuario.
#pragma once

#include <string>

#include "comun/error.h"

namespace bv {

// Carpeta del escritorio: la de "xdg-user-dir DESKTOP" si responde algo de más de un carácter,
// si no $HOME/Desktop.
std::string carpetaEscritorio();
// Escribe el lanzador (0755) y lo marca de confianza con gio (resultado ignorado).
// Sin carpeta de escritorio no hace nada y no es error.
Error CrearAccesoDirecto(const std::string& rutaInstalada);

}  // namespace bv
