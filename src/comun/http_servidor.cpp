#include "comun/http_servidor.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <exception>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>

#include "comun/log.h"
#include "comun/texto.h"

namespace bv::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;

// Cierre suave: tras responder con cuerpo sin leer, se lee y se descarta un poco más para que el
// cliente reciba la respuesta antes de que el cierre mande un RST.
constexpr std::size_t maxDrenado = 8 * 1024 * 1024;
constexpr std::chrono::milliseconds plazoDrenado{1500};
// Pausa tras un fallo de accept por falta de recursos (EMFILE…), para no dar vueltas en vacío.
constexpr std::chrono::milliseconds pausaAceptar{100};

timeval aTimeval(std::chrono::milliseconds d) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(d.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((d.count() % 1000) * 1000);
  return tv;
}

void plazos(int fd, std::chrono::milliseconds d) {
  timeval tv = aTimeval(d);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Asio síncrono, ante EAGAIN de un socket bloqueante, espera con poll() sin fin, así que
// SO_RCVTIMEO/SO_SNDTIMEO no bastarían. Se marca el socket como "no bloqueante del usuario" para
// que Asio devuelva would_block en vez de esperar, y se deja el descriptor bloqueante de verdad:
// cada recv/send espera como mucho el plazo del socket.
error_code prepararSocket(tcp::socket& s, std::chrono::milliseconds inactividad) {
  error_code ec;
  s.non_blocking(true, ec);
  if (ec) return ec;
  int fd = s.native_handle();
  int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) < 0) return error_code(errno, boost::system::system_category());
  plazos(fd, inactividad);
  int uno = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &uno, sizeof uno);
  return {};
}

bool esFinDeConexion(const error_code& ec) {
  return ec == bhttp::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::would_block || ec == asio::error::try_again || ec == asio::error::broken_pipe ||
         ec == asio::error::connection_aborted || ec == asio::error::bad_descriptor ||
         ec == asio::error::operation_aborted || ec == asio::error::shut_down || ec == asio::error::timed_out;
}

Error errorDe(std::string_view contexto, const error_code& ec) {
  std::string m(contexto);
  m += ": ";
  m += ec.message();
  return Error::nuevo(std::move(m));
}

// Respuesta mínima a una petición que no se pudo leer; la conexión se cierra después.
void responderCrudo(tcp::socket& s, bhttp::status estado, std::string_view texto) {
  Respuesta r{estado, 11};
  r.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  r.set("X-Content-Type-Options", "nosniff");
  r.body() = std::string(texto);
  r.keep_alive(false);
  r.prepare_payload();
  error_code ec;
  bhttp::write(s, r, ec);
}

// Cierra enviando FIN y, si quedó cuerpo sin leer, descarta lo que aún llegue durante un rato.
void cerrarSuave(tcp::socket& s, bool drenar) {
  error_code ec;
  s.shutdown(tcp::socket::shutdown_send, ec);
  if (drenar && !ec) {
    plazos(s.native_handle(), plazoDrenado);
    auto limite = std::chrono::steady_clock::now() + plazoDrenado;
    char basura[16 * 1024];
    std::size_t total = 0;
    while (total < maxDrenado && std::chrono::steady_clock::now() < limite) {
      std::size_t n = s.read_some(asio::buffer(basura), ec);
      if (ec) break;
      total += n;
    }
  }
  s.close(ec);
}

}  // namespace

// --- Intercambio ---------------------------------------------------------------------------

Intercambio::Intercambio(tcp::socket& s, beast::flat_buffer& b, bhttp::request_parser<bhttp::empty_body>& p)
    : socket_(s), bufer_(b), parser_(p) {
  error_code ec;
  remoto_ = s.remote_endpoint(ec);
  cuerpoCompleto_ = p.is_done();
}

std::string_view Intercambio::destino() const {
  auto t = parser_.get().target();
  return {t.data(), t.size()};
}

std::string_view Intercambio::ruta() const {
  auto d = destino();
  return d.substr(0, d.find('?'));
}

std::optional<std::string> Intercambio::consulta(std::string_view clave) const {
  auto d = destino();
  auto p = d.find('?');
  if (p == std::string_view::npos) return std::nullopt;
  return campoFormulario(d.substr(p + 1), clave);
}

std::string_view Intercambio::campo(bhttp::field f) const {
  auto v = parser_.get()[f];
  return {v.data(), v.size()};
}

