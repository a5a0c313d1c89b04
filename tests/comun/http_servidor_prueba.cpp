// Servidor HTTP sobre sockets de verdad en 127.0.0.1: keep-alive, límites de cuerpo, flujo,
// inactividad, excepciones y parada con conexiones abiertas.
#include "comun/http_servidor.h"

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/beast/core.hpp>
#include <gtest/gtest.h>

namespace bv::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;

class Servido {
 public:
  explicit Servido(Manejador m, std::chrono::milliseconds inactividad = std::chrono::seconds(segundosInactividad))
      : srv_(std::move(m), inactividad) {
    // Port "0" lets the kernel pick a free port, which is read back from the acceptor.
    auto l = escuchar(io_, "127.0.0.1", "0");
    EXPECT_TRUE(l.ok()) << l.error().mensaje();
    listener_ = std::move(*l);
    puerto_ = listener_->local_endpoint().port();
    // Servir blocks until Parar. err_ is read only after join, so the thread's write is visible
    // without extra synchronization.
    hilo_ = std::thread([this] { err_ = srv_.Servir(*listener_); });
  }
  ~Servido() { parar(); }
  void parar() {
    // Returns early after the first call, so an explicit parar followed by the destructor stops
    // the server only once.
    if (!hilo_.joinable()) return;
    srv_.Parar();
    hilo_.join();
    EXPECT_FALSE(err_) << err_.mensaje();
  }
  unsigned short puerto() const { return puerto_; }
  asio::io_context& io() { return io_; }

 private:
  asio::io_context io_;
  Servidor srv_;
  std::unique_ptr<tcp::acceptor> listener_;
  unsigned short puerto_ = 0;
  std::thread hilo_;
  Error err_;
};

// Cliente mínimo sobre una conexión.
struct Conexion {
  asio::io_context io;
  tcp::socket s{io};
  beast::flat_buffer b;

  explicit Conexion(unsigned short puerto) { s.connect({asio::ip::make_address("127.0.0.1"), puerto}); }

  bhttp::response<bhttp::string_body> pedir(bhttp::request<bhttp::string_body> r) {
    r.prepare_payload();
    bhttp::write(s, r);
    return recibir();
  }
  bhttp::response<bhttp::string_body> recibir(bhttp::verb metodo = bhttp::verb::get) {
    bhttp::response_parser<bhttp::string_body> p;
    // A HEAD reply has Content-Length but no body. Without skip, the parser would wait for bytes
    // that never arrive.
    p.skip(metodo == bhttp::verb::head);
    bhttp::read(s, b, p);
    return p.release();
  }
  // Verdadero si el servidor cerró (lectura con fin de flujo o reinicio).
  bool cerrada() {
    char c;
    error_code ec;
    s.read_some(asio::buffer(&c, 1), ec);
    // Only end of stream or a reset counts as closed. read_some blocks until one of them, or a
    // byte, arrives.
    return ec == asio::error::eof || ec == asio::error::connection_reset;
  }
};

bhttp::request<bhttp::string_body> peticion(bhttp::verb v, std::string destino, std::string cuerpo = "") {
  bhttp::request<bhttp::string_body> r{v, destino, 11};
  r.set(bhttp::field::host, "127.0.0.1");
  r.body() = std::move(cuerpo);
  return r;
}

TEST(HttpServidor, KeepAliveSirveVariasPeticionesEnUnaConexion) {
  std::atomic<int> puertoRemoto1{0}, puertoRemoto2{0};
  std::atomic<int> n{0};
  Servido srv([&](Intercambio& x) {
    // Counting calls separates the first request's remote port from the second's. Equal ports
    // prove both requests came over one TCP connection.
    int i = ++n;
    (i == 1 ? puertoRemoto1 : puertoRemoto2) = x.remoto().port();
    Respuesta r{bhttp::status::ok, 11};
    r.body() = std::string(x.ruta()) + "|" + x.consulta("a").value_or("-") + "|" + std::string(x.campo("X-Prueba"));
    x.responder(std::move(r));
  });
  Conexion c(srv.puerto());
  // a=b+c%21 must decode to "b c!", which checks both + as a space and percent escapes.
  auto r1 = peticion(bhttp::verb::get, "/uno?a=b+c%21");
  r1.set("X-Prueba", "sí");
  auto res1 = c.pedir(r1);
  EXPECT_EQ(res1.body(), "/uno|b c!|sí");
  EXPECT_TRUE(res1.keep_alive());

  auto res2 = c.pedir(peticion(bhttp::verb::get, "/dos"));
  EXPECT_EQ(res2.body(), "/dos|-|");
  EXPECT_EQ(puertoRemoto1.load(), puertoRemoto2.load());

  // HEAD: cabeceras con la longitud, sin cuerpo; la conexión sigue.
  bhttp::write(c.s, peticion(bhttp::verb::head, "/tres"));
  auto res3 = c.recibir(bhttp::verb::head);
  // The length is that of the GET body, "/tres|-|" = 8 bytes, even though no body is sent.
  EXPECT_EQ(std::string(res3[bhttp::field::content_length]), "8");  // "/tres|-|"
  EXPECT_EQ(c.pedir(peticion(bhttp::verb::get, "/cuatro")).body(), "/cuatro|-|");
  // Four handler calls, because HEAD also reaches the handler.
  EXPECT_EQ(n.load(), 4);

  // Una petición con Connection: close cierra tras responder.
  auto r5 = peticion(bhttp::verb::get, "/cinco");
  r5.keep_alive(false);
  EXPECT_FALSE(c.pedir(r5).keep_alive());
  // The server honoured the client's close by closing its side after the response.
  EXPECT_TRUE(c.cerrada());
}

