// Servicio TPV de pruebas (pruebas/servicio_tpv.py) como proceso hijo: lo arranca, lee su puerto,
// token y código, y da las órdenes de /_control/. El destructor lo mata y lo espera.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "comun/proceso.h"
#include "impresion/config.h"
#include "ayuda/temporal.h"

namespace bv::prueba {

class ServicioTpv {
 public:
  // `args` se añade a la línea de órdenes (p. ej. {"--host", "tienda.localhost"}). Si no arranca,
  // `ok()` es falso y `fallo()` dice por qué.
  explicit ServicioTpv(std::vector<std::string> args = {});
  ~ServicioTpv();
  ServicioTpv(const ServicioTpv&) = delete;
  ServicioTpv& operator=(const ServicioTpv&) = delete;

  bool ok() const { return puerto_ > 0; }
  const std::string& fallo() const { return fallo_; }
  int puerto() const { return puerto_; }
  const std::string& url() const { return url_; }  // la del código: http://HOST:PUERTO
  const std::string& token() const { return token_; }
  const std::string& codigo() const { return codigo_; }
  Config config() const { return {url_, token_}; }
  pid_t pid() const { return p_.pid(); }

  // Orden a /_control/<orden>; POST con `cuerpo`, o GET cuando es null. Null si falla.
  nlohmann::json control(const std::string& orden, const nlohmann::json& cuerpo = nullptr) const;
  // Encola tickets {"escpos", "impresora", "destino", …} y devuelve sus números.
  std::vector<long long> encolar(const nlohmann::json& tickets) const;
  // Encola un ticket por cada texto de bytes (se mandan en Base64) y devuelve sus números.
  std::vector<long long> encolarBytes(const std::vector<std::string>& bytes) const;
  nlohmann::json estado() const { return control("estado"); }
  void reiniciar() const { control("reiniciar", nlohmann::json::object()); }
  // Interruptor de mal comportamiento: {"modo", "codigo", "segundos", "veces", "acciones"}.
  void fallar(const nlohmann::json& f) const { control("fallo", f); }

 private:
  CarpetaTemporal tmp_;
  Proceso p_;
  int puerto_ = 0;
  std::string url_, token_, codigo_, fallo_;
};

// Un servicio para todo el ejecutable de pruebas, arrancado en el primer uso. Cada prueba
// lo deja limpio con `reiniciar()`.
ServicioTpv& servicioComun();

}  // namespace bv::prueba
