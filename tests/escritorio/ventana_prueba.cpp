// Ventana de aplicación, navegador predeterminado y lanzador del escritorio, con herramientas de
// mentira (navegadores, xdg-open, xdg-user-dir, gio) en un PATH propio.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "ayuda/agente.h"
#include "ayuda/temporal.h"
#include "escritorio/acceso_directo.h"
#include "escritorio/instalacion.h"
#include "escritorio/ventana.h"

namespace bv::prueba {

namespace {

namespace fs = std::filesystem;

// HOME temporal y PATH = solo la carpeta de herramientas de mentira (nunca el chromium de verdad).
class Escritorio : public ::testing::Test {
 protected:
  Escenario e;
  // PATH is exactly `e.bin`, so only the fake tools created by each test can be found.
  VariableEntorno home{"HOME", e.home.c_str()};
  VariableEntorno path{"PATH", e.bin.c_str()};
};

using Ventana = Escritorio;
using AccesoDirecto = Escritorio;

// This builds the expected logged command line after the program name: the URL as `--app=`, the
// profile under HOME's data folder, and a trailing newline added by the fake tool's log.
std::string argumentosVentana(const std::string& url, const std::string& home) {
  return " --app=" + url + " --start-fullscreen --user-data-dir=" + home +
         "/.local/share/bolvarte/ventana --no-first-run --no-default-browser-check --disable-features=Translate\n";
}

}  // namespace

// The cases fix the preference order: google-chrome and google-chrome-stable beat chromium,
// chromium beats chromium-browser, and chromium-browser beats microsoft-edge. Directories and
// files without the execute bit are skipped, and with no candidate the result is an empty string.
TEST(NavegadorApp, PrimeroDeLaTablaQueSeaArchivoEjecutable) {
  struct Caso {
    std::vector<std::string> scripts;
    std::vector<std::string> carpetas;    // entradas con nombre de navegador que son carpetas
    std::vector<std::string> noEjecutables;
    std::string esperado;                 // nombre, o vacío
  };
  const Caso casos[] = {
      {{"chromium", "google-chrome"}, {}, {}, "google-chrome"},
      {{"chromium", "google-chrome-stable"}, {}, {}, "google-chrome-stable"},
      {{"microsoft-edge", "chromium-browser", "chromium"}, {}, {}, "chromium"},
      {{"microsoft-edge", "chromium-browser"}, {}, {}, "chromium-browser"},
      {{"microsoft-edge"}, {"chromium"}, {}, "microsoft-edge"},
      {{"microsoft-edge"}, {}, {"google-chrome"}, "microsoft-edge"},
      {{}, {"chromium"}, {}, ""},
      {{}, {}, {}, ""},
  };
  for (const auto& c : casos) {
    // A fresh Escenario per case keeps scripts, folders and files from earlier cases out of the
    // PATH.
    Escenario e;
    VariableEntorno path("PATH", e.bin.c_str());
    for (const auto& s : c.scripts) e.herramienta(s);
    for (const auto& d : c.carpetas) fs::create_directory(e.bin + "/" + d);
    for (const auto& n : c.noEjecutables) escribir(e.bin + "/" + n, "#!/bin/sh\n", 0644);
    // A found browser is returned as the absolute path inside `e.bin`, not as its bare name.
    EXPECT_EQ(navegadorApp(), c.esperado.empty() ? "" : e.bin + "/" + c.esperado) << c.esperado;
  }
}

// A directory named chromium in the first PATH entry must be skipped, and the search must continue
// into the second entry where the real executable lives.
TEST(NavegadorApp, UnaCarpetaDelPathNoTapaAlProgramaDeOtraCarpeta) {
  Escenario e;
  const std::string otra = e.tmp / "otra";
  fs::create_directory(otra);
  fs::create_directory(e.bin + "/chromium");
  escribir(otra + "/chromium", "#!/bin/sh\n", 0755);
  VariableEntorno path("PATH", (e.bin + ":" + otra).c_str());
  EXPECT_EQ(navegadorApp(), otra + "/chromium");
}

// google-chrome is chosen over chromium, and xdg-open is never called because the browser started.
TEST_F(Ventana, AbreElPrimerNavegadorConLosSeisArgumentos) {
  e.herramienta("chromium");
  e.herramienta("google-chrome");
  e.herramienta("xdg-open");
  abrirVentana("http://127.0.0.1:9181/abrir");
  // The launch happens in the background, so the test waits for the tool's log line before reading
  // it.
  ASSERT_TRUE(e.esperarLlamada("\n"));
  EXPECT_EQ(leer(e.registroHerramientas()),
            "google-chrome" + argumentosVentana("http://127.0.0.1:9181/abrir", e.home));
  // El perfil lo crea el navegador, nunca el agente.
  EXPECT_FALSE(fs::exists(e.home + "/.local/share/bolvarte/ventana"));
}

TEST_F(Ventana, SinNavegadorOSiNoArrancaVaAXdgOpen) {
  e.herramienta("xdg-open");
  abrirVentana("http://127.0.0.1:9180/");
  ASSERT_TRUE(e.esperarLlamada("\n"));
  // With no browser found, the URL is passed to xdg-open as its only argument.
  EXPECT_EQ(leer(e.registroHerramientas()), "xdg-open http://127.0.0.1:9180/\n");

  // Un navegador que está pero no se puede arrancar (intérprete inexistente).
  fs::remove(e.registroHerramientas());
  // The file is executable, so it is picked as the browser, but its interpreter does not exist, so
  // starting it fails and the code falls back to xdg-open.
  escribir(e.bin + "/chromium", "#!/no/existe/sh\n", 0755);
  abrirVentana("http://localhost:8080");
  ASSERT_TRUE(e.esperarLlamada("\n"));
  EXPECT_EQ(leer(e.registroHerramientas()), "xdg-open http://localhost:8080\n");
}

// Four cases fall back to `~/Desktop`: a missing xdg-user-dir, a nonzero exit (even with valid
// output), whitespace-only output, and "/". Output with surrounding spaces is trimmed to the
// localized folder.
TEST_F(AccesoDirecto, CarpetaDelEscritorioSegunXdgUserDir) {
  const std::string porDefecto = e.home + "/Desktop";
  const std::string escritorio = e.home + "/Escritorio";
  struct Caso {
    const char* nombre;
    std::string cuerpo;  // vacío: la herramienta no está
    std::string esperado;
  };
  const Caso casos[] = {
      {"ausente", "", porDefecto},
      {"falla", "echo '" + escritorio + "'; exit 1", porDefecto},
      {"solo blancos", "printf '  \\n\\t\\n'", porDefecto},
      {"raíz", "echo /", porDefecto},
      {"nombre localizado", "printf '  %s \\n' '" + escritorio + "'", escritorio},
  };
  for (const auto& c : casos) {
    // The cases share one Escenario and run in order, so each case replaces or removes the tool
    // left by the previous one.
    if (c.cuerpo.empty())
      fs::remove(e.bin + "/xdg-user-dir");
    else
      e.herramienta("xdg-user-dir", c.cuerpo);
    EXPECT_EQ(carpetaEscritorio(), c.esperado) << c.nombre;
  }
  // Sin HOME, relativa a la carpeta de trabajo.
  fs::remove(e.bin + "/xdg-user-dir");
  // Without HOME and without xdg-user-dir, the result is the relative name "Desktop".
  VariableEntorno sinHome("HOME", nullptr);
  EXPECT_EQ(carpetaEscritorio(), "Desktop");
}

TEST_F(AccesoDirecto, EscribeElLanzadorYLoMarcaDeConfianza) {
  const std::string escritorio = e.home + "/Escritorio";
  fs::create_directory(escritorio);
  e.herramienta("xdg-user-dir", "echo '" + escritorio + "'");
  e.herramienta("gio");
  // The path contains quotes and a backslash. In the Exec line, the backslash must become `\\` and
  // each quote `\"`, inside one pair of quotes.
  const std::string instalada = e.tmp / "Mi \"tienda\" \\ 1/bolvarte-tpv";
  ASSERT_FALSE(CrearAccesoDirecto(instalada));

  const std::string lanzador = escritorio + "/bolvarte-tpv.desktop";
  EXPECT_EQ(leer(lanzador),
            "[Desktop Entry]\nType=Application\nName=Bolvarte TPV\nComment=Abrir el TPV\n"
            "Exec=\"" + e.tmp.ruta() + "/Mi \\\"tienda\\\" \\\\ 1/bolvarte-tpv\"\n"
            "Icon=applications-office\nTerminal=false\n");
  // The launcher is written as 0755, and gio is called to mark it trusted.
  EXPECT_EQ(permisos(lanzador), 0755u);
  EXPECT_NE(leer(e.registroHerramientas()).find("gio set " + lanzador + " metadata::trusted true\n"),
            std::string::npos);

  // Otra instalación reescribe el lanzador entero, aunque gio falle.
  escribir(lanzador, std::string(4096, 'x'), 0755);
  e.herramienta("gio", "exit 3");
  ASSERT_FALSE(CrearAccesoDirecto("/opt/b/bolvarte-tpv"));
  EXPECT_EQ(leer(lanzador).find("xxx"), std::string::npos);
}

TEST_F(AccesoDirecto, SinCarpetaDelEscritorioNoHaceNada) {
  // xdg-user-dir responde "/" y no hay ~/Desktop; después ~/Desktop es un archivo.
  e.herramienta("xdg-user-dir", "echo /");
  e.herramienta("gio");
  ASSERT_FALSE(CrearAccesoDirecto("/opt/b/bolvarte-tpv"));
  escribir(e.home + "/Desktop", "no soy carpeta");
  ASSERT_FALSE(CrearAccesoDirecto("/opt/b/bolvarte-tpv"));
  EXPECT_EQ(leer(e.registroHerramientas()).find("gio"), std::string::npos);
  EXPECT_EQ(leer(e.home + "/Desktop"), "no soy carpeta");
}

TEST_F(AccesoDirecto, UnLanzadorQueNoSePuedeEscribirEsError) {
  // A directory sitting at the launcher's path makes writing it fail. The error must name the
  // launcher file.
  fs::create_directories(e.home + "/Desktop/bolvarte-tpv.desktop");
  Error err = CrearAccesoDirecto("/opt/b/bolvarte-tpv");
  ASSERT_TRUE(err);
  EXPECT_NE(err.mensaje().find("bolvarte-tpv.desktop"), std::string::npos) << err.mensaje();
}

}  // namespace bv::prueba
