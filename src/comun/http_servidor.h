// Servidor HTTP/1.1 sobre Boost.Beast: un hilo por conexión, keep-alive, sobre un listener
// que ya tiene quien llama. El manejador recibe un `Intercambio`: puede leer el cuerpo entero con
// límite y responder de una vez, o tomar el flujo (socket y búfer) para respuestas por partes,
// proxy o rangos de archivos.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "comun/error.h"

namespace bv::http {

namespace bhttp = boost::beast::http;
using tcp = boost::asio::ip::tcp;

using Cabecera = bhttp::request_header<>;
using Respuesta = bhttp::response<bhttp::string_body>;

constexpr std::size_t limiteCabecera = 16 * 1024;
constexpr std::size_t limiteCuerpoPorDefecto = 1024 * 1024;
// Una conexión callada más tiempo que esto se cierra (Beast síncrono no tiene plazos propios).
constexpr int segundosInactividad = 60;

// Una petición en curso sobre una conexión.
class Intercambio {
 public:
  Intercambio(tcp::socket& s, boost::beast::flat_buffer& b,
              bhttp::request_parser<bhttp::empty_body>& p);

  const Cabecera& cabecera() const { return parser_.get(); }
  bhttp::verb metodo() const { return parser_.get().method(); }
  std::string_view destino() const;  // ruta + consulta tal cual
  std::string_view ruta() const;     // sin la consulta
  // Valor de un campo de la consulta (descodificado), o nullopt.
  std::optional<std::string> consulta(std::string_view clave) const;
  // Valor de una cabecera, o vacío.
  std::string_view campo(bhttp::field f) const;
  std::string_view campo(std::string_view nombre) const;
  const tcp::endpoint& remoto() const { return remoto_; }

  // Lee el cuerpo entero con un límite. Pasado el límite: error "cuerpo demasiado grande".
  // Solo una vez por petición.
  Resultado<std::string> leerCuerpo(std::size_t limite = limiteCuerpoPorDefecto);
  // Lee como mucho `limite` bytes del cuerpo; `cortado` dice si había más (lo demás se descarta).
  struct CuerpoParcial {
    std::string datos;
    bool cortado = false;
  };
  Resultado<CuerpoParcial> leerCuerpoHasta(std::size_t limite);

  // Responde de una vez; añade Content-Length y keep-alive según la petición.
  void responder(Respuesta r);
  // Atajo: texto plano con "text/plain; charset=utf-8" y X-Content-Type-Options nosniff.
  void responderTexto(unsigned estado, std::string_view texto);

  // Para manejadores de flujo: el socket, el búfer con lo ya leído y el parser de la cabecera.
  // Quien los usa debe escribir una respuesta completa y llamar a `respondida(mantener)`.
  tcp::socket& socket() { return socket_; }
  boost::beast::flat_buffer& bufer() { return bufer_; }
  bhttp::request_parser<bhttp::empty_body>& parser() { return parser_; }
  void respondida(bool mantenerConexion);

  bool haRespondido() const { return respondido_; }
  bool mantener() const { return mantener_; }
  const Error& errorEscritura() const { return err_; }
  // Verdadero si queda cuerpo de la petición sin leer (la conexión no puede seguir).
  bool cuerpoPendiente() const { return !cuerpoCompleto_; }

 private:
  void continuar();  // "100 Continue" si el cliente lo espera


  tcp::socket& socket_;
  boost::beast::flat_buffer& bufer_;
  bhttp::request_parser<bhttp::empty_body>& parser_;
  tcp::endpoint remoto_;
  bool cuerpoLeido_ = false;
  bool cuerpoCompleto_ = false;
  bool respondido_ = false;
  bool mantener_ = true;
  Error err_;
};

using Manejador = std::function<void(Intercambio&)>;

// Sirve en un listener ya abierto. `Servir` bloquea hasta `Parar`.
class Servidor {
 public:
  explicit Servidor(Manejador m);
  // Con otro límite de inactividad (para pruebas).
  Servidor(Manejador m, std::chrono::milliseconds inactividad);
  ~Servidor();  // para y espera a las conexiones
  Servidor(const Servidor&) = delete;
  Servidor& operator=(const Servidor&) = delete;

  // Acepta conexiones hasta que se pare o falle el listener; cada una en su hilo.
  Error Servir(tcp::acceptor& listener);
  // Cierra el listener y las conexiones abiertas y espera a sus hilos y a `Servir`.
  // Los manejadores en curso terminan su trabajo. No se llama desde un manejador.
  void Parar();

 private:
  struct Estado;
  std::shared_ptr<Estado> st_;
};

// Abre un listener en "host:puerto" (puerto como texto, sin validar). Con O_CLOEXEC.
Resultado<std::unique_ptr<tcp::acceptor>> escuchar(boost::asio::io_context& io, const std::string& host,
                                                   const std::string& puerto);

}  // namespace bv::http
