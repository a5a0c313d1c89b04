/*
 * Talks to the TPV service over HTTP on behalf of the print loop. Every public method builds its
 * address with `url` (action, token, version and any extra pairs, sorted by key) and sends it
 * through one `ClienteHttp` that is created on first use and then reused. `hacer` turns transport
 * failures and statuses of 300 or more into errors, masking the token in transport messages.
 * `Siguiente` reads a job from the response body. `Hecho`, `Error` and `Informar` send form POSTs
 * and keep only the error.
 */
#include "impresion/cliente.h"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "comun/http_cliente.h"
#include "comun/texto.h"

namespace bv {

const Error errCodigoNoVale = Error::nuevo(
    "el código de conexión ya no vale: pega el código nuevo de Configuración → Impresión");

namespace {

constexpr auto limiteTotal = std::chrono::seconds(20);
constexpr auto limiteConexion = std::chrono::seconds(10);
// Por debajo de este largo el token podría aparecer por casualidad en el texto.
constexpr std::size_t minTokenLiteral = 6;

using Pares = std::vector<std::pair<std::string, std::string>>;

void reemplazarTodo(std::string& s, std::string_view de, std::string_view a) {
  // The search resumes after the inserted text (`p + a.size()`), so a replacement that contains
  // `de` is never matched again.
  for (auto p = s.find(de); p != std::string::npos; p = s.find(de, p + a.size())) s.replace(p, de.size(), a);
}

// Quita el token de un texto que pueda citar la dirección de la petición.
std::string enmascarar(std::string msg, const std::string& token) {
  // Masks the value after each "token=" up to the next delimiter or the end, e.g.
  // "…?token=abc&v=1" becomes "…?token=***&v=1".
  for (auto p = msg.find("token="); p != std::string::npos; p = msg.find("token=", p + 1)) {
    auto ini = p + 6;
    auto fin = msg.find_first_of("&# \t\r\n\"'>", ini);
    if (fin == std::string::npos) fin = msg.size();
    msg.replace(ini, fin - ini, "***");
  }
  if (token.size() >= minTokenLiteral) {
    reemplazarTodo(msg, token, "***");
    // The encoded form is masked as well because the request address carries the token
    // form-encoded.
    reemplazarTodo(msg, escaparFormulario(token), "***");
  }
  return msg;
}

// Claves en orden alfabético; los valores de una misma clave, en su orden.
std::string codificarOrdenado(Pares pares) {
  // `stable_sort` keeps repeated keys in their given order. For example, v, action, id is sent as
  // action, id, v.
  std::stable_sort(pares.begin(), pares.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return codificarFormulario(pares);
}

// Creates the client lazily with the 20 s total and 10 s connect limits. Later calls reuse the
// same instance.
ClienteHttp& asegurar(std::unique_ptr<ClienteHttp>& http) {
  if (!http) {
    OpcionesHttp op;
    op.limiteTotal = limiteTotal;
    op.limiteConexion = limiteConexion;
    http = std::make_unique<ClienteHttp>(op);
  }
  return *http;
}

// Manda la petición y convierte el estado de la respuesta en error.
Resultado<RespuestaHttp> hacer(ClienteHttp& http, const Config& cfg, const PeticionHttp& p) {
  auto r = http.hacer(p);
  // A transport failure keeps its masked message, wrapped with "sin conexión con el TPV".
  if (!r) return envolver(Error::nuevo(enmascarar(r.error().mensaje(), cfg.Token)), "sin conexión con el TPV");
  // A 401 returns the shared object itself, so callers can recognise it by identity.
  if (r->estado == 401) return errCodigoNoVale;
  // Any status from 300 up, redirects included, becomes an error. Statuses below 300, such as 204,
  // pass through.
  if (r->estado >= 300) return Error::nuevo("el TPV respondió " + std::to_string(r->estado));
  return r;
}

// Lee un objeto JSON como Trabajo; los miembros que no son del trabajo se ignoran.
Resultado<Trabajo> leerTrabajo(const std::string& cuerpo) {
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(cuerpo);
  } catch (const nlohmann::json::exception& ex) {
    return Error::nuevo(ex.what());
  }
  if (!j.is_object()) return Error::nuevo("se esperaba un objeto JSON");
  Trabajo t;
  // A missing or null member leaves the default. A non-integer such as 3.5 or "3" fails. `get`
  // converts to the destination's type (long long for `id`, int for `Ancho`).
  auto entero = [&](const char* clave, auto& destino) -> Error {
    auto it = j.find(clave);
    if (it == j.end() || it->is_null()) return {};
    if (!it->is_number_integer()) return Error::nuevo(std::string("el miembro \"") + clave + "\" no es un número entero");
    destino = it->template get<std::remove_reference_t<decltype(destino)>>();
    return {};
  };
  auto texto = [&](const char* clave, std::string& destino) -> Error {
    auto it = j.find(clave);
    if (it == j.end() || it->is_null()) return {};
    if (!it->is_string()) return Error::nuevo(std::string("el miembro \"") + clave + "\" no es un texto");
    destino = it->get<std::string>();
    return {};
  };
  // Building the list runs all five readers in order. The loop then returns the first error in
  // that order.
  for (Error err : {entero("id", t.ID), texto("destino", t.Destino), texto("impresora", t.Impresora),
                    entero("ancho", t.Ancho), texto("escpos", t.Escpos)})
    if (err) return err;
  return t;
}

}  // namespace

Cliente::Cliente(Config cfg, std::string version) : Cfg(std::move(cfg)), Version(std::move(version)) {}

// Defined here, where `ClienteHttp` is complete, so that `unique_ptr` can destroy it.
Cliente::~Cliente() = default;

std::string Cliente::url(const Config& cfg, const std::string& accion, const Pares& extra) const {
  // The fixed pairs and the extras are sorted together. For example, print-done with id 7 gives
  // "action=print-done&id=7&token=…&v=…".
  Pares pares{{"action", accion}, {"token", cfg.Token}, {"v", Version}};
  pares.insert(pares.end(), extra.begin(), extra.end());
  return cfg.URL + "/Tpv?" + codificarOrdenado(std::move(pares));
}

Resultado<std::optional<Trabajo>> Cliente::Siguiente(const Config& cfg) {
  PeticionHttp p;
  p.url = url(cfg, "print-next");
  auto r = hacer(asegurar(http_), cfg, p);
  if (!r) return r.error();
  // 204 means the queue is empty, so the result is an empty optional with no error.
  if (r->estado == 204) return std::optional<Trabajo>();
  auto t = leerTrabajo(r->cuerpo);
  if (!t) return envolver(t.error(), "respuesta del TPV no válida");
  return std::optional<Trabajo>(std::move(*t));
}

namespace {

// POST de formulario; el cuerpo de la respuesta no interesa.
Error post(ClienteHttp& http, const Cliente& c, const Config& cfg, const std::string& accion,
           const Pares& extra, const Pares& form) {
  PeticionHttp p;
  p.metodo = "POST";
  p.url = c.url(cfg, accion, extra);
  p.cabeceras = {{"Content-Type", "application/x-www-form-urlencoded"}};
  p.cuerpo = codificarOrdenado(form);
  // Only the error is kept; the response body is discarded.
  return hacer(http, cfg, p).error();
}

}  // namespace

bv::Error Cliente::Hecho(const Config& cfg, long long id) {
  return post(asegurar(http_), *this, cfg, "print-done", {{"id", std::to_string(id)}}, {});
}

bv::Error Cliente::Error(const Config& cfg, long long id, const std::string& texto) {
  return post(asegurar(http_), *this, cfg, "print-error", {{"id", std::to_string(id)}}, {{"error", texto}});
}

bv::Error Cliente::Informar(const Config& cfg, const std::vector<Impresora>& impresoras,
                            const std::string& predeterminada) {
  nlohmann::json lista = nullptr;  // lista vacía: el literal null
  for (const auto& i : impresoras) lista.push_back(i);
  // Invalid UTF-8 is replaced rather than throwing. The whole list travels as a single form field.
  const std::string json = lista.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return post(asegurar(http_), *this, cfg, "print-impresoras", {},
              {{"impresoras", json}, {"predeterminada", predeterminada}});
}

}  // namespace bv
