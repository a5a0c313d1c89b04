// Bucle de impresión contra el servicio de pruebas, con un reloj inyectado (sin esperas reales).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "ayuda/servicio.h"
#include "ayuda/temporal.h"
#include "comun/texto.h"
#include "impresion/bucle.h"

namespace bv {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using prueba::ServicioTpv;
using prueba::servicioComun;

// Impresoras de mentira: apuntan lo impreso y dejan forzar fallos y engancharse a las llamadas.
class ImpresorasFalsas final : public Impresoras {
 public:
  // The hook runs before mu is taken, so it can call back into Bucle without deadlocking here. A
  // print to the name in rota returns the lp error and records nothing.
  bv::Error Imprimir(const std::string& nombre, std::string_view datos) const override {
    if (alImprimir) alImprimir();
    std::lock_guard lk(mu);
    if (nombre == rota) return bv::Error::nuevo("lp: la impresora no responde");
    impresos.emplace_back(nombre, std::string(datos));
    return {};
  }
  // Each call is counted even when listaFalla makes it fail. As with printing, the hook runs
  // outside the lock.
  Resultado<std::vector<Impresora>> Lista() const override {
    if (alListar) alListar();
    std::lock_guard lk(mu);
    ++listados;
    if (listaFalla) return bv::Error::nuevo("lpstat: no hay servidor");
    return lista;
  }
  // The fixed default matches the first entry of lista.
  std::string Predeterminada() const override { return "Barra"; }

  // Guards impresos and listados. Those two are mutable because the overridden Imprimir and Lista
  // are const.
  mutable std::mutex mu;
  std::vector<Impresora> lista{{"Barra", 80}, {"Cocina", 58}};
  bool listaFalla = false;
  std::string rota;  // nombre de la impresora que falla
  std::function<void()> alImprimir, alListar;
  mutable int listados = 0;
  mutable std::vector<std::pair<std::string, std::string>> impresos;
};

// Before each test the shared service is reset. Each test builds a Cliente from the service's
// config, a set of fake printers, and a Bucle whose clock reads ahora, so avanzar moves time
// without sleeping.
class BuclePrueba : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(s.ok()) << s.fallo();
    s.reiniciar();
  }
  // Acciones pedidas al servicio, en orden.
  std::vector<std::string> acciones() {
    // Returns the action field of each recorded request's query, or "?" when a request has none.
    std::vector<std::string> r;
    const json e = s.estado();
    for (const auto& p : e["peticiones"])
      r.push_back(campoFormulario(p["consulta"].get<std::string>(), "action").value_or("?"));
    return r;
  }
  void avanzar(Duracion d) {
    std::lock_guard lk(muReloj);
    ahora += d;
  }

  ServicioTpv& s = servicioComun();
  Cliente c{s.config(), "2026.09.29"};
  std::shared_ptr<ImpresorasFalsas> imp = std::make_shared<ImpresorasFalsas>();
  std::mutex muReloj;
  // A clock far from Instante{} lets tests tell a recorded step time from the zero default.
  Instante ahora = Instante{} + std::chrono::hours(24 * 365 * 50);
  // The third argument is the clock. It reads ahora under muReloj, the same lock avanzar takes.
  Bucle b{c, imp, [this] {
            std::lock_guard lk(muReloj);
            return ahora;
          }};
};

// The first step reports the printers and then polls. A new report needs 300 s: after 299 s none
// is sent, and one more second sends one. Detectar and Conectar each force a report on the next
// step, and a step after that sends none.
TEST_F(BuclePrueba, InformeDeImpresorasCuandoToca) {
  EXPECT_EQ(b.Paso(), esperaVacia);
  EXPECT_EQ(acciones(), (std::vector<std::string>{"print-impresoras", "print-next"}));
  auto informe = s.estado()["informes"][0];
  EXPECT_EQ(informe["lista"], json::parse(R"([{"nombre":"Barra","ancho":80},{"nombre":"Cocina","ancho":58}])"));
  EXPECT_EQ(informe["predeterminada"], "Barra");
  EXPECT_EQ(b.Estado().Impresoras, imp->lista);

  const auto informes = [&] { return s.estado()["informes"].size(); };
  avanzar(299s);
  b.Paso();
  EXPECT_EQ(informes(), 1u);
  avanzar(1s);
  b.Paso();
  EXPECT_EQ(informes(), 2u);
  b.Detectar();
  b.Paso();
  EXPECT_EQ(informes(), 3u);
  b.Conectar(s.config());
  b.Paso();
  EXPECT_EQ(informes(), 4u);
  b.Paso();
  EXPECT_EQ(informes(), 4u);
}

