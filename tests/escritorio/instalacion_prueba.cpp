// Carpeta de datos, entrada de arranque, archivo de registro y autoinstalación dentro del proceso
// (edición de impresión, la de este ejecutable de pruebas).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "ayuda/agente.h"
#include "ayuda/temporal.h"
#include "comun/edicion.h"
#include "comun/log.h"
#include "escritorio/instalacion.h"

namespace bv::prueba {

namespace {

namespace fs = std::filesystem;

// Each test gets its own Escenario, with HOME and PATH pointed at its home and bin folders. `e` is
// declared before `home` and `path` so it already exists when they read `e.home` and `e.bin`;
// swapping these members would build them from an unconstructed object.
class Instalacion : public ::testing::Test {
 protected:
  // The expected names checked below apply only to the print edition: `bolvarte-impresion`, an
  // autostart entry, and no package or desktop launcher. So a local build stops here rather than
  // reporting misleading failures.
  void SetUp() override { ASSERT_FALSE(esLocal()) << "estas pruebas son de la edición de impresión"; }
  Escenario e;
  VariableEntorno home{"HOME", e.home.c_str()};
  VariableEntorno path{"PATH", e.bin.c_str()};
  // The data folder is built by hand from HOME, so the tests check `carpetaDatos()` against an
  // independent value rather than against itself.
  std::string datos() const { return e.home + "/.local/share/bolvarte"; }
};

}  // namespace

TEST_F(Instalacion, CarpetasSegunHome) {
  EXPECT_EQ(carpetaDatos(), datos());
  EXPECT_EQ(rutaInstalada(), datos() + "/bolvarte-impresion");
  EXPECT_EQ(carpetaArranque(), e.home + "/.config/autostart");
  {
    // A trailing slash on HOME must not add a second slash: `home + "/"` still gives exactly
    // `home/.local/share/bolvarte`.
    VariableEntorno barra("HOME", (e.home + "/").c_str());
    EXPECT_EQ(carpetaDatos(), datos());
  }
  // With HOME unset, every path becomes relative to the working directory, keeping the same
  // suffixes.
  VariableEntorno sinHome("HOME", nullptr);
  EXPECT_EQ(carpetaDatos(), ".local/share/bolvarte");
  EXPECT_EQ(rutaInstalada(), ".local/share/bolvarte/bolvarte-impresion");
  EXPECT_EQ(carpetaArranque(), ".config/autostart");
  // An empty HOME is treated like an unset one.
  VariableEntorno homeVacio("HOME", "");
  EXPECT_EQ(carpetaDatos(), ".local/share/bolvarte");
}

TEST_F(Instalacion, EntradaDeArranqueConLaRutaEntreComillas) {
  // The folder name holds a space and double quotes, so the Exec line must quote the whole path
  // and escape each inner quote.
  const std::string instalada = e.tmp / "Mis \"cosas\"/bolvarte-impresion";
  ASSERT_FALSE(registrarArranque(instalada));
  const std::string entrada = e.home + "/.config/autostart/bolvarte-impresion.desktop";
  // The expected Exec value has each `"` written as `\"`, the whole path wrapped in quotes, and
  // `--segundo-plano` appended after the closing quote.
  EXPECT_EQ(leer(entrada),
            "[Desktop Entry]\nType=Application\nName=Bolvarte impresión\n"
            "Exec=\"" + e.tmp.ruta() + "/Mis \\\"cosas\\\"/bolvarte-impresion\" --segundo-plano\n"
            "X-GNOME-Autostart-enabled=true\nNoDisplay=true\n");
  EXPECT_EQ(permisos(entrada), 0644u);
  EXPECT_EQ(permisos(e.home + "/.config/autostart"), 0755u);

  // Sin poder crear la carpeta de arranque, error.
  fs::remove_all(e.home + "/.config");
  // A regular file at `~/.config` makes creating `~/.config/autostart` impossible, so the call
  // must report an error.
  escribir(e.home + "/.config", "");
  EXPECT_TRUE(registrarArranque(instalada));
}

TEST_F(Instalacion, RegistroRotaSoloPasadoElMegabyte) {
  struct Caso {
    std::size_t tamano;
    bool rota;
  };
  // These are boundary cases: 1048577 bytes (one over 1 MiB) must rotate, while exactly 1048576
  // must not.
  for (const auto& c : {Caso{1048577, true}, Caso{1048576, false}}) {
    const std::string log = datos() + "/agente.log";
    fs::create_directories(datos());
    escribir(log, std::string(c.tamano, 'Z'));
    // The `.1` file is seeded so each branch can tell the outcome apart. After rotation it must
    // hold the old log (size `c.tamano`); without rotation it must keep this text.
    escribir(log + ".1", "generación anterior");
    registro();
    anotarLog("línea nueva");
    salidaLog(-1);
    const std::string ahora = leer(log);
    if (c.rota) {
      EXPECT_EQ(fs::file_size(log + ".1"), c.tamano);
      EXPECT_EQ(ahora.find('Z'), std::string::npos);
      EXPECT_NE(ahora.find(" línea nueva\n"), std::string::npos);
    } else {
      EXPECT_EQ(leer(log + ".1"), "generación anterior");
      // Each entry is 19 bytes of prefix followed by " línea nueva\n". Without rotation, the new
      // entry starts right after the `c.tamano` old bytes. The assertion pins only the prefix
      // length, not its content.
      EXPECT_EQ(ahora.size(), c.tamano + std::string(" línea nueva\n").size() + 19);
      EXPECT_EQ(ahora.substr(c.tamano + 19), " línea nueva\n");
    }
  }
}

TEST_F(Instalacion, RegistroCreaLaCarpetaYElArchivo) {
  registro();
  anotarLog("hola");
  salidaLog(-1);
  // Logging with no existing folder must create the data folder as 0755 and `agente.log` as 0644.
  EXPECT_EQ(permisos(datos()), 0755u);
  EXPECT_EQ(permisos(datos() + "/agente.log"), 0644u);
  EXPECT_NE(leer(datos() + "/agente.log").find(" hola\n"), std::string::npos);
}

TEST_F(Instalacion, InstalaUnaCopiaCompletaPorNuevo) {
  // Programa "descargado" con un paquete pegado al final, y un ".nuevo" más largo de un intento
  // anterior que debe quedar sobrescrito del todo.
  const std::string descargas = e.tmp / "Descargas";
  fs::create_directories(descargas);
  const std::string propia = descargas + "/bolvarte-impresion";
  std::string contenido = "\x7f" "ELF programa";
  // Zip-style markers are appended after the program bytes with 300000 bytes between them.
  // `instalar` must copy the file byte for byte, not just up to the package.
  contenido += std::string("PK\x03\x04", 4) + std::string(300000, 'z') + std::string("PK\x05\x06", 4);
  escribir(propia, contenido, 0755);
  // A zip lies beside the downloaded program; the print edition must ignore it, which is checked
  // by the absence of `datos()/local`.
  escribir(descargas + "/bolvarte-local-linux.zip", "PK");
  fs::create_directories(e.home + "/Desktop");
  fs::create_directories(datos());
  // A leftover `.nuevo` of 400000 bytes is longer than `contenido`. The installed file equals
  // `contenido` exactly only if the leftover was truncated rather than overwritten in place.
  escribir(rutaInstalada() + ".nuevo", std::string(400000, 'v'), 0755);

  ASSERT_FALSE(instalar(propia));
  EXPECT_EQ(leer(rutaInstalada()), contenido);
  EXPECT_EQ(permisos(rutaInstalada()), 0755u);
  // No `.nuevo` may remain after a successful install.
  EXPECT_FALSE(fs::exists(rutaInstalada() + ".nuevo"));
  EXPECT_TRUE(fs::exists(e.home + "/.config/autostart/bolvarte-impresion.desktop"));
  // La edición de impresión no copia el paquete ni pone lanzador en el escritorio.
  EXPECT_FALSE(fs::exists(datos() + "/local"));
  EXPECT_TRUE(fs::is_empty(e.home + "/Desktop"));
  // Installing must leave the source program untouched.
  EXPECT_EQ(leer(propia), contenido);
}

TEST_F(Instalacion, LosFallosSeDevuelvenSinEntradaDeArranque) {
  struct Caso {
    const char* nombre;
    // `preparar` runs inside the loop, so each case's filesystem changes happen just before its
    // own `instalar` call.
    std::function<std::string()> preparar;  // devuelve la ruta propia
  };
  const Caso casos[] = {
      {"programa propio inexistente", [&] { return e.tmp / "no-existe"; }},
      {"carpeta de datos imposible",
       [&] {
         // Replacing `~/.local` with a regular file makes the data folder impossible to create,
         // while the source program exists and is executable.
         fs::remove_all(e.home + "/.local");
         escribir(e.home + "/.local", "archivo");
         escribir(e.tmp / "programa", "bin", 0755);
         return e.tmp / "programa";
       }},
  };
  for (const auto& c : casos) {
    Error err = instalar(c.preparar());
    EXPECT_TRUE(err) << c.nombre;
    // After either failure, neither the installed copy nor the autostart folder may exist.
    EXPECT_FALSE(fs::exists(rutaInstalada())) << c.nombre;
    EXPECT_FALSE(fs::exists(e.home + "/.config/autostart")) << c.nombre;
  }
}

TEST_F(Instalacion, LanzarSinArgumentosNiSalidasYSinEsperar) {
  const std::string programa = e.tmp / "programa";
  // The script sleeps 0.2 s, then appends its argument count and the targets of fds 0, 1 and 2 to
  // the tool log.
  escribir(programa,
           "#!/bin/sh\nsleep 0.2\necho \"$# $(/bin/readlink /proc/$$/fd/0) $(/bin/readlink /proc/$$/fd/1) $(/bin/readlink /proc/$$/fd/2)\" >> '" +
               e.registroHerramientas() + "'\n",
           0755);
  ASSERT_FALSE(lanzar(programa));
  // This is checked right after `lanzar` returns, well inside the 0.2 s sleep, so a log file here
  // would mean `lanzar` waited for the child.
  EXPECT_FALSE(fs::exists(e.registroHerramientas()));  // no se le espera
  ASSERT_TRUE(e.esperarLlamada("\n"));
  // The child must get zero arguments and have stdin, stdout and stderr all on /dev/null.
  EXPECT_EQ(leer(e.registroHerramientas()), "0 /dev/null /dev/null /dev/null\n");
  // A program that does not exist must make `lanzar` return an error.
  EXPECT_TRUE(lanzar(e.tmp / "no-existe"));
}

}  // namespace bv::prueba