std::string_view Intercambio::campo(std::string_view nombre) const {
  auto v = parser_.get()[beast::string_view(nombre.data(), nombre.size())];
  return {v.data(), v.size()};
}

void Intercambio::continuar() {
  if (!beast::iequals(parser_.get()[bhttp::field::expect], "100-continue")) return;
  static constexpr std::string_view cont = "HTTP/1.1 100 Continue\r\n\r\n";
  error_code ec;
  asio::write(socket_, asio::buffer(cont.data(), cont.size()), ec);
}

Resultado<std::string> Intercambio::leerCuerpo(std::size_t limite) {
  if (cuerpoLeido_) return Error::nuevo("cuerpo ya leído");
  cuerpoLeido_ = true;
  if (parser_.is_done()) return std::string();
  // Con Content-Length, Beast solo mira el límite al leer la cabecera: se comprueba aquí.
  if (auto n = parser_.content_length(); n && *n > limite) return Error::nuevo("cuerpo demasiado grande");
  continuar();
  Cabecera cab = parser_.get().base();
  bhttp::request_parser<bhttp::string_body> pc{std::move(parser_)};
  pc.body_limit(limite);
  error_code ec;
  bhttp::read(socket_, bufer_, pc, ec);
  parser_.get().base() = std::move(cab);  // la cabecera sigue a mano para quien la pida
  if (ec == bhttp::error::body_limit) return Error::nuevo("cuerpo demasiado grande");
  if (ec) return errorDe("leer cuerpo", ec);
  cuerpoCompleto_ = true;
  return std::move(pc.get().body());
}

Resultado<Intercambio::CuerpoParcial> Intercambio::leerCuerpoHasta(std::size_t limite) {
  if (cuerpoLeido_) return Error::nuevo("cuerpo ya leído");
  cuerpoLeido_ = true;
  CuerpoParcial r;
  if (parser_.is_done()) return r;
  if (auto n = parser_.content_length(); n && *n > limite) {
    r.cortado = true;  // no hace falta leerlo: la conexión se cerrará
    return r;
  }
  continuar();
  Cabecera cab = parser_.get().base();
  bhttp::request_parser<bhttp::buffer_body> pb{std::move(parser_)};
  pb.body_limit(boost::none);
  // Un byte de más para saber si el cuerpo seguía tras el límite.
  r.datos.resize(limite + 1);
  std::size_t usados = 0;
  error_code ec;
  while (!pb.is_done() && usados <= limite) {
    pb.get().body().data = r.datos.data() + usados;
    pb.get().body().size = r.datos.size() - usados;
    bhttp::read(socket_, bufer_, pb, ec);
    usados = r.datos.size() - pb.get().body().size;
    if (ec == bhttp::error::need_buffer) ec = {};
    if (ec) break;
  }
  parser_.get().base() = std::move(cab);
  if (ec) return errorDe("leer cuerpo", ec);
  if (usados > limite) {
    r.cortado = true;
    usados = limite;
  } else {
    cuerpoCompleto_ = true;
  }
  r.datos.resize(usados);
  return r;
}

void Intercambio::responder(Respuesta r) {
  if (respondido_) return;
  respondido_ = true;
  const auto& pet = parser_.get();
  mantener_ = mantener_ && pet.keep_alive() && cuerpoCompleto_;
  r.version(pet.version() == 10 ? 10 : 11);
  r.keep_alive(mantener_);
  auto estado = r.result_int();
  bool sinCuerpo = estado == 204 || estado == 304 || (estado >= 100 && estado < 200);
  if (sinCuerpo) r.body().clear();
  r.prepare_payload();
  error_code ec;
  if (pet.method() == bhttp::verb::head) {
    bhttp::response_serializer<bhttp::string_body> sr{r};
    bhttp::write_header(socket_, sr, ec);
  } else {
    bhttp::write(socket_, r, ec);
  }
  if (ec) {
    err_ = errorDe("escribir respuesta", ec);
    mantener_ = false;
  }
}

void Intercambio::responderTexto(unsigned estado, std::string_view texto) {
  Respuesta r{static_cast<bhttp::status>(estado), 11};
  r.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  r.set("X-Content-Type-Options", "nosniff");
  r.body() = std::string(texto);
  responder(std::move(r));
}

