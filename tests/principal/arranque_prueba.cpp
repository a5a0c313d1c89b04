// El programa como proceso: instancia única, traspaso, edición, segundo plano y registro.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <regex>

#include "ayuda/agente.h"
#include "ayuda/temporal.h"

namespace bv::prueba {

namespace {

// Rereads the whole log from the scenario's data folder on every call, so each poll sees lines
// written since the last look.
std::string logDe(const Escenario& e) { return leer(e.carpetaDatos() + "/agente.log"); }

// Polls with esperarQue's default timeout until the text appears anywhere in the log, and returns
// its result, so false means the line never showed up in time.
bool esperarLog(const Escenario& e, const std::string& texto) {
  return esperarQue([&] { return logDe(e).find(texto) != std::string::npos; });
}

}  // namespace

// The first start logs, takes the port and opens its page through the faked xdg-open. A second
// start must hand off to it and exit 0 while the first still holds the port.
TEST(Arranque, EdicionImpresionYSegundoArranque) {
  Escenario e;
  e.variables["BV_NO_INSTALAR"] = "1";
  e.herramienta("xdg-open");
  Agente primero(binImpresion(), e);
  ASSERT_TRUE(esperarPuerto(e.puerto));
  ASSERT_TRUE(esperarLog(e, "programa de impresión 2026.09.29 en marcha"));
  // La línea lleva fecha y hora "aaaa/mm/dd hh:mm:ss ".
  EXPECT_TRUE(std::regex_search(logDe(e), std::regex(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d programa de)")));
  // The page address is loopback plus the scenario port plus a trailing slash. The tool record
  // must hold that exact call followed by a newline.
  const std::string base = "http://127.0.0.1:" + e.puerto + "/";
  ASSERT_TRUE(e.esperarLlamada("xdg-open " + base + "\n"));
  EXPECT_EQ(quienEscucha(e.puerto), primero.pid());

  // El segundo arranque abre la página de la instancia que corre y termina con 0.
  std::filesystem::remove(e.registroHerramientas());
  // The tool record was removed just before this start, so the next esperarLlamada can only match
  // a call made by the second start, not the one left by the first.
  Agente segundo(binImpresion(), e);
  auto fin = segundo.esperarFin();
  ASSERT_TRUE(fin);
  // On failure this prints the exit status text and the process output together.
  EXPECT_TRUE(fin->fin.ok()) << fin->fin.texto() << " " << fin->salida;
  ASSERT_TRUE(e.esperarLlamada("xdg-open " + base + "\n"));
  EXPECT_EQ(quienEscucha(e.puerto), primero.pid());
}

// The local edition hands off differently: the second start makes the page open in the window with
// "abrir" appended to the base address.
TEST(Arranque, EdicionLocalTraspasaAAbrirEnLaVentana) {
  Escenario e;
  e.variables["BV_NO_INSTALAR"] = "1";
  e.herramienta("chromium");
  Agente primero(binTpv(), e);
  ASSERT_TRUE(esperarPuerto(e.puerto));
  ASSERT_TRUE(esperarLog(e, "programa de Bolvarte Local 2026.09.29 en marcha"));
  const std::string base = "http://127.0.0.1:" + e.puerto + "/";
  // The first start launches the browser tool in app mode and full screen on the base page.
  ASSERT_TRUE(e.esperarLlamada("chromium --app=" + base + " --start-fullscreen"));

  Agente segundo(binTpv(), e);
  auto fin = segundo.esperarFin();
  ASSERT_TRUE(fin);
  EXPECT_TRUE(fin->fin.ok());
  EXPECT_TRUE(e.esperarLlamada("chromium --app=" + base + "abrir --start-fullscreen"));
}

// Only the exact lowercase "local" picks the local edition; "Local" and " local" both fall back to
// the print edition, as the label in the startup log line shows.
TEST(Arranque, ModoSoloConLaPalabraExacta) {
  struct Caso { const char* modo; const char* etiqueta; };
  for (const auto& c : {Caso{"Local", "impresión"}, Caso{" local", "impresión"}, Caso{"local", "Bolvarte Local"}}) {
    Escenario e;
    e.variables["BV_NO_INSTALAR"] = "1";
    e.variables["BV_MODO"] = c.modo;
    Agente a(binImpresion(), e, {"--segundo-plano"});
    EXPECT_TRUE(esperarLog(e, std::string("programa de ") + c.etiqueta + " 2026.09.29")) << c.modo;
  }
}

// Leaving the block stops both agents. After that the tool record must not exist, which shows that
// neither start called a faked tool.
TEST(Arranque, SegundoPlanoNoAbreNada) {
  Escenario e;
  e.variables["BV_NO_INSTALAR"] = "1";
  e.herramienta("xdg-open");
  {
    Agente a(binImpresion(), e, {"--segundo-plano"});
    ASSERT_TRUE(esperarLog(e, "en marcha"));
    // Un segundo arranque en segundo plano tampoco abre nada.
    Agente b(binImpresion(), e, {"--segundo-plano"});
    auto fin = b.esperarFin();
    ASSERT_TRUE(fin);
    EXPECT_TRUE(fin->fin.ok());
  }
  EXPECT_FALSE(std::filesystem::exists(e.registroHerramientas()));

  // Como segundo argumento no cuenta.
  Agente c(binImpresion(), e, {"otro", "--segundo-plano"});
  // The flag counts only as the first argument; with "otro" before it, the agent opens its page as
  // usual.
  EXPECT_TRUE(e.esperarLlamada("xdg-open http://127.0.0.1:" + e.puerto + "/"));
}

// A BV_PUERTO that is not a number makes the program act as if another instance held the port: it
// exits 0 and opens an address that holds the raw value.
TEST(Arranque, PuertoInservibleSeTrataComoOtraInstancia) {
  Escenario e;
  e.variables["BV_NO_INSTALAR"] = "1";
  e.variables["BV_PUERTO"] = "no-es-un-puerto";
  e.herramienta("xdg-open");
  Agente a(binImpresion(), e);
  auto fin = a.esperarFin();
  ASSERT_TRUE(fin);
  EXPECT_TRUE(fin->fin.ok());
  EXPECT_TRUE(e.esperarLlamada("xdg-open http://127.0.0.1:no-es-un-puerto/"));
}

TEST(Arranque, RegistroRotaAlPasarDeUnMiB) {
  Escenario e;
  e.variables["BV_NO_INSTALAR"] = "1";
  std::filesystem::create_directories(e.carpetaDatos());
  // 1048577 is one byte over 1 MiB (1048576), enough to trigger rotation at startup.
  const std::string viejo(1048577, 'v');
  escribir(e.carpetaDatos() + "/agente.log", viejo);
  Agente a(binImpresion(), e, {"--segundo-plano"});
  ASSERT_TRUE(esperarLog(e, "en marcha"));
  // The old log moves whole to agente.log.1, and the new log holds none of its 'v' bytes.
  EXPECT_EQ(leer(e.carpetaDatos() + "/agente.log.1"), viejo);
  EXPECT_EQ(logDe(e).find('v'), std::string::npos);
}

// A config file that is not JSON does not stop the program: it still listens on its port and logs
// startup, and the file keeps its bytes.
TEST(Arranque, ConfigRotaArrancaSinConectar) {
  Escenario e;
  e.variables["BV_NO_INSTALAR"] = "1";
  e.variables["BV_CONFIG"] = e.tmp / "config.json";
  escribir(e.tmp / "config.json", "{ esto no es json");
  Agente a(binImpresion(), e, {"--segundo-plano"});
  ASSERT_TRUE(esperarPuerto(e.puerto));
  ASSERT_TRUE(esperarLog(e, "en marcha"));
  EXPECT_EQ(leer(e.tmp / "config.json"), "{ esto no es json");  // nada se pierde
}

}  // namespace bv::prueba

namespace bv::prueba {

// La edición local para con orden ante SIGTERM (estado 0); la de impresión no captura señales.
TEST(Arranque, SenalesSegunEdicion) {
  struct Caso { std::string bin; bool sale0; };
  for (const auto& c : {Caso{binTpv(), true}, Caso{binImpresion(), false}}) {
    Escenario e;
    e.variables["BV_NO_INSTALAR"] = "1";
    Agente a(c.bin, e, {"--segundo-plano"});
    // SIGTERM is sent only after this line, because signals are set up before it; sent earlier, it
    // would reach the default handler in both editions.
    ASSERT_TRUE(esperarLog(e, "en marcha"));  // las señales se preparan antes de esta línea
    ::kill(a.pid(), SIGTERM);
    auto fin = a.esperarFin();
    ASSERT_TRUE(fin) << c.bin;
    // The print edition dies from the signal itself, which esperarFin reports as "signal:
    // terminated".
    if (c.sale0)
      EXPECT_TRUE(fin->fin.ok()) << fin->fin.texto();
    else
      EXPECT_EQ(fin->fin.texto(), "signal: terminated");
  }
}

}  // namespace bv::prueba
