// Carpeta de datos, ruta instalada, autoinstalación, arranque con la sesión y archivo de registro.
#pragma once

#include <string>

#include "comun/error.h"

namespace bv {

// $HOME/.local/share/bolvarte (o relativa a la carpeta de trabajo sin HOME). No la crea.
std::string carpetaDatos();
// Carpeta de datos + "bolvarte-tpv" (local) o "bolvarte-impresion" (impresión).
std::string rutaInstalada();
// $HOME/.config/autostart (o relativa sin HOME).
std::string carpetaArranque();

// Copia el ejecutable a la ruta instalada (por ".nuevo" y rename, 0755), y en la edición local el
// paquete de al lado y el icono del escritorio (ambos a mejor esfuerzo); al final la entrada de
// arranque. Solo desde el hilo principal, antes de `registro`.
Error instalar(const std::string& rutaPropia);
// Escribe la entrada de arranque automático con "--segundo-plano".
Error registrarArranque(const std::string& rutaInstalada);
// Arranca el programa sin argumentos, salidas a /dev/null, sin esperarlo.
Error lanzar(const std::string& ruta);
// Prepara "agente.log" (rota a ".1" si pasa de 1 MiB) y manda allí el registro. Nunca falla.
void registro();

}  // namespace bv