void Intercambio::respondida(bool mantenerConexion) {
  respondido_ = true;
  mantener_ = mantener_ && mantenerConexion;
  // Quien tomó el flujo responde de que la petición se consumió entera.
  if (mantenerConexion) cuerpoCompleto_ = true;
}

// --- Servidor ------------------------------------------------------------------------------

struct Servidor::Estado {
  Manejador manejador;
  std::chrono::milliseconds inactividad;
  asio::io_context io;  // solo da ejecutor a los sockets; nunca corre

  struct Conexion {
    std::thread hilo;
    int fd = -1;  // -1 cuando el hilo ya va a cerrar su socket
  };

  std::mutex mu;
  std::condition_variable cv;
  bool parado = false;                      // protegido por mu
  int listenerFd = -1;                      // protegido por mu; mientras Servir acepta
  int sirviendo = 0;                        // protegido por mu
  std::uint64_t siguiente = 0;              // protegido por mu
  std::map<std::uint64_t, Conexion> conexiones;  // protegido por mu
  std::vector<std::thread> acabados;        // protegido por mu; hilos que ya salieron

  void unirAcabados() {
    std::vector<std::thread> hilos;
    {
      std::lock_guard l(mu);
      hilos.swap(acabados);
    }
    for (auto& h : hilos) h.join();
  }

  void atender(std::uint64_t id, tcp::socket s);
  void olvidar(std::uint64_t id);
};

void Servidor::Estado::olvidar(std::uint64_t id) {
  std::lock_guard l(mu);
  auto it = conexiones.find(id);
  if (it != conexiones.end()) {
    acabados.push_back(std::move(it->second.hilo));
    conexiones.erase(it);
  }
  cv.notify_all();
}

void Servidor::Estado::atender(std::uint64_t id, tcp::socket s) {
  beast::flat_buffer b;
  bool drenar = false;
  for (;;) {
    bhttp::request_parser<bhttp::empty_body> p;
    p.header_limit(static_cast<std::uint32_t>(limiteCabecera));
    p.body_limit(boost::none);  // cada manejador pone el suyo al leer el cuerpo
    error_code ec;
    bhttp::read_header(s, b, p, ec);
    if (ec) {
      if (ec == bhttp::error::header_limit) {
        responderCrudo(s, bhttp::status::request_header_fields_too_large, "431 Request Header Fields Too Large");
        drenar = true;
      } else if (!esFinDeConexion(ec) && ec.category() == bhttp::make_error_code(bhttp::error::end_of_stream).category()) {
        responderCrudo(s, bhttp::status::bad_request, "400 Bad Request");
        drenar = true;
      }
      break;
    }
    Intercambio x(s, b, p);
    bool fallo = false;
    try {
      manejador(x);
    } catch (const std::exception& e) {
      anotarLog(std::string("servidor http: ") + std::string(x.ruta()) + ": " + e.what());
      fallo = true;
    } catch (...) {
      anotarLog(std::string("servidor http: ") + std::string(x.ruta()) + ": excepción desconocida");
      fallo = true;
    }
    if (!x.haRespondido()) {
      if (!fallo) anotarLog(std::string("servidor http: ") + std::string(x.ruta()) + ": sin respuesta");
      x.responderTexto(500, "500 Internal Server Error");
      fallo = true;
    }
    drenar = x.cuerpoPendiente();
    if (fallo || !x.mantener() || x.errorEscritura()) break;
  }
  {
    // A partir de aquí Parar ya no toca este descriptor.
    std::lock_guard l(mu);
    auto it = conexiones.find(id);
    if (it != conexiones.end()) it->second.fd = -1;
  }
  cerrarSuave(s, drenar);
  olvidar(id);
}

Servidor::Servidor(Manejador m) : Servidor(std::move(m), std::chrono::seconds(segundosInactividad)) {}

Servidor::Servidor(Manejador m, std::chrono::milliseconds inactividad) : st_(std::make_shared<Estado>()) {
  st_->manejador = std::move(m);
  st_->inactividad = inactividad;
}

Servidor::~Servidor() { Parar(); }

