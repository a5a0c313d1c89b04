// Cliente del protocolo de impresión contra el servicio de pruebas por HTTP de verdad.
#include <gtest/gtest.h>

#include <chrono>

#include "ayuda/servicio.h"
#include "comun/http_cliente.h"
#include "comun/sistema.h"
#include "comun/texto.h"
#include "impresion/cliente.h"

namespace bv {
namespace {

using nlohmann::json;
using prueba::ServicioTpv;
using prueba::servicioComun;

constexpr const char* version = "2026.09.29 beta";  // con espacio: viaja como "+"

// Before each test the shared service is reset. The Cliente is built from the service's config and
// the version string.
class ClienteTpv : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(s.ok()) << s.fallo();
    s.reiniciar();
  }
  // Las peticiones que ha visto el servicio.
  json peticiones() { return s.estado().at("peticiones"); }
  // Header names are compared case-insensitively against the recorded pairs. A missing header
  // returns "(falta)" so the comparison fails instead of throwing.
  std::string cabecera(const json& peticion, const std::string& nombre) {
    for (const auto& par : peticion.at("cabeceras"))
      if (minusculas(par[0].get<std::string>()) == minusculas(nombre)) return par[1];
    return "(falta)";
  }

  ServicioTpv& s = servicioComun();
  Config cfg = s.config();
  Cliente c{cfg, version};
};

// Siguiente on an empty queue succeeds with no job. Every query gives the action, then id when
// there is one, then token and version. print-next is a GET and the rest are POSTs with a form
// content type and a Content-Length that matches the body.
TEST_F(ClienteTpv, PeticionesExactas) {
  auto vacia = c.Siguiente(cfg);
  ASSERT_TRUE(vacia) << vacia.error().mensaje();
  EXPECT_FALSE(vacia->has_value());

  ASSERT_FALSE(c.Hecho(cfg, 42));
  ASSERT_FALSE(c.Error(cfg, 7, "sin papel en la impresora"));
  // Reporting an empty printer list sends impresoras=null.
  ASSERT_FALSE(c.Informar(cfg, {}, ""));
  // A width of 0 is left out of that printer's JSON entry, and the name keeps its non-ASCII
  // letter.
  ASSERT_FALSE(c.Informar(cfg, {{"Barra", 80}, {"Cocina ñ", 0}}, "Barra"));

  // The token is form-escaped and the version's space travels as "+".
  const std::string t = "token=" + escaparFormulario(s.token()) + "&v=2026.09.29+beta";
  auto p = peticiones();
  ASSERT_EQ(p.size(), 5u);
  EXPECT_EQ(p[0]["metodo"], "GET");
  EXPECT_EQ(p[0]["consulta"], "action=print-next&" + t);
  EXPECT_EQ(p[1]["metodo"], "POST");
  EXPECT_EQ(p[1]["consulta"], "action=print-done&id=42&" + t);
  EXPECT_EQ(p[1]["cuerpo"], "");
  EXPECT_EQ(p[2]["consulta"], "action=print-error&id=7&" + t);
  EXPECT_EQ(p[2]["cuerpo"], "error=sin+papel+en+la+impresora");
  EXPECT_EQ(p[3]["consulta"], "action=print-impresoras&" + t);
  EXPECT_EQ(p[3]["cuerpo"], "impresoras=null&predeterminada=");
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(cabecera(p[i], "Content-Type"), "application/x-www-form-urlencoded") << i;
    EXPECT_EQ(cabecera(p[i], "Content-Length"), std::to_string(p[i]["cuerpo"].get<std::string>().size()));
  }

  auto e = s.estado();
  EXPECT_EQ(e["hechos"], json::array({42}));
  EXPECT_EQ(e["errores"], json::parse(R"([{"id":7,"error":"sin papel en la impresora"}])"));
  EXPECT_EQ(e["informes"][0]["impresoras"], "null");
  EXPECT_EQ(e["informes"][1]["lista"], json::parse(R"([{"nombre":"Barra","ancho":80},{"nombre":"Cocina ñ"}])"));
  EXPECT_EQ(e["informes"][1]["predeterminada"], "Barra");
}

// Unknown members such as urgente and lineas are ignored. escpos stays the Base64 string as
// received.
TEST_F(ClienteTpv, TrabajoConMiembrosDeMas) {
  s.encolar(json::parse(R"([{"id":9,"destino":"Cocina","impresora":"Térmica","ancho":58,
                            "escpos":"G0A=","urgente":true,"lineas":[1,2]}])"));
  auto r = c.Siguiente(cfg);
  ASSERT_TRUE(r) << r.error().mensaje();
  ASSERT_TRUE(r->has_value());
  const Trabajo& t = **r;
  EXPECT_EQ(t.ID, 9);
  EXPECT_EQ(t.Destino, "Cocina");
  EXPECT_EQ(t.Impresora, "Térmica");
  EXPECT_EQ(t.Ancho, 58);
  EXPECT_EQ(t.Escpos, "G0A=");
}