TEST(HttpServidor, LimitesDeCuerpo) {
  // Bodies sit at the edge: ten bytes fit exactly, and eleven are one too many.
  constexpr std::size_t limite = 10;
  // El manejador informa de lo que leyó: "L:<datos>" con leerCuerpo, "H:<datos>:<cortado>" con
  // leerCuerpoHasta, "E:<error>" si falló, y "N" si no lo leyó.
  Servido srv([&](Intercambio& x) {
    std::string out;
    if (x.ruta() == "/entero") {
      auto c = x.leerCuerpo(limite);
      out = c ? "L:" + *c : "E:" + c.error().mensaje();
    } else if (x.ruta() == "/hasta") {
      auto c = x.leerCuerpoHasta(limite);
      out = c ? "H:" + c->datos + ":" + (c->cortado ? "1" : "0") : "E:" + c.error().mensaje();
    } else {
      out = "N";
    }
    Respuesta r{bhttp::status::ok, 11};
    r.body() = out;
    x.responder(std::move(r));
  });

  struct Caso {
    std::string ruta, cuerpo;
    bool troceado;
    std::string esperado;
    bool sigueViva;
  };
  const std::string diez(limite, 'x'), once(limite + 1, 'x');
  // For example, /hasta with 22 chunked bytes returns the first ten with cortado=1, and the
  // connection closes because the rest is unread. With Content-Length 11, the size is known in
  // advance and nothing is read.
  const Caso casos[] = {
      {"/entero", diez, false, "L:" + diez, true},
      {"/entero", once, false, "E:cuerpo demasiado grande", false},
      {"/entero", once, true, "E:cuerpo demasiado grande", false},
      {"/entero", "", false, "L:", true},
      {"/hasta", diez, false, "H:" + diez + ":0", true},
      {"/hasta", diez, true, "H:" + diez + ":0", true},
      {"/hasta", once, false, "H::1", false},  // Content-Length ya dice que no cabe: no se lee
      {"/hasta", once + once, true, "H:" + diez + ":1", false},
      {"/otra", diez, false, "N", false},  // cuerpo sin leer: no se puede seguir en la conexión
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.ruta + " " + std::to_string(k.cuerpo.size()) + (k.troceado ? " troceado" : ""));
    // Each case gets a fresh connection, because several cases end with the server closing it.
    Conexion c(srv.puerto());
    auto r = peticion(bhttp::verb::post, k.ruta, k.cuerpo);
    if (k.troceado) {
      // Chunked encoding hides the size until the body is read, so the limits are tested on
      // streamed input as well as on a declared length.
      r.chunked(true);
      bhttp::write(c.s, r);
    } else {
      r.prepare_payload();
      bhttp::write(c.s, r);
    }
    auto res = c.recibir();
    EXPECT_EQ(res.body(), k.esperado);
    EXPECT_EQ(res.keep_alive(), k.sigueViva);
    // A follow-up GET on the same connection shows the body was fully consumed and the stream is
    // still in step.
    if (k.sigueViva) {
      EXPECT_EQ(c.pedir(peticion(bhttp::verb::get, "/otra")).body(), "N");
    } else {
      EXPECT_TRUE(c.cerrada());
    }
  }
}

TEST(HttpServidor, ManejadorDeFlujoEscribeTrozosYSigueLaConexion) {
  Servido srv([&](Intercambio& x) {
    if (x.ruta() != "/flujo") {
      x.responderTexto(200, "normal");
      return;
    }
    // The handler writes a chunked response itself on the raw socket. It then tells the server
    // through respondida whether every write succeeded.
    bhttp::response<bhttp::empty_body> r{bhttp::status::ok, 11};
    r.chunked(true);
    bhttp::response_serializer<bhttp::empty_body> sr{r};
    error_code ec;
    bhttp::write_header(x.socket(), sr, ec);
    for (std::string trozo : {"uno,", "dos,", "tres"})
      asio::write(x.socket(), bhttp::make_chunk(asio::buffer(trozo)), ec);
    asio::write(x.socket(), bhttp::make_chunk_last(), ec);
    x.respondida(!ec);
  });
  Conexion c(srv.puerto());
  auto res = c.pedir(peticion(bhttp::verb::get, "/flujo"));
  EXPECT_EQ(res.body(), "uno,dos,tres");
  EXPECT_TRUE(res.chunked());
  // A normal request afterwards shows the connection survived the streamed reply. The headers
  // added by responderTexto are checked on it.
  auto res2 = c.pedir(peticion(bhttp::verb::get, "/"));
  EXPECT_EQ(res2.body(), "normal");
  EXPECT_EQ(std::string(res2[bhttp::field::content_type]), "text/plain; charset=utf-8");
  EXPECT_EQ(std::string(res2["X-Content-Type-Options"]), "nosniff");
}

