// Autoinstalación con los ejecutables de verdad: un primer arranque desde "Descargas" instala,
// registra el arranque, pone el lanzador y relanza la copia instalada; lo que no debe instalar.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "ayuda/agente.h"
#include "ayuda/temporal.h"

namespace bv::prueba {

namespace {

namespace fs = std::filesystem;

constexpr auto plazoArranque = std::chrono::seconds(30);

std::string ejecutableDe(pid_t pid) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

// Mata todo proceso cuyo ejecutable está dentro de la carpeta de la prueba (la copia instalada
// que relanzó el primer arranque ya no es hija nuestra) y espera a que desaparezcan.
class Guardia {
 public:
  explicit Guardia(const std::string& carpeta) : carpeta_(carpeta + "/") {}
  ~Guardia() {
    esperarQue([&] {
      bool quedan = false;
      std::error_code ec;
      for (const auto& p : fs::directory_iterator("/proc", ec)) {
        const std::string nombre = p.path().filename();
        if (nombre.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(nombre);
        if (ejecutableDe(pid).rfind(carpeta_, 0) != 0) continue;
        ::kill(pid, SIGKILL);
        quedan = true;
      }
      return !quedan;
    });
  }
  Guardia(const Guardia&) = delete;
  Guardia& operator=(const Guardia&) = delete;

 private:
  std::string carpeta_;
};

std::set<std::string> entradas(const std::string& carpeta) {
  std::set<std::string> r;
  std::error_code ec;
  for (const auto& x : fs::directory_iterator(carpeta, ec)) r.insert(x.path().filename());
  return r;
}

// Mismo contenido, por trozos: los ejecutables pesan decenas de MB (más con sanitizadores).
bool mismoContenido(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  std::vector<char> ba(1 << 20), bb(1 << 20);
  while (true) {
    fa.read(ba.data(), std::streamsize(ba.size()));
    fb.read(bb.data(), std::streamsize(bb.size()));
    if (fa.gcount() != fb.gcount()) return false;
    if (fa.gcount() == 0) return true;
    if (std::memcmp(ba.data(), bb.data(), std::size_t(fa.gcount())) != 0) return false;
  }
}

// Tamaño, permisos, fecha de cambio e inodo: "intacto" es que no cambie nada de esto.
struct Huella {
  std::uintmax_t tamano;
  mode_t modo;
  struct timespec cambio;
  ino_t inodo;
  bool operator==(const Huella& o) const {
    return tamano == o.tamano && modo == o.modo && cambio.tv_sec == o.cambio.tv_sec &&
           cambio.tv_nsec == o.cambio.tv_nsec && inodo == o.inodo;
  }
};

Huella huella(const std::string& ruta) {
  struct stat st {};
  ::stat(ruta.c_str(), &st);
  return {std::uintmax_t(st.st_size), mode_t(st.st_mode & 07777), st.st_mtim, st.st_ino};
}

std::string entradaArranque(const char* nombre, const std::string& instalada) {
  return std::string("[Desktop Entry]\nType=Application\nName=") + nombre + "\nExec=\"" + instalada +
         "\" --segundo-plano\nX-GNOME-Autostart-enabled=true\nNoDisplay=true\n";
}

// Escenario con el programa "descargado" en tmp/Descargas, el escritorio en ~/Escritorio (lo que
// responde xdg-user-dir) y la guardia que no deja agentes vivos al salir por donde sea.
struct Montaje {
  Montaje() {
    // El servidor local no sale de 127.0.0.1 a buscar paquetes ni la nube.
    e.variables["BV_PAQUETES"] = "http://127.0.0.1:9/";
    e.variables["BV_NUBE"] = "http://127.0.0.1:9";
    fs::create_directories(descargas);
    fs::create_directories(escritorio);
    e.herramienta("xdg-user-dir", "echo '" + escritorio + "'");
    e.herramienta("gio");
    e.herramienta("google-chrome");
    e.herramienta("xdg-open");
  }

  // Copia el binario a Descargas con el nombre dado.
  std::string descargar(const std::string& binario, const std::string& nombre) {
    const std::string ruta = descargas + "/" + nombre;
    fs::copy_file(binario, ruta);
    fs::permissions(ruta, fs::perms(0755));
    return ruta;
  }

