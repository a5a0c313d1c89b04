// Página de estado en 127.0.0.1: conexión, impresoras, prueba, últimos trabajos, y "/directo".
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "comun/http_servidor.h"
#include "impresion/bucle.h"
#include "impresion/impresoras.h"

namespace bv {

class Local;  // servidor local (edición local); aún sin implementar aquí

class Web {
 public:
  // Manejador de la página. El bucle debe vivir más que la Web.
  Web(Bucle& b, std::shared_ptr<const Impresoras> i, std::string rutaCfg);

  // Punto de entrada de cada petición (uno por hilo de conexión). Seguro entre hilos: el estado
  // compartido se lee por las operaciones con cerrojo del bucle, y el aviso tiene el suyo.
  // Bloquea mientras imprime (prueba, "/directo") o lista las impresoras.
  void Atender(http::Intercambio& x);

  Local* local = nullptr;  // solo en la edición local; se fija antes de servir

  // Token anti-falsificación de esta ejecución (no cambia).
  const std::string& csrf() const { return csrf_; }

 private:
  using Aviso = std::pair<std::string, bool>;  // mensaje y si es error

  // La página, con el aviso pendiente; `ahora` se muestra en su lugar (y el pendiente se gasta).
  void pagina(http::Intercambio& x, std::optional<Aviso> ahora = std::nullopt);
  void directo(http::Intercambio& x);  // impresion/directo.cpp
  void accion(http::Intercambio& x);
  void abrir(http::Intercambio& x);
  void ponerMensaje(std::string m, bool esError);
  Aviso tomarMensaje();

  Bucle& b_;
  std::shared_ptr<const Impresoras> i_;
  std::string rutaCfg_;
  std::string csrf_;  // 32 hexadecimales, fijo durante la ejecución

  std::mutex muMensaje_;
  std::string mensaje_;  // protegido por muMensaje_
  bool esError_ = false; // protegido por muMensaje_
};

// Crea la Web con un token nuevo, sin `local` y sin aviso, y deja compuesta la página.
std::unique_ptr<Web> NuevaWeb(Bucle& b, std::shared_ptr<const Impresoras> i, std::string rutaCfg);

// Ticket de prueba para una impresora, con la fecha y hora dadas (hora local).
std::string pruebaLocal(const std::string& impresora, Instante cuando);

}  // namespace bv