TEST(HttpServidor, ExcepcionOSinRespuestaDan500YCierran) {
  Servido srv([&](Intercambio& x) {
    if (x.ruta() == "/lanza") throw std::runtime_error("fallo a propósito");
    // Returning without responding must be handled like a throw: a 500 and a closed connection.
    if (x.ruta() == "/calla") return;
    x.responderTexto(200, "bien");
  });
  for (const char* ruta : {"/lanza", "/calla"}) {
    SCOPED_TRACE(ruta);
    Conexion c(srv.puerto());
    auto res = c.pedir(peticion(bhttp::verb::get, ruta));
    EXPECT_EQ(res.result_int(), 500u);
    EXPECT_TRUE(c.cerrada());
  }
  // A fresh connection after both failures shows the server still accepts and answers.
  Conexion c(srv.puerto());
  EXPECT_EQ(c.pedir(peticion(bhttp::verb::get, "/")).body(), "bien");
}

TEST(HttpServidor, PeticionMalFormadaDa400) {
  Servido srv([&](Intercambio& x) { x.responderTexto(200, "bien"); });
  Conexion c(srv.puerto());
  // Raw bytes that don't form an HTTP request line.
  asio::write(c.s, asio::buffer(std::string("ESTO NO ES HTTP\r\n\r\n")));
  auto res = c.recibir();
  EXPECT_EQ(res.result_int(), 400u);
  EXPECT_TRUE(c.cerrada());
}

TEST(HttpServidor, PararCierraConexionesInactivasYVuelve) {
  std::atomic<int> n{0};
  auto srv = std::make_unique<Servido>([&](Intercambio& x) {
    ++n;
    x.responderTexto(200, "bien");
  });
  Conexion viva(srv->puerto());
  EXPECT_EQ(viva.pedir(peticion(bhttp::verb::get, "/")).body(), "bien");
  Conexion muda(srv->puerto());  // conectada sin mandar nada
  // Parar must close idle connections, including one that never sent a request, without waiting
  // for the idle limit. The handler ran only for viva's request.
  srv->parar();                 // no debe esperar al límite de inactividad
  EXPECT_TRUE(viva.cerrada());
  EXPECT_TRUE(muda.cerrada());
  EXPECT_EQ(n.load(), 1);
}

TEST(HttpServidor, ConexionCalladaSeCierraTrasElPlazo) {
  // A 200 ms idle limit instead of the default keeps this test short.
  Servido srv([&](Intercambio& x) { x.responderTexto(200, "bien"); }, std::chrono::milliseconds(200));
  Conexion c(srv.puerto());
  EXPECT_EQ(c.pedir(peticion(bhttp::verb::get, "/")).body(), "bien");
  EXPECT_TRUE(c.cerrada());  // sin más peticiones, el servidor cierra por su cuenta
}

// FD_CLOEXEC on both accepted and listening sockets keeps them from passing into processes started
// with exec.
TEST(HttpServidor, DescriptoresConCloexec) {
  std::atomic<int> banderas{-1};
  Servido srv([&](Intercambio& x) {
    banderas = ::fcntl(x.socket().native_handle(), F_GETFD);
    x.responderTexto(200, "bien");
  });
  Conexion c(srv.puerto());
  c.pedir(peticion(bhttp::verb::get, "/"));
  EXPECT_TRUE(banderas.load() & FD_CLOEXEC);

  asio::io_context io;
  auto l = escuchar(io, "127.0.0.1", "0");
  ASSERT_TRUE(l.ok());
  EXPECT_TRUE(::fcntl((*l)->native_handle(), F_GETFD) & FD_CLOEXEC);
}

TEST(HttpServidor, EscucharFallaConPuertoMaloOOcupado) {
  asio::io_context io;
  auto ocupado = escuchar(io, "127.0.0.1", "0");
  ASSERT_TRUE(ocupado.ok());
  const std::string enUso = std::to_string((*ocupado)->local_endpoint().port());
  // Tries empty, non-numeric, trailing-letter, out-of-range and negative ports, plus one already
  // bound by ocupado. Each error message must name the address and the port as given.
  for (const std::string& puerto : std::vector<std::string>{"", "abc", "80a", "70000", "-1", enUso}) {
    SCOPED_TRACE(puerto);
    auto l = escuchar(io, "127.0.0.1", puerto);
    ASSERT_FALSE(l.ok());
    EXPECT_NE(l.error().mensaje().find("escuchar en 127.0.0.1:" + puerto), std::string::npos)
        << l.error().mensaje();
  }
}

}  // namespace
}  // namespace bv::http