  // Arranca el programa, espera a que termine con 0 y devuelve su salida (el registro de antes
  // de instalarse va a la salida de error).
  std::string arrancarYTerminar(const std::string& programa) {
    Agente a(programa, e);
    auto fin = a.esperarFin(plazoArranque);
    if (!fin) {
      ADD_FAILURE() << "el arranque no terminó";
      return "";
    }
    EXPECT_TRUE(fin->fin.ok()) << fin->fin.texto() << "\n" << fin->salida;
    return fin->salida;
  }

  // Espera a que escuche en el puerto de estado un proceso del ejecutable `ruta`.
  bool escuchaDesde(const std::string& ruta) {
    return esperarQue([&] { return ejecutableDe(quienEscucha(e.puerto)) == ruta; }, plazoArranque);
  }
  bool logContiene(const std::string& texto) {
    return esperarQue([&] { return leer(datos() + "/agente.log").find(texto) != std::string::npos; },
                      plazoArranque);
  }

  std::string datos() const { return e.carpetaDatos(); }
  std::string base() const { return "http://127.0.0.1:" + e.puerto + "/"; }
  std::string arranque(const char* nombre) const { return e.home + "/.config/autostart/" + nombre; }

  Escenario e;
  Guardia guardia{e.tmp.ruta()};
  const std::string descargas = e.tmp / "Descargas";
  const std::string escritorio = e.home + "/Escritorio";
};

}  // namespace

TEST(Autoinstalacion, EdicionLocalInstalaRelanzaYDespuesTraspasa) {
  for (bool conPaquete : {true, false}) {
    SCOPED_TRACE(conPaquete ? "con paquete al lado" : "sin paquete");
    Montaje m;
    const std::string descargado = m.descargar(binTpv(), "bolvarte-tpv");
    const std::string paquete = std::string("PK\x05\x06", 4) + std::string(18, '\0');
    if (conPaquete) escribir(m.descargas + "/bolvarte-local-linux.zip", paquete);
    const Huella antes = huella(descargado);

    m.arrancarYTerminar(descargado);

    // La copia instalada toma el puerto, arranca y abre la ventana de aplicación.
    const std::string instalada = m.datos() + "/bolvarte-tpv";
    ASSERT_TRUE(m.escuchaDesde(instalada));
    ASSERT_TRUE(m.logContiene("programa de Bolvarte Local 2026.09.29 en marcha"));
    ASSERT_TRUE(m.e.esperarLlamada("google-chrome --app=" + m.base() + " --start-fullscreen"));

    EXPECT_TRUE(huella(descargado) == antes) << "el programa descargado cambió";
    EXPECT_TRUE(mismoContenido(descargado, binTpv()));
    std::set<std::string> descargados{"bolvarte-tpv"};
    if (conPaquete) descargados.insert("bolvarte-local-linux.zip");
    EXPECT_EQ(entradas(m.descargas), descargados);
    EXPECT_TRUE(mismoContenido(instalada, descargado));
    EXPECT_EQ(permisos(instalada), 0755u);
    // "local" también lo crea el servidor local; aquí solo cuenta el paquete.
    auto enDatos = entradas(m.datos());
    enDatos.erase("local");
    EXPECT_EQ(enDatos, (std::set<std::string>{"agente.log", "bolvarte-tpv"}));
    const std::string copiaPaquete = m.datos() + "/local/bolvarte-local-linux.zip";
    if (conPaquete) {
      EXPECT_EQ(leer(copiaPaquete), paquete);
      EXPECT_EQ(permisos(copiaPaquete), 0644u);
      EXPECT_EQ(permisos(m.datos() + "/local"), 0700u);
    } else {
      EXPECT_FALSE(fs::exists(copiaPaquete));
    }
    EXPECT_EQ(leer(m.arranque("bolvarte-tpv.desktop")), entradaArranque("Bolvarte TPV", instalada));
    EXPECT_EQ(permisos(m.arranque("bolvarte-tpv.desktop")), 0644u);
    const std::string lanzador = m.escritorio + "/bolvarte-tpv.desktop";
    EXPECT_EQ(leer(lanzador), "[Desktop Entry]\nType=Application\nName=Bolvarte TPV\nComment=Abrir el TPV\nExec=\"" +
                                  instalada + "\"\nIcon=applications-office\nTerminal=false\n");
    EXPECT_EQ(permisos(lanzador), 0755u);
    EXPECT_TRUE(m.e.esperarLlamada("gio set " + lanzador + " metadata::trusted true\n"));
    EXPECT_FALSE(fs::exists(m.datos() + "/ventana"));

    // Segundo arranque desde la descarga: no instala nada, abre "/abrir" de la instancia y sale.
    const pid_t instancia = quienEscucha(m.e.puerto);
    fs::remove(m.arranque("bolvarte-tpv.desktop"));
    fs::remove(lanzador);
    const Huella instaladaAntes = huella(instalada);
    m.arrancarYTerminar(descargado);
    EXPECT_TRUE(m.e.esperarLlamada("google-chrome --app=" + m.base() + "abrir --start-fullscreen"));
    EXPECT_FALSE(fs::exists(m.arranque("bolvarte-tpv.desktop")));
    EXPECT_FALSE(fs::exists(lanzador));
    EXPECT_TRUE(huella(instalada) == instaladaAntes);
    EXPECT_EQ(quienEscucha(m.e.puerto), instancia);
  }
}

TEST(Autoinstalacion, EdicionImpresionSinLanzadorNiPaquete) {
  Montaje m;
  const std::string descargado = m.descargar(binImpresion(), "bolvarte-impresion");
  escribir(m.descargas + "/bolvarte-local-linux.zip", "PK");
  const Huella antes = huella(descargado);

  m.arrancarYTerminar(descargado);

  const std::string instalada = m.datos() + "/bolvarte-impresion";
  ASSERT_TRUE(m.escuchaDesde(instalada));
  ASSERT_TRUE(m.logContiene("programa de impresión 2026.09.29 en marcha"));
  ASSERT_TRUE(m.e.esperarLlamada("xdg-open " + m.base() + "\n"));
  EXPECT_TRUE(huella(descargado) == antes);
  EXPECT_TRUE(mismoContenido(descargado, binImpresion()));
  EXPECT_TRUE(mismoContenido(instalada, descargado));
  EXPECT_EQ(permisos(instalada), 0755u);
  EXPECT_EQ(entradas(m.datos()), (std::set<std::string>{"agente.log", "bolvarte-impresion"}));
  EXPECT_EQ(leer(m.arranque("bolvarte-impresion.desktop")), entradaArranque("Bolvarte impresión", instalada));
  EXPECT_EQ(entradas(m.e.home + "/.config/autostart"), std::set<std::string>{"bolvarte-impresion.desktop"});
  EXPECT_TRUE(fs::is_empty(m.escritorio));
  EXPECT_EQ(leer(m.e.registroHerramientas()).find("gio"), std::string::npos);

  // Segundo arranque: la página de la instancia en el navegador predeterminado.
  fs::remove(m.e.registroHerramientas());
  m.arrancarYTerminar(descargado);
  EXPECT_TRUE(m.e.esperarLlamada("xdg-open " + m.base() + "\n"));
  EXPECT_EQ(ejecutableDe(quienEscucha(m.e.puerto)), instalada);
}

TEST(Autoinstalacion, ConBvNoInstalarNoSeEscribeNadaDeLaInstalacion) {
  Montaje m;
  m.e.variables["BV_NO_INSTALAR"] = "1";
  const std::string descargado = m.descargar(binTpv(), "bolvarte-tpv");
  escribir(m.descargas + "/bolvarte-local-linux.zip", "PK");
  Agente a(descargado, m.e);
  ASSERT_TRUE(m.logContiene("programa de Bolvarte Local 2026.09.29 en marcha"));
  EXPECT_EQ(quienEscucha(m.e.puerto), a.pid());
  EXPECT_FALSE(fs::exists(m.datos() + "/bolvarte-tpv"));
  EXPECT_FALSE(fs::exists(m.datos() + "/local/bolvarte-local-linux.zip"));
  EXPECT_FALSE(fs::exists(m.e.home + "/.config"));
  EXPECT_TRUE(fs::is_empty(m.escritorio));
}

TEST(Autoinstalacion, LaRutaInstaladaConOtrasMayusculasNoInstala) {
  // HOME es ".../Casa"; el programa corre desde la misma ruta escrita ".../casa" (otra carpeta
  // de verdad: /proc/self/exe resuelve los enlaces simbólicos).
  Montaje m;
  const std::string casa = m.e.home;  // ".../casa"
  const std::string Casa = m.e.tmp / "Casa";
  fs::create_directories(Casa);
  m.e.variables["HOME"] = Casa;
  const std::string otraCaja = casa + "/.local/share/bolvarte/bolvarte-impresion";
  fs::create_directories(casa + "/.local/share/bolvarte");
  fs::copy_file(binImpresion(), otraCaja);
  fs::permissions(otraCaja, fs::perms(0755));

  Agente a(otraCaja, m.e);
  ASSERT_TRUE(esperarQue([&] {
    return leer(Casa + "/.local/share/bolvarte/agente.log").find(" en marcha") != std::string::npos;
  }, plazoArranque));
  EXPECT_EQ(quienEscucha(m.e.puerto), a.pid());
  EXPECT_EQ(entradas(Casa + "/.local/share/bolvarte"), std::set<std::string>{"agente.log"});
  EXPECT_FALSE(fs::exists(Casa + "/.config"));
  EXPECT_FALSE(fs::exists(casa + "/.config"));
}

TEST(Autoinstalacion, FallosDelPaqueteYDelLanzadorNoImpidenInstalarNiRelanzar) {
  // Como root no valen los permisos: el paquete "de al lado" es una carpeta (se abre pero no se
  // lee) y en el escritorio ya hay una carpeta con el nombre del lanzador.
  Montaje m;
  const std::string descargado = m.descargar(binTpv(), "bolvarte-tpv");
  fs::create_directories(m.descargas + "/bolvarte-local-linux.zip");
  fs::create_directories(m.escritorio + "/bolvarte-tpv.desktop");

  const std::string salida = m.arrancarYTerminar(descargado);
  EXPECT_NE(salida.find(" no se ha podido copiar el paquete: "), std::string::npos) << salida;
  EXPECT_NE(salida.find(" no se ha podido crear el icono del escritorio: "), std::string::npos) << salida;

  const std::string instalada = m.datos() + "/bolvarte-tpv";
  ASSERT_TRUE(m.escuchaDesde(instalada));
  EXPECT_TRUE(mismoContenido(instalada, descargado));
  EXPECT_TRUE(fs::exists(m.arranque("bolvarte-tpv.desktop")));
  // Sin restos a medias del paquete.
  EXPECT_FALSE(fs::exists(m.datos() + "/local/bolvarte-local-linux.zip"));
}

TEST(Autoinstalacion, UnaEntradaLocalQueEsArchivoSoloSeAnota) {
  Montaje m;
  const std::string descargado = m.descargar(binTpv(), "bolvarte-tpv");
  escribir(m.descargas + "/bolvarte-local-linux.zip", "PK");
  fs::create_directories(m.datos());
  escribir(m.datos() + "/local", "no soy carpeta");

  const std::string salida = m.arrancarYTerminar(descargado);
  EXPECT_NE(salida.find(" no se ha podido copiar el paquete: "), std::string::npos) << salida;
  EXPECT_EQ(salida.find("icono"), std::string::npos) << salida;
  // Instalado y relanzado: solo la copia instalada escribe "agente.log".
  EXPECT_TRUE(fs::exists(m.datos() + "/bolvarte-tpv"));
  EXPECT_TRUE(fs::exists(m.arranque("bolvarte-tpv.desktop")));
  EXPECT_TRUE(fs::exists(m.escritorio + "/bolvarte-tpv.desktop"));
  EXPECT_TRUE(m.logContiene(" "));
  EXPECT_EQ(leer(m.datos() + "/local"), "no soy carpeta");
}

}  // namespace bv::prueba
