// Montaje de las pruebas de la página: la Web servida de verdad en 127.0.0.1 con un bucle real
// (su cliente no apunta a nada: ningún paso corre) e impresoras de mentira que apuntan lo que imprimen.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/beast/core.hpp>
#include <gtest/gtest.h>

#include "ayuda/temporal.h"
#include "comun/http_servidor.h"
#include "comun/texto.h"
#include "estado/web.h"
#include "impresion/bucle.h"
#include "impresion/cliente.h"

namespace bv::prueba {

namespace bhttp = boost::beast::http;

// Impresoras en memoria. Una impresora llamada "Rota" falla siempre.
class ImpresorasFalsas : public Impresoras {
 public:
  // One record per successful print: the printer name and a copy of the bytes sent.
  struct Impreso {
    std::string nombre, datos;
  };

  // The lock is needed because the server thread prints while the test thread reads `impresos()`.
  // "Rota" returns before recording, so failed prints never appear in `impresos_`.
  Error Imprimir(const std::string& nombre, std::string_view datos) const override {
    std::lock_guard l(mu_);
    if (nombre == "Rota") return Error::nuevo("la impresora no responde");
    impresos_.push_back({nombre, std::string(datos)});
    return Error();
  }
  Resultado<std::vector<Impresora>> Lista() const override {
    std::lock_guard l(mu_);
    return lista_;
  }
  std::string Predeterminada() const override {
    std::lock_guard l(mu_);
    return pred_;
  }

  void poner(std::vector<Impresora> lista, std::string pred) {
    std::lock_guard l(mu_);
    lista_ = std::move(lista);
    pred_ = std::move(pred);
  }
  std::vector<Impreso> impresos() const {
    std::lock_guard l(mu_);
    return impresos_;
  }

 private:
  mutable std::mutex mu_;
  // Defaults are a single printer "Caja" that is also the default; `/directo` reports this name on
  // GET and uses it when no printer is given.
  std::vector<Impresora> lista_{{"Caja", 80}};
  std::string pred_ = "Caja";
  // `mutable` lets the const `Imprimir` override append records.
  mutable std::vector<Impreso> impresos_;
};

using RespuestaPrueba = bhttp::response<bhttp::string_body>;

// Members are initialized in declaration order: `tmp` before `web`, which reads its config path,
// and `web` before `srv_`, whose handler calls it. The constructor listens on an OS-chosen port
// and serves on `hilo_` until the destructor stops it.
class WebServida {
 public:
  // `rutaCfg` vacía: "config.json" en la carpeta temporal.
  explicit WebServida(const std::string& rutaCfg = "")
      : impresoras(std::make_shared<ImpresorasFalsas>()),
        cliente(Config{}, "prueba"),
        bucle(cliente, impresoras),
        web(NuevaWeb(bucle, impresoras, rutaCfg.empty() ? tmp / "config.json" : rutaCfg)),
        srv_([this](http::Intercambio& x) { web->Atender(x); }) {
    // Port "0" lets the OS pick a free port; the real number is read back from the acceptor just
    // below.
    auto l = http::escuchar(io_, "127.0.0.1", "0");
    EXPECT_TRUE(l.ok()) << l.error().mensaje();
    listener_ = std::move(*l);
    puerto = std::to_string(listener_->local_endpoint().port());
    // `Servir` blocks on this thread until `Parar`; its returned error is ignored.
    hilo_ = std::thread([this] { ignorar(srv_.Servir(*listener_), "la prueba para el servidor"); });
  }
  ~WebServida() {
    // `Parar` must come first. Otherwise `join` would wait forever on a thread still serving.
    srv_.Parar();
    hilo_.join();
  }

  // Una petición en una conexión nueva. `host` vacío: "127.0.0.1:<puerto>".
  RespuestaPrueba pedir(bhttp::verb metodo, const std::string& destino, const std::string& cuerpo = "",
                        const std::map<std::string, std::string>& cabeceras = {}, const std::string& host = "-") {
    boost::asio::io_context io;
    http::tcp::socket s(io);
    s.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(puerto))});
    bhttp::request<bhttp::string_body> r{metodo, destino, 11};
    if (host == "-") {
      r.set(bhttp::field::host, "127.0.0.1:" + puerto);
    } else if (!host.empty()) {
      r.set(bhttp::field::host, host);
    }
    for (const auto& [k, v] : cabeceras) r.set(k, v);
    r.body() = cuerpo;
    // POST always gets Content-Length, even with an empty body, so the server sees an explicit
    // length of 0.
    if (!cuerpo.empty() || metodo == bhttp::verb::post) r.prepare_payload();
    bhttp::write(s, r);
    boost::beast::flat_buffer b;
    bhttp::response_parser<bhttp::string_body> p;
    // No body limit, so large responses are read in full.
    p.body_limit(boost::none);
    // A HEAD response may announce a length but carries no body, so the parser must not wait for
    // one.
    p.skip(metodo == bhttp::verb::head);
    bhttp::read(s, b, p);
    return p.release();
  }

  RespuestaPrueba ver(const std::string& destino = "/") { return pedir(bhttp::verb::get, destino); }

  // POST de formulario con el token bueno y los campos dados.
  RespuestaPrueba enviar(const std::string& ruta, std::vector<std::pair<std::string, std::string>> campos = {}) {
    // The current CSRF token from the web object is appended as one more form field before
    // encoding.
    campos.emplace_back("csrf", web->csrf());
    return pedir(bhttp::verb::post, ruta, codificarFormulario(campos),
                 {{"Content-Type", "application/x-www-form-urlencoded"}});
  }

  CarpetaTemporal tmp;
  std::shared_ptr<ImpresorasFalsas> impresoras;
  Cliente cliente;
  Bucle bucle;
  std::unique_ptr<Web> web;
  std::string puerto;

 private:
  boost::asio::io_context io_;
  http::Servidor srv_;
  std::unique_ptr<http::tcp::acceptor> listener_;
  std::thread hilo_;
};

// This relies on Beast returning an empty view for a missing header, so an absent header compares
// equal to "".
inline std::string cabecera(const RespuestaPrueba& r, std::string_view nombre) {
  auto v = r[boost::beast::string_view(nombre.data(), nombre.size())];
  return std::string(v.data(), v.size());
}

inline bool contiene(const std::string& s, std::string_view parte) { return s.find(parte) != std::string::npos; }

}  // namespace bv::prueba
