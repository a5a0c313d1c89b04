#include "impresion/impresoras.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "ayuda/cups.h"
#include "ayuda/temporal.h"
#include "comun/texto.h"
#include "impresion/impresora_linux.h"

namespace bv {

void PrintTo(const Impresora& i, std::ostream* os) { *os << i.Nombre << "/" << i.Ancho; }

namespace {

using prueba::CarpetaTemporal;
using prueba::VariableEntorno;

// ---- Intérpretes puros ----

TEST(AnchoCups, MedidaActual) {
  struct Caso {
    const char* medida;
    int ancho;
  };
  const Caso casos[] = {
      {"X80MMY297MM", 80}, {"X72MMY200MM", 80}, {"X58MMY210MM", 58}, {"X57.5MMY3276MM", 58},
      {"X48MMY210MM", 0},  {"w164h3276", 58},   {"w227h1000", 80},   {"w204h1000", 80},
      {"A4", 0},           {"80x297mm", 0},
      // Bordes en milímetros: w se trunca a décimas.
      {"X50MMY100MM", 58}, {"X65MMY100MM", 58}, {"X65.1MMY100MM", 0}, {"X69.9MMY100MM", 0},
      {"X70MMY100MM", 80}, {"X85MMY100MM", 80}, {"X85.01MMY100MM", 80}, {"X49.99MMY100MM", 0},
      // Sin X, en minúsculas, y números que no caben en nada.
      {"58MM", 58}, {"x80mmy297mm", 80}, {"W164H3276", 58}, {"X99999999999999999999999MM", 0},
      {"w", 0}, {"X.5MM", 0},
  };
  for (const auto& c : casos) {
    std::string salida = std::string("Resolution/Resolución: *203dpi\nPageSize/Media Size: A4 *") +
                         c.medida + " X80MMY297MM\nOtra/Otra: *X\n";
    EXPECT_EQ(anchoCups(salida), c.ancho) << c.medida;
  }
}

TEST(AnchoCups, QueLineaDecide) {
  EXPECT_EQ(anchoCups(""), 0);
  // Sin elección marcada en ninguna línea PageSize/.
  EXPECT_EQ(anchoCups("PageSize/Media Size: X80MMY297MM X58MMY210MM\n"), 0);
  // La primera marcada decide aunque dé 0; las líneas siguientes no se miran.
  EXPECT_EQ(anchoCups("PageSize/Media Size: *A4 X80MMY297MM\nPageSize/Otra: *X80MMY297MM\n"), 0);
  // Una PageSize/ sin marca no decide: sigue la siguiente.
  EXPECT_EQ(anchoCups("PageSize/A: A4\nPageSize/B: *X58MMY210MM\n"), 58);
  // Solo las que empiezan exactamente por "PageSize/".
  EXPECT_EQ(anchoCups(" PageSize/Media Size: *X80MMY297MM\n"), 0);
  EXPECT_EQ(anchoCups("pagesize/Media Size: *X80MMY297MM\n"), 0);
  EXPECT_EQ(anchoCups("PageRegion/Media Size: *X80MMY297MM\n"), 0);
  // Sin ":" cuenta la línea entera; tabuladores y \r como blancos.
  EXPECT_EQ(anchoCups("PageSize/Media *X80MMY297MM"), 80);
  EXPECT_EQ(anchoCups("PageSize/Media Size:\tA4\t*X58MMY210MM\r\n"), 58);
  // "*" suelto: palabra vacía tras la marca.
  EXPECT_EQ(anchoCups("PageSize/Media Size: * X80MMY297MM\n"), 0);
}

TEST(AnchoPorNombre, Ejemplos) {
  struct Caso {
    const char* cola;
    int ancho;
  };
  const Caso casos[] = {
      {"TM-T20_80mm", 80}, {"POS58", 58},    {"Ticket-58MM", 58}, {"XP-80C", 80},
      {"80-58", 80},       {"POS-5890", 0},  {"printer580", 0},   {"Epson_TM", 0},
      {"58", 58},          {"80mm", 80},     {"caja 58Mm", 58},   {"x800", 0},
      {"80mm5", 80},       {"", 0},
  };
  for (const auto& c : casos) EXPECT_EQ(anchoPorNombre(c.cola), c.ancho) << c.cola;
}

TEST(SalidasLpstat, ColasYPredeterminada) {
  EXPECT_EQ(leerColasCups("Cocina\n  Barra \r\n\n\t\nCaja_80"),
            (std::vector<std::string>{"Cocina", "Barra", "Caja_80"}));
  EXPECT_TRUE(leerColasCups("").empty());
  EXPECT_EQ(leerPredeterminadaCups("system default destination: Cocina\n"), "Cocina");
  EXPECT_EQ(leerPredeterminadaCups("destination:Barra destination: x"), "Barra destination: x");
  EXPECT_EQ(leerPredeterminadaCups("no system default destination\n"), "");
  EXPECT_EQ(leerPredeterminadaCups("system default destination:   \n"), "");
  EXPECT_EQ(leerPredeterminadaCups("destino predeterminado del sistema: Cocina\n"), "");
}

TEST(Impresora, Json) {
  EXPECT_EQ(nlohmann::json(Impresora{"Cocina", 58}).dump(), R"({"ancho":58,"nombre":"Cocina"})");
  nlohmann::json sinAncho = Impresora{"Archivo", 0};
  EXPECT_EQ(sinAncho.dump(), R"({"nombre":"Archivo"})");
  EXPECT_FALSE(sinAncho.contains("ancho"));
}

// ---- Impresora de archivo ----

TEST(ImpresoraArchivo, DesdeElEntorno) {
  CarpetaTemporal dir;
  {
    VariableEntorno a("BV_IMPRESORA_ARCHIVO", nullptr);
    EXPECT_EQ(impresoraDePrueba(), nullptr);
  }
  {
    VariableEntorno a("BV_IMPRESORA_ARCHIVO", "");
    EXPECT_EQ(impresoraDePrueba(), nullptr);
  }
  std::string ruta = dir / "tickets.bin";
  VariableEntorno a("BV_IMPRESORA_ARCHIVO", ruta.c_str());
  struct Caso {
    const char* ancho;
    int esperado;
  };
  const Caso casos[] = {{nullptr, 0}, {"58", 58}, {"80", 80}, {"70", 70}, {"+80", 80},
                        {"abc", 0},   {"58mm", 0}, {" 58", 0}, {"", 0}, {"99999999999", 0}};
  for (const auto& c : casos) {
    VariableEntorno b("BV_ANCHO", c.ancho);
    auto imp = impresoraDePrueba();
    ASSERT_NE(imp, nullptr);
    auto lista = imp->Lista();
    ASSERT_TRUE(lista.ok());
    EXPECT_EQ(*lista, (std::vector<Impresora>{{"Archivo", c.esperado}})) << (c.ancho ? c.ancho : "sin");
    EXPECT_EQ(imp->Predeterminada(), "Archivo");
  }
  {
    VariableEntorno b("BV_ANCHO", "x");
    EXPECT_FALSE(nlohmann::json(impresoraDePrueba()->Lista()->front()).contains("ancho"));
  }
}

TEST(ImpresoraArchivo, AnadeLosTickets) {
  CarpetaTemporal dir;
  std::string ruta = dir / "tickets.bin";
  auto imp = nuevaImpresoraArchivo(ruta, 58);
  auto mascara = ::umask(022);
  std::string uno("\x1b@uno\x00\n", 7), dos("\x1d" "V\x00dos", 6);
  EXPECT_FALSE(imp->Imprimir("cualquiera", uno));
  EXPECT_FALSE(imp->Imprimir("Archivo", dos));
  ::umask(mascara);
  EXPECT_EQ(prueba::leer(ruta), uno + dos);
  EXPECT_EQ(prueba::permisos(ruta), 0644u);

  auto mal = nuevaImpresoraArchivo(dir / "no/existe.bin", 0)->Imprimir("Archivo", "x");
  ASSERT_TRUE(mal.hay());
  EXPECT_EQ(mal.numeroSistema(), ENOENT);
  EXPECT_NE(mal.mensaje().find("No such file or directory"), std::string::npos) << mal.mensaje();
}

// ---- Backend del sistema sin CUPS: herramientas de mentira y carpeta USB propia ----

class SinCups : public ::testing::Test {
 protected:
  CarpetaTemporal dir;
  std::string bin = dir / "bin", usb = dir / "usb";
  std::string path = bin;
  VariableEntorno path_{"PATH", path.c_str()};
  void SetUp() override {
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(usb);
  }
  void herramienta(const std::string& nombre, const std::string& cuerpo) {
    prueba::escribir(bin + "/" + nombre, "#!/bin/sh\nPATH=/usr/bin:/bin\n" + cuerpo, 0755);
  }
};

TEST_F(SinCups, SinLpstatListaLosUsb) {
  auto imp = nuevaImpresoraLinux(usb);
  EXPECT_TRUE(imp->Lista()->empty());
  EXPECT_EQ(imp->Predeterminada(), "");

  prueba::escribir(usb + "/lp1", "");
  prueba::escribir(usb + "/lp0", "");
  prueba::escribir(usb + "/hiddev0", "");
  EXPECT_EQ(*imp->Lista(), (std::vector<Impresora>{{usb + "/lp0", 0}, {usb + "/lp1", 0}}));
  EXPECT_EQ(imp->Predeterminada(), usb + "/lp0");

  // Una carpeta USB que no existe da una lista vacía, nunca un error.
  auto sinCarpeta = nuevaImpresoraLinux(dir / "no-existe");
  auto lista = sinCarpeta->Lista();
  ASSERT_TRUE(lista.ok());
  EXPECT_TRUE(lista->empty());
}

TEST_F(SinCups, ImprimirEnUsbEscribeSinLp) {
  herramienta("lp", "cat > " + dir / "lp-llamado" + "\n");
  auto imp = nuevaImpresoraLinux(usb);
  prueba::escribir(usb + "/lp1", "");
  std::string datos("\x1b@hola\x00\xff", 8);
  EXPECT_FALSE(imp->Imprimir(usb + "/lp1", datos));
  EXPECT_FALSE(imp->Imprimir(usb + "/lp1", datos));  // sin truncar: O_WRONLY sobre un dispositivo
  EXPECT_EQ(prueba::leer(usb + "/lp1"), datos);      // (un archivo normal se sobrescribe)
  EXPECT_FALSE(std::filesystem::exists(dir / "lp-llamado"));

  // Sin crear: un dispositivo que no está es el error del sistema.
  auto e = imp->Imprimir(usb + "/lp7", "x");
  EXPECT_EQ(e.numeroSistema(), ENOENT) << e.mensaje();
  EXPECT_FALSE(std::filesystem::exists(usb + "/lp7"));
  EXPECT_FALSE(std::filesystem::exists(dir / "lp-llamado"));

  // La carpeta tiene que ser exactamente la de los USB; si no, va por lp.
  EXPECT_FALSE(imp->Imprimir(usb + "2/lp1", "por lp"));
  EXPECT_EQ(prueba::leer(dir / "lp-llamado"), "por lp");
  EXPECT_FALSE(imp->Imprimir(usb + "/sub/lp1", "sub"));
  EXPECT_EQ(prueba::leer(dir / "lp-llamado"), "sub");
}

TEST_F(SinCups, DevUsbDelSistema) {
  herramienta("lp", "echo 'no soy lp'; exit 1\n");
  auto imp = nuevaImpresoraLinux();
  auto e = imp->Imprimir("/dev/usb/lp-no-existe-bv", "x");
  EXPECT_EQ(e.numeroSistema(), ENOENT) << e.mensaje();
  EXPECT_EQ(imp->Imprimir("/dev/usb2/lp1", "x").mensaje(), "no soy lp");
}

TEST_F(SinCups, ErroresDeLp) {
  auto imp = nuevaImpresoraLinux(usb);
  // lp no se puede arrancar: error con mensaje vacío.
  auto e = imp->Imprimir("Cocina", "x");
  EXPECT_TRUE(e.hay());
  EXPECT_EQ(e.mensaje(), "");
  // Salida y error juntos, recortados; el estado de salida no va en el mensaje.
  herramienta("lp", "cat >/dev/null; echo '  lp: no va' >&2; echo; exit 1\n");
  EXPECT_EQ(imp->Imprimir("Cocina", "x").mensaje(), "lp: no va");
  herramienta("lp", "cat >/dev/null; exit 2\n");
  e = imp->Imprimir("Cocina", "x");
  EXPECT_TRUE(e.hay());
  EXPECT_EQ(e.mensaje(), "");
  // Con éxito la salida se descarta; recibe los argumentos y los bytes tal cual.
  herramienta("lp", "printf '%s|' \"$@\" > " + dir / "args" + "; cat > " + dir / "datos" +
                        "; echo 'request id is Cocina-1'\n");
  std::string datos("\x00\x1b\x40\xff", 4);
  EXPECT_FALSE(imp->Imprimir("-Cocina", datos));
  EXPECT_EQ(prueba::leer(dir / "args"), "-d|-Cocina|-o|raw|");
  EXPECT_EQ(prueba::leer(dir / "datos"), datos);
}

TEST_F(SinCups, SoloLaSalidaEstandarDeLasHerramientas) {
  // lpstat que se queja por el error estándar y sale mal: sus colas valen igual.
  herramienta("lpstat",
              "echo 'lpstat: aviso' >&2\n"
              "case $1 in -e) printf 'Barra\\n\\nPOS58\\nCaja_80\\n';; "
              "-d) echo 'destino predeterminado del sistema: Barra';; esac\nexit 1\n");
  herramienta("lpoptions",
              "echo 'lpoptions: aviso' >&2\n"
              "[ \"$1 $2 $3\" = \"-p Barra -l\" ] && echo 'PageSize/Media Size: *X58MMY210MM'\n"
              "[ \"$2\" = Caja_80 ] && echo 'PageSize/Media Size: *A4'\nexit 1\n");
  prueba::escribir(usb + "/lp0", "");
  auto imp = nuevaImpresoraLinux(usb);
  EXPECT_EQ(*imp->Lista(), (std::vector<Impresora>{{"Barra", 58}, {"POS58", 58}, {"Caja_80", 80}}));
  // Sin "destination:" manda la primera de la lista.
  EXPECT_EQ(imp->Predeterminada(), "Barra");
}

// ---- Backend del sistema contra un cupsd privado ----

class ConCups : public ::testing::Test {
 protected:
  static prueba::CupsPrueba& cups() { return prueba::CupsPrueba::compartido(); }
  void SetUp() override {
    ASSERT_TRUE(cups().listo()) << cups().error();
    ASSERT_FALSE(cups().quitarColas());
  }
  CarpetaTemporal dir;
  std::string usb = dir / "usb";
  VariableEntorno idioma_{"LC_ALL", "C"};
  std::shared_ptr<const Impresoras> imp = nuevaImpresoraLinux(usb);
};

TEST_F(ConCups, ListaConAnchosYPredeterminada) {
  struct Cola {
    const char* nombre;
    const char* medida;
    int ancho;
  };
  const Cola colas[] = {
      {"Barra", "X80MMY297MM", 80},        {"Caja", "w164h3276", 58},
      {"Estrecha", "X48MMY210MM", 0},      {"POS58", "", 58},
      {"TM-T20_80mm", "X58MMY210MM", 58},  // la medida manda sobre el nombre
      {"Ticket80", "A4", 80},              // A4 no da ancho: decide el nombre
      {"Borde", "X85.01MMY100MM", 80},
  };
  for (const auto& c : colas) ASSERT_FALSE(cups().crearCola(c.nombre, c.medida)) << c.nombre;
  // Hay un USB, pero con colas en CUPS no se lista.
  std::filesystem::create_directories(usb);
  prueba::escribir(usb + "/lp0", "");

  auto lista = imp->Lista();
  ASSERT_TRUE(lista.ok());
  std::vector<Impresora> esperada;
  for (const auto& c : colas) esperada.push_back({c.nombre, c.ancho});
  // CUPS las da por orden alfabético sin distinguir mayúsculas, y ese orden se conserva.
  auto porNombre = [](const Impresora& a, const Impresora& b) {
    return minusculas(a.Nombre) < minusculas(b.Nombre);
  };
  std::sort(esperada.begin(), esperada.end(), porNombre);
  EXPECT_EQ(*lista, esperada);

  // Sin predeterminada en el servidor, la primera de la lista.
  EXPECT_EQ(imp->Predeterminada(), "Barra");
  ASSERT_FALSE(cups().predeterminada("Ticket80"));
  EXPECT_EQ(imp->Predeterminada(), "Ticket80");
}

TEST_F(ConCups, SinColasListaLosUsb) {
  std::filesystem::create_directories(usb);
  prueba::escribir(usb + "/lp0", "");
  EXPECT_EQ(*imp->Lista(), (std::vector<Impresora>{{usb + "/lp0", 0}}));
  EXPECT_EQ(imp->Predeterminada(), usb + "/lp0");
}

TEST_F(ConCups, ImprimeLosBytesTalCual) {
  ASSERT_FALSE(cups().crearCola("Cocina", "X80MMY297MM"));
  std::string datos;
  for (int vuelta = 0; vuelta < 3; ++vuelta)
    for (int b = 0; b < 256; ++b) datos += static_cast<char>(b);
  datos += "\x1b@\x1d" "V\x41\x00";
  EXPECT_FALSE(imp->Imprimir("Cocina", datos));
  auto llegado = cups().esperarBytes("Cocina", datos.size());
  ASSERT_TRUE(llegado.ok()) << llegado.error().mensaje();
  EXPECT_TRUE(*llegado == datos) << "llegaron " << llegado->size() << " bytes";
}

TEST_F(ConCups, ColaDesconocida) {
  auto e = imp->Imprimir("Nadie", "x");
  ASSERT_TRUE(e.hay());
  EXPECT_EQ(e.mensaje(), "lp: Error - The printer or class does not exist.");
}

TEST_F(ConCups, VariasLlamadasALaVez) {
  ASSERT_FALSE(cups().crearCola("Cocina", "X58MMY210MM"));
  constexpr int hilos = 4;
  std::vector<std::thread> v;
  for (int i = 0; i < hilos; ++i)
    v.emplace_back([&, i] {
      EXPECT_FALSE(imp->Imprimir("Cocina", std::string(1000, static_cast<char>('a' + i))));
      auto lista = imp->Lista();
      EXPECT_EQ(*lista, (std::vector<Impresora>{{"Cocina", 58}}));
      EXPECT_EQ(imp->Predeterminada(), "Cocina");
    });
  for (auto& t : v) t.join();
  auto llegado = cups().esperarBytes("Cocina", hilos * 1000);
  ASSERT_TRUE(llegado.ok()) << llegado.error().mensaje();
  EXPECT_EQ(llegado->size(), hilos * 1000u);
}

TEST_F(ConCups, ServidorInalcanzable) {
  ASSERT_FALSE(cups().crearCola("Cocina", "X80MMY297MM"));
  std::string nada = dir / "nada.sock";
  VariableEntorno servidor("CUPS_SERVER", nada.c_str());
  auto lista = imp->Lista();
  ASSERT_TRUE(lista.ok());
  EXPECT_TRUE(lista->empty());
  EXPECT_EQ(imp->Predeterminada(), "");
  EXPECT_TRUE(imp->Imprimir("Cocina", "x").hay());
}

}  // namespace
}  // namespace bv