// Cada clase de fallo con su mensaje; el token nunca aparece.
TEST_F(ClienteTpv, Fallos) {
  struct Caso {
    json fallo;
    std::string mensaje;  // prefijo del mensaje
  } casos[] = {
      {{{"modo", "estado"}, {"codigo", 503}}, "el TPV respondió 503"},
      {{{"modo", "estado"}, {"codigo", 404}}, "el TPV respondió 404"},
      {{{"modo", "json"}}, "respuesta del TPV no válida: "},
      {{{"modo", "vacio"}}, "respuesta del TPV no válida: "},
      {{{"modo", "cortar"}}, "sin conexión con el TPV: "},
  };
  for (const auto& caso : casos) {
    s.reiniciar();
    // Para siempre: libcurl repite una vez la petición si una conexión reutilizada muere.
    s.fallar(caso.fallo);
    auto r = c.Siguiente(cfg);
    ASSERT_FALSE(r) << caso.fallo;
    const std::string& m = r.error().mensaje();
    EXPECT_EQ(m.substr(0, caso.mensaje.size()), caso.mensaje) << m;
    EXPECT_EQ(m.find(s.token()), std::string::npos) << m;
    EXPECT_FALSE(es(r.error(), errCodigoNoVale));
  }
  s.reiniciar();
  s.fallar({{"modo", "estado"}, {"codigo", 500}, {"veces", 1}});
  EXPECT_EQ(c.Hecho(cfg, 1).mensaje(), "el TPV respondió 500");
}

// With a wrong token every call gets a 401 and returns the errCodigoNoVale sentinel.
TEST_F(ClienteTpv, CuatrocientosUnoEsElCentinela) {
  Config malo = cfg;
  malo.Token = "otro-token";
  auto r = c.Siguiente(malo);
  ASSERT_FALSE(r);
  EXPECT_TRUE(es(r.error(), errCodigoNoVale));
  EXPECT_TRUE(es(c.Hecho(malo, 1), errCodigoNoVale));
  EXPECT_TRUE(es(c.Error(malo, 1, "x"), errCodigoNoVale));
  EXPECT_TRUE(es(c.Informar(malo, {}, ""), errCodigoNoVale));
  EXPECT_EQ(r.error().mensaje(),
            "el código de conexión ya no vale: pega el código nuevo de Configuración → Impresión");
  // Un error con el mismo texto no es el centinela: se reconoce por identidad.
  EXPECT_FALSE(es(Error::nuevo(errCodigoNoVale.mensaje()), errCodigoNoVale));
}

TEST_F(ClienteTpv, SinConexionEnmascaraElToken) {
  const int cerrado = puertoLibre(41000);
  ASSERT_GT(cerrado, 0);
  // El token va también en el nombre para que el mensaje de libcurl lo cite.
  const std::string token = "secreto0123456789";
  // The host name carries the token, so an error message quoting the host would leak it. Both
  // Siguiente and Hecho must leave it out.
  Config sinServicio{"http://" + token + ".localhost:" + std::to_string(cerrado), token};
  auto r = c.Siguiente(sinServicio);
  ASSERT_FALSE(r);
  const std::string& m = r.error().mensaje();
  EXPECT_EQ(m.rfind("sin conexión con el TPV: ", 0), 0u) << m;
  EXPECT_EQ(m.find(token), std::string::npos) << m;
  EXPECT_EQ(c.Hecho(sinServicio, 3).mensaje().find(token), std::string::npos);
}

// A 302 on print-next is followed. A 307 on print-error repeats the POST with its body, so the
// error is recorded. That makes two requests per call, four in all.
TEST_F(ClienteTpv, SigueRedirecciones) {
  s.encolarBytes({"uno"});
  s.fallar({{"modo", "redirigir"}, {"codigo", 302}, {"veces", 1}, {"acciones", {"print-next"}}});
  auto r = c.Siguiente(cfg);
  ASSERT_TRUE(r) << r.error().mensaje();
  ASSERT_TRUE(r->has_value());
  // Un 307 repite el POST con su cuerpo.
  s.fallar({{"modo", "redirigir"}, {"codigo", 307}, {"veces", 1}, {"acciones", {"print-error"}}});
  ASSERT_FALSE(c.Error(cfg, (*r)->ID, "atasco"));
  auto e = s.estado();
  EXPECT_EQ(e["peticiones"].size(), 4u);
  EXPECT_EQ(e["errores"], json::parse(R"([{"id":1,"error":"atasco"}])"));
}