// A 500 on the report neither marks the loop disconnected nor delays polling, and the report is
// retried on the very next step.
TEST_F(BuclePrueba, InformeFallidoNoFrenaElSondeo) {
  s.fallar({{"modo", "estado"}, {"codigo", 500}, {"veces", 1}, {"acciones", {"print-impresoras"}}});
  EXPECT_EQ(b.Paso(), esperaVacia);
  auto e = b.Estado();
  EXPECT_TRUE(e.Conectado);
  EXPECT_EQ(e.Error, "");
  EXPECT_TRUE(e.Impresoras.empty());
  // Se repite en el paso siguiente, aunque no hayan pasado 300 s.
  b.Paso();
  EXPECT_EQ(acciones(), (std::vector<std::string>{"print-impresoras", "print-next", "print-impresoras",
                                                  "print-next"}));
  EXPECT_EQ(b.Estado().Impresoras, imp->lista);

  // Si no se pueden listar, no hay informe pero sí sondeo.
  s.reiniciar();
  imp->listaFalla = true;
  b.Detectar();
  EXPECT_EQ(b.Paso(), esperaVacia);
  // When listing fails, no report is sent, and the step still polls.
  EXPECT_EQ(acciones(), (std::vector<std::string>{"print-next"}));
}

// On polling errors the wait doubles from 2 s and caps at 30 s. An empty-queue reply resets the
// wait and clears the error. A dropped connection starts again at 2 s, and Conectar resets the
// wait as well.
TEST_F(BuclePrueba, EsperaCreceYSeReinicia) {
  s.fallar({{"modo", "estado"}, {"codigo", 503}, {"veces", 6}, {"acciones", {"print-next"}}});
  std::vector<Duracion> esperas;
  for (int i = 0; i < 6; ++i) esperas.push_back(b.Paso());
  EXPECT_EQ(esperas, (std::vector<Duracion>{2s, 4s, 8s, 16s, 30s, 30s}));
  auto e = b.Estado();
  EXPECT_FALSE(e.Conectado);
  EXPECT_EQ(e.Error, "el TPV respondió 503");
  EXPECT_NE(e.UltimoPaso, Instante{});

  EXPECT_EQ(b.Paso(), esperaVacia);  // cola vacía: espera a 0
  EXPECT_TRUE(b.Estado().Conectado);
  EXPECT_EQ(b.Estado().Error, "");
  s.fallar({{"modo", "cortar"}, {"acciones", {"print-next"}}});
  EXPECT_EQ(b.Paso(), 2s);
  EXPECT_EQ(b.Paso(), 4s);
  EXPECT_EQ(b.Estado().Error.rfind("sin conexión con el TPV: ", 0), 0u) << b.Estado().Error;
  // Conectar también la deja a 0.
  b.Conectar(s.config());
  EXPECT_EQ(b.Paso(), 2s);
}

// A 401 returns esperaCodigo without touching the backoff. Two 502 replies give 2 s and 4 s, two
// 401 replies give esperaCodigo, and the next 502 goes on at 8 s.
TEST_F(BuclePrueba, CodigoNoValeEspera30SinTocarLaEspera) {
  s.fallar({{"modo", "estado"}, {"codigo", 502}, {"veces", 2}, {"acciones", {"print-next"}}});
  s.fallar({{"modo", "401"}, {"veces", 2}, {"acciones", {"print-next"}}});
  s.fallar({{"modo", "estado"}, {"codigo", 502}, {"veces", 1}, {"acciones", {"print-next"}}});
  EXPECT_EQ(b.Paso(), 2s);
  EXPECT_EQ(b.Paso(), 4s);
  EXPECT_EQ(b.Paso(), esperaCodigo);
  EXPECT_EQ(b.Paso(), esperaCodigo);
  auto e = b.Estado();
  EXPECT_FALSE(e.Conectado);
  EXPECT_EQ(e.Error, "el código de conexión ya no vale: pega el código nuevo de Configuración → Impresión");
  EXPECT_EQ(b.Paso(), 8s);
}

