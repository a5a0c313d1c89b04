// Página de estado "p": los datos que recibe y su escritura en HTML con escape por contexto.
// La parte fija (cabecera y hoja de estilo clara y oscura) se compone una sola vez al arrancar.
#pragma once

#include <string>
#include <vector>

#include "impresion/bucle.h"
#include "impresion/impresoras.h"

namespace bv {

// Lo que muestra una vista de la página.
struct DatosPagina {
  bv::Estado E;                     // copia del estado del bucle
  std::vector<Impresora> Impresoras;  // lista pedida para esta vista
  std::string Pred;                 // impresora predeterminada
  std::string CSRF;
  std::string Mensaje;  // aviso de una sola vez; vacío si no hay
  bool EsError = false;
  std::string Conexion;  // dirección del servicio de la conexión actual
  std::string Version;
  // Edición local: aquí entrarán los datos del servidor local (tarjeta "TPV", refresco y
  // reenvío). Sin ellos la página es la de la edición de impresión.
};

// Compone la parte fija de la página; se llama al arrancar (NuevaWeb). Seguro entre hilos.
void prepararPagina();
// Escribe la página entera. Pura: no toca estado compartido; seguro entre hilos.
std::string escribirPagina(const DatosPagina& d);

}  // namespace bv
