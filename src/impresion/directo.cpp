// Impresión directa: "/directo" recibe un ticket de la página del TPV abierta en este ordenador
// (petición de otro origen), lo imprime al momento y lo anota con destino "sin conexión".
#include <chrono>
#include <sstream>

#include <nlohmann/json.hpp>

#include "comun/edicion.h"
#include "comun/texto.h"
#include "estado/web.h"

namespace bv {

namespace {

namespace bhttp = boost::beast::http;
using nlohmann::json;

constexpr std::size_t limiteDirecto = 1024 * 1024;

// JSON con miembros en orden alfabético y un salto de línea al final. Como el escritor de JSON de
// la plataforma, escapa < > & y U+2028/U+2029 y cambia el UTF-8 roto por U+FFFD.
std::string aJson(const json& j) {
  std::string crudo = j.dump(-1, ' ', false, json::error_handler_t::replace);
  std::string r;
  r.reserve(crudo.size() + 1);
  for (std::size_t i = 0; i < crudo.size(); ++i) {
    char c = crudo[i];
    if (c == '<') {
      r += "\\u003c";
    } else if (c == '>') {
      r += "\\u003e";
    } else if (c == '&') {
      r += "\\u0026";
    } else if (c == '\xE2' && i + 2 < crudo.size() && crudo[i + 1] == '\x80' &&
               (crudo[i + 2] == '\xA8' || crudo[i + 2] == '\xA9')) {
      r += crudo[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      r += c;
    }
  }
  r += '\n';
  return r;
}

http::Respuesta conCors(bhttp::status estado, const std::string& origen) {
  http::Respuesta r{estado, 11};
  r.set(bhttp::field::access_control_allow_origin, origen);
  r.set(bhttp::field::vary, "Origin");
  r.set(bhttp::field::access_control_allow_methods, "GET, POST, OPTIONS");
  r.set(bhttp::field::access_control_allow_headers, "Content-Type");
  r.set("Access-Control-Allow-Private-Network", "true");
  r.set(bhttp::field::content_type, "application/json");
  return r;
}

// Respuesta de error en texto plano que conserva las cabeceras CORS, para que la página pueda leerla.
http::Respuesta errorTexto(bhttp::status estado, const std::string& origen, std::string texto) {
  auto r = conCors(estado, origen);
  r.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  r.set("X-Content-Type-Options", "nosniff");
  r.body() = std::move(texto);
  return r;
}

http::Respuesta conJson(bhttp::status estado, const std::string& origen, const json& j) {
  auto r = conCors(estado, origen);
  r.body() = aJson(j);
  return r;
}

struct PeticionDirecta {
  std::string impresora;
  std::string escpos;
};

// Un objeto JSON con "impresora" y "escpos" textos (o null, o ausentes). Lo que siga al primer
// valor JSON no se mira.
std::optional<PeticionDirecta> leerPeticion(const std::string& cuerpo) {
  json j;
  try {
    std::istringstream in(cuerpo);
    in >> j;
  } catch (const json::exception&) {
    return std::nullopt;
  }
  if (!j.is_object()) return std::nullopt;
  PeticionDirecta p;
  for (auto [clave, destino] : {std::pair{"impresora", &p.impresora}, std::pair{"escpos", &p.escpos}}) {
    auto it = j.find(clave);
    if (it == j.end() || it->is_null()) continue;
    if (!it->is_string()) return std::nullopt;
    *destino = it->get<std::string>();
  }
  return p;
}

// Base64 estándar; como el descodificador de la plataforma, pasa por alto los saltos de línea.
std::optional<std::string> ticket(const std::string& escpos) {
  std::string limpio;
  limpio.reserve(escpos.size());
  for (char c : escpos)
    if (c != '\r' && c != '\n') limpio += c;
  auto bytes = deBase64(limpio);
  if (!bytes || bytes->empty()) return std::nullopt;
  return bytes;
}

}  // namespace

void Web::directo(http::Intercambio& x) {
  const std::string origen = b_.Origen();
  if (origen.empty() || x.campo(bhttp::field::origin) != origen) {
    x.responderTexto(403, "Prohibido\n");
    return;
  }

  switch (x.metodo()) {
    case bhttp::verb::get:
      x.responder(conJson(bhttp::status::ok, origen,
                          {{"ok", true}, {"predeterminada", i_->Predeterminada()}, {"version", versionPrograma}}));
      return;
    case bhttp::verb::options:
      x.responder(conCors(bhttp::status::no_content, origen));
      return;
    case bhttp::verb::post:
      break;
    default:
      x.responder(errorTexto(bhttp::status::method_not_allowed, origen, "Método no permitido\n"));
      return;
  }

  auto cuerpo = x.leerCuerpoHasta(limiteDirecto);
  std::optional<PeticionDirecta> pet;
  if (cuerpo && !cuerpo->cortado) pet = leerPeticion(cuerpo->datos);
  if (!pet) {
    x.responder(errorTexto(bhttp::status::bad_request, origen, aJson({{"error", "petición no válida"}})));
    return;
  }
  auto bytes = ticket(pet->escpos);
  if (!bytes) {
    x.responder(errorTexto(bhttp::status::bad_request, origen, aJson({{"error", "ticket no válido"}})));
    return;
  }

  std::string impresora = pet->impresora.empty() ? i_->Predeterminada() : pet->impresora;
  Error err = i_->Imprimir(impresora, *bytes);
  Registro r;
  r.Hora = std::chrono::system_clock::now();
  r.ID = 0;
  r.Destino = "sin conexión";
  r.Impresora = impresora;
  r.Ok = !err;
  r.Error = err.mensaje();
  b_.Anotar(r);

  if (err) {
    x.responder(conJson(bhttp::status::bad_gateway, origen, {{"error", err.mensaje()}}));
  } else {
    x.responder(conJson(bhttp::status::ok, origen, {{"ok", true}}));
  }
}

}  // namespace bv