// The four jobs go to the default printer, a named printer, a job with bad Base64 and a failing
// printer. A printed job returns 0 so the next one is fetched at once. The first failure waits 2
// s, the second grows to 4 s, and the emptied queue returns esperaVacia.
TEST_F(BuclePrueba, TrabajosImpresosYFallidos) {
  const std::string bytes("\x1b@hola\n\x1dV\x42\x00", 11);
  auto ids = s.encolar(json::array({
      {{"escpos", base64(bytes)}, {"destino", "Barra"}},                         // a la predeterminada
      {{"escpos", base64("cocina")}, {"impresora", "Cocina"}, {"destino", "Cocina"}},
      {{"escpos", "esto no es base64!"}, {"destino", "Terraza"}},
      {{"escpos", base64("x")}, {"impresora", "Rota"}},
  }));
  imp->rota = "Rota";
  ASSERT_EQ(ids.size(), 4u);

  EXPECT_EQ(b.Paso(), Duracion(0));
  EXPECT_EQ(b.Paso(), Duracion(0));
  EXPECT_EQ(b.Paso(), 2s);  // Base64 mala: espera
  EXPECT_EQ(b.Paso(), 4s);  // impresora rota: sigue creciendo
  EXPECT_EQ(b.Paso(), esperaVacia);

  EXPECT_EQ(imp->impresos, (std::vector<std::pair<std::string, std::string>>{{"Barra", bytes}, {"Cocina", "cocina"}}));
  auto e = s.estado();
  EXPECT_EQ(e["hechos"], json({ids[0], ids[1]}));
  ASSERT_EQ(e["errores"].size(), 2u);
  EXPECT_EQ(e["errores"][0]["id"], ids[2]);
  EXPECT_EQ(e["errores"][0]["error"].get<std::string>().rfind("base64 no válido", 0), 0u) << e["errores"][0];
  EXPECT_EQ(e["errores"][1]["error"], "lp: la impresora no responde");

  // Trabajos lists the newest job first: t[3] is the first queued job and t[0] the last. Each
  // entry's time comes from the injected clock.
  auto t = b.Estado().Trabajos;
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[3].ID, ids[0]);
  EXPECT_EQ(t[3].Impresora, "Barra");
  EXPECT_EQ(t[3].Destino, "Barra");
  EXPECT_TRUE(t[3].Ok);
  EXPECT_EQ(t[3].Error, "");
  EXPECT_EQ(t[1].Destino, "Terraza");
  EXPECT_FALSE(t[1].Ok);
  EXPECT_EQ(t[1].Error, e["errores"][0]["error"]);
  EXPECT_EQ(t[0].Impresora, "Rota");
  EXPECT_EQ(t[0].Error, "lp: la impresora no responde");
  EXPECT_EQ(t[0].Hora, ahora);
}

// Byte positions in the messages are zero-based: in "QUJD!" the "!" sits at offset 4. Data after a
// full padded group, extra padding and URL-safe characters are all rejected. A length that is not
// a multiple of four reports missing padding along with the length.
TEST_F(BuclePrueba, MensajeDeBase64Mala) {
  struct {
    const char* escpos;
    const char* mensaje;
  } casos[] = {
      {"QUJD!", "base64 no válido en el byte 4"},
      {"QUJ", "base64 no válido: falta relleno al final (3 bytes)"},
      {"QQ=A", "base64 no válido en el byte 3"},
      {"QUJD====", "base64 no válido en el byte 4"},
      {"QUJD-_==", "base64 no válido en el byte 4"},
  };
  for (const auto& k : casos) {
    s.reiniciar();
    s.encolar(json::array({{{"escpos", k.escpos}}}));
    b.Paso();
    auto e = s.estado()["errores"];
    ASSERT_EQ(e.size(), 1u) << k.escpos;
    EXPECT_EQ(e[0]["error"], k.mensaje) << k.escpos;
  }
  // None of the invalid jobs reached a printer.
  EXPECT_TRUE(imp->impresos.empty());
}

// Con la impresora de archivo: los bytes salen tal cual y el registro guarda los 20 más nuevos.
TEST_F(BuclePrueba, RegistroDeVeinteConImpresoraDeArchivo) {
  prueba::CarpetaTemporal tmp;
  // This second loop shares the client but prints to a file with width 80, so every log entry
  // names the printer "Archivo".
  Bucle conArchivo(c, nuevaImpresoraArchivo(tmp / "tickets.bin", 80));
  std::string esperado;
  std::vector<std::string> tickets;
  for (int i = 1; i <= 21; ++i) tickets.push_back("\x1b@ticket " + std::to_string(i) + "\n\x1dV\x01");
  auto ids = s.encolarBytes(tickets);
  // All 21 jobs succeed, so each step returns 0 and the file holds every ticket in queue order.
  for (int i = 0; i < 21; ++i) ASSERT_EQ(conArchivo.Paso(), Duracion(0)) << i;
  for (const auto& t : tickets) esperado += t;
  EXPECT_EQ(prueba::leer(tmp / "tickets.bin"), esperado);

  auto t = conArchivo.Estado().Trabajos;
  // The log keeps maxTrabajos entries, newest first. ids[20] leads, ids[1] is the oldest kept and
  // ids[0] has been dropped, while the service still counts all 21 as done.
  ASSERT_EQ(t.size(), maxTrabajos);
  EXPECT_EQ(t.front().ID, ids[20]);
  EXPECT_EQ(t.back().ID, ids[1]);
  for (const auto& r : t) EXPECT_EQ(r.Impresora, "Archivo");
  EXPECT_EQ(s.estado()["hechos"].size(), 21u);
}