Error Servidor::Servir(tcp::acceptor& listener) {
  auto st = st_;
  int lfd = listener.native_handle();
  {
    std::lock_guard l(st->mu);
    if (st->parado) return Error();
    st->listenerFd = lfd;
    ++st->sirviendo;
  }
  error_code ecp;
  auto protocolo = listener.local_endpoint(ecp).protocol();
  Error err;
  for (;;) {
    st->unirAcabados();
    pollfd pf{lfd, POLLIN, 0};
    if (::poll(&pf, 1, -1) < 0 && errno != EINTR) {
      err = Error::delSistema("esperar conexión", errno);
      break;
    }
    int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      int e = errno;
      {
        std::lock_guard l(st->mu);
        if (st->parado) break;
      }
      if (e == EINTR || e == EAGAIN || e == ECONNABORTED || e == EPROTO || e == ENETDOWN || e == ENOPROTOOPT ||
          e == EHOSTDOWN || e == ENONET || e == EHOSTUNREACH || e == EOPNOTSUPP || e == ENETUNREACH)
        continue;
      if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) {
        std::this_thread::sleep_for(pausaAceptar);
        continue;
      }
      err = Error::delSistema("aceptar conexión", e);
      break;
    }
    tcp::socket s(st->io);
    error_code ec;
    s.assign(protocolo, fd, ec);
    if (ec) {
      ::close(fd);
      continue;
    }
    if (prepararSocket(s, st->inactividad)) continue;  // el socket se cierra al salir

    std::unique_lock l(st->mu);
    if (st->parado) break;  // `s` se cierra al salir
    auto id = st->siguiente++;
    auto& c = st->conexiones[id];
    c.fd = fd;
    try {
      // El hilo no puede olvidarse antes de estar registrado: necesita `mu`, que tenemos.
      c.hilo = std::thread([st, id, s = std::move(s)]() mutable { st->atender(id, std::move(s)); });
    } catch (const std::system_error& e) {
      st->conexiones.erase(id);
      l.unlock();
      anotarLog(std::string("servidor http: no se pudo crear un hilo: ") + e.what());
      std::this_thread::sleep_for(pausaAceptar);
    }
  }
  {
    std::lock_guard l(st->mu);
    st->listenerFd = -1;
    --st->sirviendo;
  }
  st->cv.notify_all();
  return err;
}

void Servidor::Parar() {
  auto st = st_;
  std::vector<std::thread> hilos;
  {
    std::unique_lock l(st->mu);
    st->parado = true;
    // shutdown() despierta a quien espera en accept/recv sin cerrar el descriptor, que sigue
    // siendo de su dueño.
    if (st->listenerFd >= 0) ::shutdown(st->listenerFd, SHUT_RDWR);
    for (auto& [id, c] : st->conexiones)
      if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
    st->cv.wait(l, [&] { return st->sirviendo == 0 && st->conexiones.empty(); });
    hilos.swap(st->acabados);
  }
  for (auto& h : hilos) h.join();
}

// --- escuchar ------------------------------------------------------------------------------

Resultado<std::unique_ptr<tcp::acceptor>> escuchar(asio::io_context& io, const std::string& host,
                                                   const std::string& puerto) {
  const std::string dir = host + ":" + puerto;
  unsigned numero = 0;
  auto [fin, ec1] = std::from_chars(puerto.data(), puerto.data() + puerto.size(), numero);
  if (puerto.empty() || ec1 != std::errc() || fin != puerto.data() + puerto.size() || numero > 65535)
    return Error::nuevo("escuchar en " + dir + ": puerto no válido");

  tcp::endpoint ep;
  error_code ec;
  auto ip = asio::ip::make_address(host, ec);
  if (!ec) {
    ep = tcp::endpoint(ip, static_cast<unsigned short>(numero));
  } else {
    tcp::resolver res(io);
    auto r = res.resolve(host, puerto, tcp::resolver::numeric_service, ec);
    if (ec || r.empty()) return Error::nuevo("escuchar en " + dir + ": " + (ec ? ec.message() : "sin dirección"));
    ep = r.begin()->endpoint();
  }

  int fd = ::socket(ep.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return Error::delSistema("escuchar en " + dir, errno);
  int uno = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &uno, sizeof uno);
  if (::bind(fd, ep.data(), static_cast<socklen_t>(ep.size())) < 0 || ::listen(fd, SOMAXCONN) < 0) {
    int e = errno;
    ::close(fd);
    return Error::delSistema("escuchar en " + dir, e);
  }
  auto a = std::make_unique<tcp::acceptor>(io);
  a->assign(ep.protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    return Error::nuevo("escuchar en " + dir + ": " + ec.message());
  }
  return a;
}

}  // namespace bv::http