TEST_F(ClienteTpv, SubdominioDeLocalhostVaA127) {
  ServicioTpv tienda({"--host", "Tienda.localhost"});
  ASSERT_TRUE(tienda.ok()) << tienda.fallo();
  ASSERT_EQ(tienda.url(), "http://Tienda.localhost:" + std::to_string(tienda.puerto()));
  auto r = c.Siguiente(tienda.config());
  ASSERT_TRUE(r) << r.error().mensaje();
  auto p = tienda.estado()["peticiones"];
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(cabecera(p[0], "Host"), "Tienda.localhost:" + std::to_string(tienda.puerto()));

  struct {
    const char* anfitrion;
    bool local;
  } casos[] = {{"tienda.localhost", true}, {"A.B.LOCALHOST", true}, {"localhost", false},
               {"xlocalhost", false},      {"localhost.es", false}, {"127.0.0.1", false}};
  // marcarEnLocal is true only for names ending in ".localhost" in any case. It is false for bare
  // localhost, look-alike names and IP addresses.
  for (const auto& k : casos) EXPECT_EQ(marcarEnLocal(k.anfitrion), k.local) << k.anfitrion;
}

// El cliente HTTP general: límite de tiempo, cuerpo a un sumidero y subida por trozos.
TEST_F(ClienteTpv, ClienteHttpLimiteYTrozos) {
  OpcionesHttp op;
  op.limiteTotal = std::chrono::milliseconds(300);
  ClienteHttp http(op);
  // limiteTotal of 300 ms must cut off a response delayed 3 s well before 2 s have passed.
  s.fallar({{"modo", "retraso"}, {"segundos", 3}, {"veces", 1}});
  const auto ini = std::chrono::steady_clock::now();
  auto r = http.get(c.url(cfg, "print-next"));
  EXPECT_FALSE(r);
  EXPECT_LT(std::chrono::steady_clock::now() - ini, std::chrono::seconds(2));

  // Subida de un JSON en trozos de 5 bytes (chunked).
  const std::string ticket = R"({"tickets":[{"escpos":"QUJD","destino":"Trozos"}]})";
  std::size_t enviado = 0;
  PeticionHttp subida;
  subida.metodo = "POST";
  subida.url = "http://127.0.0.1:" + std::to_string(s.puerto()) + "/_control/encolar";
  // Each call copies at most 5 bytes, bounded by cap and by what is left. Returning 0 once
  // everything is sent ends the upload.
  subida.fuente = [&](char* d, std::size_t cap) -> Resultado<std::size_t> {
    std::size_t n = std::min<std::size_t>({5, cap, ticket.size() - enviado});
    std::copy_n(ticket.data() + enviado, n, d);
    enviado += n;
    return n;
  };
  auto sub = http.hacer(subida);
  ASSERT_TRUE(sub) << sub.error().mensaje();
  EXPECT_EQ(sub->estado, 200);

  // Con sumidero el cuerpo de un 2xx va al sumidero; el de un error queda en `cuerpo`.
  std::string recibido;
  PeticionHttp bajada;
  bajada.url = c.url(cfg, "print-next");
  // Receives the body pieces of a 2xx response. Returning an empty Error lets the transfer go on.
  bajada.sumidero = [&](std::string_view t) {
    recibido += t;
    return Error();
  };
  auto baj = http.hacer(bajada);
  ASSERT_TRUE(baj) << baj.error().mensaje();
  EXPECT_TRUE(baj->cuerpo.empty());
  EXPECT_NE(recibido.find("Trozos"), std::string::npos) << recibido;
  EXPECT_EQ(baj->cabecera("content-type"), "application/json");

  s.fallar({{"modo", "estado"}, {"codigo", 503}, {"veces", 1}});
  recibido.clear();
  // A 503 is not a failed call: it succeeds with estado 503 and the body in cuerpo, and the sink
  // gets nothing.
  auto mal = http.hacer(bajada);
  ASSERT_TRUE(mal);
  EXPECT_EQ(mal->estado, 503);
  EXPECT_EQ(mal->cuerpo, "fallo de prueba\n");
  EXPECT_TRUE(recibido.empty());

  // Un sumidero que falla corta la transferencia con su error.
  s.encolarBytes({"x"});
  // A sink that returns an error aborts the transfer, and the request fails with that same
  // message.
  bajada.sumidero = [](std::string_view) { return Error::nuevo("disco lleno"); };
  auto cortada = http.hacer(bajada);
  ASSERT_FALSE(cortada);
  EXPECT_EQ(cortada.error().mensaje(), "disco lleno");
}

}  // namespace
}  // namespace bv
