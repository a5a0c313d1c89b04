// "/directo" por HTTP de verdad: origen, CORS, métodos, cuerpos válidos y no válidos (también
// de más de 1 MiB), fallo de la impresora y anotación en el registro.
#include "estado/montaje.h"

namespace bv::prueba {
namespace {

// This is the only accepted Origin. Scheme, host and port must match exactly; the tests show
// uppercase, another port, https, localhost and a trailing slash are all refused.
const std::string origen = "http://127.0.0.1:8080";

// Every response to the accepted origin must carry this full CORS set, including 204, 400, 405 and
// 502, not just successful ones.
void tieneCors(const RespuestaPrueba& r) {
  EXPECT_EQ(cabecera(r, "Access-Control-Allow-Origin"), origen);
  EXPECT_EQ(cabecera(r, "Vary"), "Origin");
  EXPECT_EQ(cabecera(r, "Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
  EXPECT_EQ(cabecera(r, "Access-Control-Allow-Headers"), "Content-Type");
  EXPECT_EQ(cabecera(r, "Access-Control-Allow-Private-Network"), "true");
}

// Before `Conectar` there is no allowed origin, so even the matching Origin gets 403. After
// connecting to `origen + "/tpv"`, only the scheme, host and port part is accepted.
TEST(Directo, OrigenDistintoOSinConexionDa403SinCors) {
  WebServida w;
  // Sin código: nada vale, ni siquiera un origen cualquiera.
  for (auto m : {bhttp::verb::get, bhttp::verb::post, bhttp::verb::options}) {
    auto r = w.pedir(m, "/directo", "", {{"Origin", origen}});
    EXPECT_EQ(r.result_int(), 403u);
    EXPECT_EQ(r.body(), "Prohibido\n");
  }
  w.bucle.Conectar({origen + "/tpv", "t"});
  // The near-misses are: no Origin header, a trailing slash, another port, https, localhost
  // instead of the IP, the literal "null", and an uppercase scheme.
  const std::string otros[] = {"", origen + "/", "http://127.0.0.1:8081", "https://127.0.0.1:8080",
                               "http://localhost:8080", "null", "HTTP://127.0.0.1:8080"};
  for (const auto& o : otros) {
    for (auto m : {bhttp::verb::get, bhttp::verb::post, bhttp::verb::options}) {
      SCOPED_TRACE(o);
      std::map<std::string, std::string> cab;
      if (!o.empty()) cab["Origin"] = o;
      auto r = w.pedir(m, "/directo", "", cab);
      EXPECT_EQ(r.result_int(), 403u);
      EXPECT_EQ(r.body(), "Prohibido\n");
      EXPECT_EQ(cabecera(r, "Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(cabecera(r, "Access-Control-Allow-Origin"), "");
    }
  }
  // None of the refused requests may reach a printer.
  EXPECT_TRUE(w.impresoras->impresos().empty());
}

TEST(Directo, EstadoPreflightYMetodos) {
  WebServida w;
  w.bucle.Conectar({origen + "/tpv", "t"});
  const std::map<std::string, std::string> cab{{"Origin", origen}};

  auto g = w.pedir(bhttp::verb::get, "/directo", "", cab);
  EXPECT_EQ(g.result_int(), 200u);
  // GET reports the fake printers' default, "Caja", set in ImpresorasFalsas.
  EXPECT_EQ(g.body(), "{\"ok\":true,\"predeterminada\":\"Caja\",\"version\":\"2026.09.29\"}\n");
  EXPECT_EQ(cabecera(g, "Content-Type"), "application/json");
  tieneCors(g);

  // A preflight asking for POST and private-network access gets 204 with an empty body and the
  // same CORS headers.
  auto o = w.pedir(bhttp::verb::options, "/directo", "",
                   {{"Origin", origen}, {"Access-Control-Request-Method", "POST"},
                    {"Access-Control-Request-Private-Network", "true"}});
  EXPECT_EQ(o.result_int(), 204u);
  EXPECT_EQ(o.body(), "");
  tieneCors(o);

  // Any other method gets 405. HEAD responses are read without a body, so only their headers are
  // checked.
  for (auto m : {bhttp::verb::put, bhttp::verb::delete_, bhttp::verb::head}) {
    auto r = w.pedir(m, "/directo", "", cab);
    EXPECT_EQ(r.result_int(), 405u);
    if (m != bhttp::verb::head) {
      EXPECT_EQ(r.body(), "Método no permitido\n");
    }
    tieneCors(r);
    EXPECT_EQ(cabecera(r, "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(cabecera(r, "X-Content-Type-Options"), "nosniff");
  }
}

TEST(Directo, Impresiones) {
  WebServida w;
  w.bucle.Conectar({origen + "/tpv", "t"});
  // The explicit length 11 keeps the trailing NUL byte that a C string would drop, so the test
  // proves binary data reaches the printer intact.
  const std::string ticket = std::string("\x1b@hola\n\x1dV\x42\x00", 11);
  const std::string b64 = base64(ticket);
  const std::string unMiB(1024 * 1024, ' ');
  struct Caso {
    std::string nombre, cuerpo;
    unsigned estado;
    std::string respuesta;
    std::string impresora;  // donde debe salir; vacío: no se imprime
  };
  // Accepted bodies may have a null printer, extra keys, trailing text after the object, or
  // escaped CRLF inside the Base64. Bad Base64 (empty, unpadded, URL-safe alphabet) gives "ticket
  // no válido". Bad JSON, wrong types, cut-off objects or bodies over 1 MiB give "petición no
  // válida".
  const Caso casos[] = {
      {"predeterminada", "{\"escpos\":\"" + b64 + "\"}", 200, "{\"ok\":true}\n", "Caja"},
      {"impresora nula", "{\"escpos\":\"" + b64 + "\",\"impresora\":null,\"otro\":[1]}", 200, "{\"ok\":true}\n", "Caja"},
      {"impresora dada", "{\"impresora\":\"Barra\",\"escpos\":\"" + b64 + "\"} basura tras el objeto", 200,
       "{\"ok\":true}\n", "Barra"},
      {"Base64 con saltos", "{\"escpos\":\"" + b64.substr(0, 8) + "\\r\\n" + b64.substr(8) + "\"}", 200,
       "{\"ok\":true}\n", "Caja"},
      {"escpos vacío", "{\"escpos\":\"\"}", 400, "{\"error\":\"ticket no válido\"}\n", ""},
      {"escpos ausente", "{}", 400, "{\"error\":\"ticket no válido\"}\n", ""},
      {"escpos sin relleno", "{\"escpos\":\"" + b64.substr(0, b64.size() - 1) + "\"}", 400,
       "{\"error\":\"ticket no válido\"}\n", ""},
      {"escpos URL seguro", "{\"escpos\":\"-_-_\"}", 400, "{\"error\":\"ticket no válido\"}\n", ""},
      {"no es JSON", "hola", 400, "{\"error\":\"petición no válida\"}\n", ""},
      {"cuerpo vacío", "", 400, "{\"error\":\"petición no válida\"}\n", ""},
      {"no es objeto", "[\"" + b64 + "\"]", 400, "{\"error\":\"petición no válida\"}\n", ""},
      {"escpos número", "{\"escpos\":5}", 400, "{\"error\":\"petición no válida\"}\n", ""},
      {"impresora número", "{\"impresora\":1,\"escpos\":\"" + b64 + "\"}", 400,
       "{\"error\":\"petición no válida\"}\n", ""},
      {"objeto cortado", "{\"escpos\":\"" + b64, 400, "{\"error\":\"petición no válida\"}\n", ""},
      {"más de 1 MiB", "{\"escpos\":\"" + b64 + "\"" + unMiB + "}", 400, "{\"error\":\"petición no válida\"}\n", ""},
  };
  // This counts successful prints; each one must add exactly one job entry.
  std::size_t anotados = 0;
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nombre);
    auto antes = w.impresoras->impresos().size();
    auto r = w.pedir(bhttp::verb::post, "/directo", k.cuerpo, {{"Origin", origen}, {"Content-Type", "application/json"}});
    EXPECT_EQ(r.result_int(), k.estado);
    EXPECT_EQ(r.body(), k.respuesta);
    tieneCors(r);
    auto impresos = w.impresoras->impresos();
    if (k.impresora.empty()) {
      EXPECT_EQ(cabecera(r, "Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(cabecera(r, "X-Content-Type-Options"), "nosniff");
      EXPECT_EQ(impresos.size(), antes);
    } else {
      EXPECT_EQ(cabecera(r, "Content-Type"), "application/json");
      ASSERT_EQ(impresos.size(), antes + 1);
      EXPECT_EQ(impresos.back().nombre, k.impresora);
      EXPECT_EQ(impresos.back().datos, ticket);
      ++anotados;
      auto e = w.bucle.Estado();
      ASSERT_EQ(e.Trabajos.size(), anotados);
      // `front()` is the newest entry: its printer follows the current case (for example "Barra"
      // right after "Caja"). Direct prints are recorded with ID 0 and "sin conexión" as
      // destination.
      const auto& reg = e.Trabajos.front();
      EXPECT_EQ(reg.ID, 0);
      EXPECT_EQ(reg.Destino, "sin conexión");
      EXPECT_EQ(reg.Impresora, k.impresora);
      EXPECT_TRUE(reg.Ok);
      EXPECT_NE(reg.Hora, Instante{});
    }
  }
  // Rejected requests leave the job list unchanged.
  EXPECT_EQ(w.bucle.Estado().Trabajos.size(), anotados);  // los rechazados no se anotan
}

// `pedir` would set Content-Length. This test writes a chunked request over a raw socket instead,
// so the server cannot see the 2 MiB size up front and must cut the body while reading. It then
// answers 400 and does not keep the connection.
TEST(Directo, CuerpoTroceadoDeMasDe1MiBSeCorta) {
  WebServida w;
  w.bucle.Conectar({origen, "t"});
  boost::asio::io_context io;
  http::tcp::socket s(io);
  s.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(w.puerto))});
  bhttp::request<bhttp::string_body> r{bhttp::verb::post, "/directo", 11};
  r.set(bhttp::field::host, "localhost:" + w.puerto);
  r.set(bhttp::field::origin, origen);
  r.body() = "{\"escpos\":\"" + std::string(2 * 1024 * 1024, 'A') + "\"}";
  r.chunked(true);
  bhttp::write(s, r);
  boost::beast::flat_buffer b;
  RespuestaPrueba res;
  bhttp::read(s, b, res);
  EXPECT_EQ(res.result_int(), 400u);
  EXPECT_EQ(res.body(), "{\"error\":\"petición no válida\"}\n");
  EXPECT_FALSE(res.keep_alive());
  EXPECT_TRUE(w.impresoras->impresos().empty());
}

// A failing printer gives 502 and a job entry with Ok false and the printer's error text. The
// connection fields (Conectado, Error, UltimoPaso) must stay as they were before the request.
TEST(Directo, FalloDeLaImpresoraDa502YSeAnotaSinTocarElEnlace) {
  WebServida w;
  w.bucle.Conectar({origen, "t"});
  auto antes = w.bucle.Estado();
  auto r = w.pedir(bhttp::verb::post, "/directo", "{\"impresora\":\"Rota\",\"escpos\":\"" + base64("x") + "\"}",
                   {{"Origin", origen}});
  EXPECT_EQ(r.result_int(), 502u);
  EXPECT_EQ(r.body(), "{\"error\":\"la impresora no responde\"}\n");
  EXPECT_EQ(cabecera(r, "Content-Type"), "application/json");
  tieneCors(r);
  auto e = w.bucle.Estado();
  ASSERT_EQ(e.Trabajos.size(), 1u);
  EXPECT_FALSE(e.Trabajos[0].Ok);
  EXPECT_EQ(e.Trabajos[0].Error, "la impresora no responde");
  EXPECT_EQ(e.Trabajos[0].Impresora, "Rota");
  EXPECT_EQ(e.Conectado, antes.Conectado);
  EXPECT_EQ(e.Error, antes.Error);
  EXPECT_EQ(e.UltimoPaso, antes.UltimoPaso);
}

}  // namespace
}  // namespace bv::prueba