// Ni el informe ni la impresión retienen el cerrojo: la página puede leer el estado mientras.
TEST_F(BuclePrueba, SinCerrojoAlInformarNiAlImprimir) {
  // Calls Estado on another thread and waits up to 5 s. If Paso held the state lock while listing
  // or printing, Estado would block and this would return false.
  auto leeSinEsperar = [this] {
    auto f = std::async(std::launch::async, [this] { return b.Estado(); });
    return f.wait_for(5s) == std::future_status::ready;
  };
  std::atomic<bool> alListar{false}, alImprimir{false};
  imp->alListar = [&] { alListar = leeSinEsperar(); };
  imp->alImprimir = [&] { alImprimir = leeSinEsperar(); };
  s.encolarBytes({"a"});
  EXPECT_EQ(b.Paso(), Duracion(0));
  EXPECT_TRUE(alListar);
  EXPECT_TRUE(alImprimir);
}

// Página, impresión directa y bucle a la vez (para ThreadSanitizer).
TEST_F(BuclePrueba, UsoDesdeVariosHilos) {
  // With 15 tickets and 16 steps, the last step meets an empty queue. Meanwhile the other thread
  // reads state, adds direct prints and asks for detection, and the log must never exceed
  // maxTrabajos.
  std::vector<std::string> tickets(15, "t");
  s.encolarBytes(tickets);
  std::atomic<bool> fin{false};
  std::thread pagina([&] {
    while (!fin) {
      auto e = b.Estado();
      (void)b.Origen();
      (void)b.DebePasar();
      b.Anotar({ahora, 0, "sin conexión", "Barra", true, ""});
      b.Detectar();
      ASSERT_LE(e.Trabajos.size(), maxTrabajos);
    }
  });
  for (int i = 0; i < 16; ++i) b.Paso();
  fin = true;
  pagina.join();
  EXPECT_EQ(s.estado()["hechos"].size(), 15u);
}

// An empty token makes DebePasar false, but Paso still runs: it gets a 401, returns esperaCodigo,
// and afterwards DebePasar is true.
TEST_F(BuclePrueba, UnPasoSinTokenBastaParaSeguir) {
  b.Conectar({s.url(), ""});
  EXPECT_FALSE(b.DebePasar());
  EXPECT_EQ(b.Paso(), esperaCodigo);  // 401 sin token
  EXPECT_TRUE(b.DebePasar());
}

// Origen keeps the scheme in lowercase plus the host and port as given, host case included, and
// drops path, query and fragment. A missing scheme, an empty host or an unparsable string give "".
// URL always returns the input unchanged.
TEST(BucleSolo, Origen) {
  struct {
    const char* url;
    const char* origen;
  } casos[] = {
      {"http://127.0.0.1:8080/tpv", "http://127.0.0.1:8080"},
      {"", ""},
      {"https://tpv.example.com/", "https://tpv.example.com"},
      {"HTTPS://Tpv.Example.com:8443/a/b?c=d#e", "https://Tpv.Example.com:8443"},
      {"http://[::1]:9000/x", "http://[::1]:9000"},
      {"127.0.0.1:8080", ""},
      {"http:///sin-anfitrion", ""},
      {"no es una dirección", ""},
  };
  Cliente c({}, "v");
  // A null printer set is enough here, since only Conectar, Origen and URL are used.
  Bucle b(c, nullptr);
  for (const auto& k : casos) {
    b.Conectar({k.url, "t"});
    EXPECT_EQ(b.Origen(), k.origen) << k.url;
    EXPECT_EQ(b.URL(), k.url);
  }
}

// DebePasar is false before any connection, true with a token and false with an empty token.
// Anotar adds a log entry but does not count as a step.
TEST(BucleSolo, DebePasar) {
  Cliente c({}, "v");
  Bucle b(c, nullptr);
  EXPECT_FALSE(b.DebePasar());
  b.Conectar({"http://127.0.0.1:1", "t"});
  EXPECT_TRUE(b.DebePasar());
  b.Conectar({"http://127.0.0.1:1", ""});
  EXPECT_FALSE(b.DebePasar());
  b.Anotar({Instante{}, 0, "sin conexión", "Barra", true, ""});  // una impresión directa no es un paso
  EXPECT_FALSE(b.DebePasar());
  EXPECT_EQ(b.Estado().Trabajos.size(), 1u);
}

}  // namespace
}  // namespace bv
