// Cliente del protocolo de trabajos de impresión del TPV (acción en la consulta, token y versión).
// Lo usa solo el bucle de impresión, desde un hilo cada vez.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "comun/error.h"
#include "impresion/config.h"
#include "impresion/impresoras.h"

namespace bv {

// Un trabajo de impresión tal como lo manda el servicio.
struct Trabajo {
  long long ID = 0;
  std::string Destino;
  std::string Impresora;  // vacía: la predeterminada
  int Ancho = 0;          // se lee y no se usa
  std::string Escpos;     // Base64 estándar
};

// "el código de conexión ya no vale: pega el código nuevo de Configuración → Impresión".
// Se reconoce por identidad con `es(err, errCodigoNoVale)`.
extern const Error errCodigoNoVale;

class ClienteHttp;  // detalle de comun/http_cliente.h

class Cliente {
 public:
  Cliente(Config cfg, std::string version);
  ~Cliente();
  Cliente(const Cliente&) = delete;
  Cliente& operator=(const Cliente&) = delete;

  Config Cfg;           // la sustituye entera Bucle::Conectar bajo su cerrojo
  std::string Version;  // versionPrograma

  // Siguiente trabajo con la conexión `cfg` (copia tomada por el bucle al empezar el paso).
  // Sin trabajo y sin error: cola vacía.
  Resultado<std::optional<Trabajo>> Siguiente(const Config& cfg);
  bv::Error Hecho(const Config& cfg, long long id);
  bv::Error Error(const Config& cfg, long long id, const std::string& texto);
  bv::Error Informar(const Config& cfg, const std::vector<Impresora>& impresoras,
                     const std::string& predeterminada);

  // Dirección de la petición: URL + "/Tpv?" + consulta codificada (claves en orden alfabético).
  std::string url(const Config& cfg, const std::string& accion,
                  const std::vector<std::pair<std::string, std::string>>& extra = {}) const;

 private:
  std::unique_ptr<ClienteHttp> http_;  // se crea en la primera petición
};

}  // namespace bv
