// Ventana de aplicación (navegador Chromium a pantalla completa) y navegador predeterminado.
#pragma once

#include <string>

namespace bv {

// Primer navegador de la lista presente en PATH como archivo regular ejecutable, o vacío.
std::string navegadorApp();
// Abre la URL en la ventana de aplicación; si no puede, en el navegador predeterminado. No espera.
void abrirVentana(const std::string& url);
// "xdg-open url" sin esperar; los fallos no se comunican.
void abrirNavegador(const std::string& url);

}  // namespace bv
