/*
 * Starts the Python test TPV service as a child process and talks to its /_control/ endpoints over
 * HTTP. The service starts on port 0 and writes info.json, with url, token, code and port, into a
 * private temporary folder. The constructor polls for that file and reads it. control is the
 * single HTTP path; encolar and encolarBytes build on it.
 */
#include "ayuda/servicio.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "comun/http_cliente.h"
#include "comun/texto.h"

namespace bv::prueba {

namespace {
constexpr auto plazoArranque = std::chrono::seconds(15);
}

ServicioTpv::ServicioTpv(std::vector<std::string> args) {
  // The HTTP client must be set up before control runs. A setup failure is ignored and shows up as
  // failing requests.
  ignorar(iniciarHttp(), "las pruebas fallarán solas");
  const std::string info = tmp_ / "info.json";
  // El python del sistema arranca antes que los envoltorios de PATH (pyenv y similares).
  const std::string python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  std::vector<std::string> argv{python, raizProyecto() + "/pruebas/servicio_tpv.py", "0",
                                "--info", info, "--vigilar-padre"};
  argv.insert(argv.end(), args.begin(), args.end());
  OpcionesProceso op;
  op.salida = OpcionesProceso::Salida::Heredar;
  auto p = lanzarProceso(argv, op);
  if (!p) {
    fallo_ = p.error().mensaje();
    return;
  }
  p_ = std::move(p).valor();
  const auto fin = std::chrono::steady_clock::now() + plazoArranque;
  // Polled every 20 ms for up to 15 seconds. The file appearing is what marks the service as
  // started.
  while (!std::filesystem::exists(info)) {
    if (std::chrono::steady_clock::now() > fin) {
      fallo_ = "el servicio de pruebas no ha arrancado";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  try {
    // puerto_ is read last, so any missing key or wrong type leaves it 0 and ok() false, with the
    // exception text kept in fallo_.
    auto j = nlohmann::json::parse(leer(info));
    url_ = j.at("url");
    token_ = j.at("token");
    codigo_ = j.at("codigo");
    puerto_ = j.at("puerto");
  } catch (const std::exception& ex) {
    fallo_ = ex.what();
  }
}

ServicioTpv::~ServicioTpv() {
  if (p_.pid() > 0) {
    ignorar(p_.matar(), "puede haber terminado ya");
    p_.esperar();
  }
}

nlohmann::json ServicioTpv::control(const std::string& orden, const nlohmann::json& cuerpo) const {
  ClienteHttp http;
  PeticionHttp p;
  p.url = "http://127.0.0.1:" + std::to_string(puerto_) + "/_control/" + orden;
  if (!cuerpo.is_null()) {
    p.metodo = "POST";
    p.cabeceras = {{"Content-Type", "application/json"}};
    p.cuerpo = cuerpo.dump();
  }
  auto r = http.hacer(p);
  // A transport error or a non-200 status gives null. The body is parsed without exceptions, so
  // invalid JSON gives a discarded value rather than null.
  if (!r || r->estado != 200) return nullptr;
  return nlohmann::json::parse(r->cuerpo, nullptr, false);
}

std::vector<long long> ServicioTpv::encolar(const nlohmann::json& tickets) const {
  auto r = control("encolar", {{"tickets", tickets}});
  if (r.is_null()) return {};
  // An answer without "ids" makes at() throw.
  return r.at("ids").get<std::vector<long long>>();
}

std::vector<long long> ServicioTpv::encolarBytes(const std::vector<std::string>& bytes) const {
  auto tickets = nlohmann::json::array();
  for (const auto& b : bytes) tickets.push_back({{"escpos", base64(b)}});
  return encolar(tickets);
}

// One instance per test executable, started on the first call and killed when the program exits.
ServicioTpv& servicioComun() {
  static ServicioTpv s;
  return s;
}

}  // namespace bv::prueba
