// Copia de un archivo: permisos del destino nuevo, destino existente, errores sin restos a medias.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "ayuda/temporal.h"
#include "comun/proceso.h"
#include "comun/sistema.h"

namespace bv::prueba {

namespace {

namespace fs = std::filesystem;

// Usuario sin privilegios para lo que root se salta (permisos de escritura).
constexpr uid_t nadie = 65534;
constexpr const char* variableHijo = "BV_PRUEBA_COPIA_SIN_PRIVILEGIOS";

// Modo hijo: este mismo ejecutable, relanzado con la variable "origen\ndestino", deja los
// privilegios y copia antes de que empiece gtest (aún con un solo hilo). Sale con 0 si la copia
// falló, escribiendo el error.
const bool modoHijo = [] {
  const char* v = std::getenv(variableHijo);
  if (v == nullptr) return false;
  std::string rutas(v);
  auto salto = rutas.find('\n');
  if (::geteuid() == 0 && (::setgid(nadie) != 0 || ::setuid(nadie) != 0)) ::_exit(2);
  Error err = copiarArchivo(rutas.substr(0, salto), rutas.substr(salto + 1), 0644);
  std::fputs(err.mensaje().c_str(), stdout);
  std::fflush(stdout);
  ::_exit(err ? 0 : 1);
}();

// Error de copiar sin privilegios (vacío si la copia salió bien).
std::string errorSinPrivilegios(const std::string& origen, const std::string& destino) {
  OpcionesProceso op;
  std::vector<std::string> entorno{std::string(variableHijo) + "=" + origen + "\n" + destino};
  op.entorno = entorno;
  auto r = ejecutar({rutaPropia()}, op);
  if (!r) return "no arranca: " + r.error().mensaje();
  return r->fin.ok() ? r->salida : "";
}

}  // namespace

TEST(CopiarArchivo, DestinoNuevoConLosPermisosPedidosYEscribiblePorElDueno) {
  CarpetaTemporal t;
  const std::string datos = std::string("datos\0binarios", 14) + std::string(700000, 'q');
  escribir(t / "origen", datos, 0600);
  const mode_t mascara = ::umask(022);
  struct Caso {
    mode_t modo, esperado;
  };
  for (const auto& c : {Caso{0644, 0644}, Caso{0755, 0755}, Caso{0444, 0644}, Caso{04755, 0755}, Caso{0, 0200}}) {
    const std::string destino = t / ("destino" + std::to_string(c.modo));
    ASSERT_FALSE(copiarArchivo(t / "origen", destino, c.modo)) << std::oct << c.modo;
    EXPECT_EQ(leer(destino), datos);
    EXPECT_EQ(permisos(destino), c.esperado) << std::oct << c.modo;
  }
  ::umask(mascara);
}

TEST(CopiarArchivo, DestinoExistenteSeTruncaYConservaSusPermisos) {
  CarpetaTemporal t;
  escribir(t / "origen", "corto");
  escribir(t / "destino", std::string(10000, 'l'), 0600);
  ASSERT_FALSE(copiarArchivo(t / "origen", t / "destino", 0755));
  EXPECT_EQ(leer(t / "destino"), "corto");
  EXPECT_EQ(permisos(t / "destino"), 0600u);
}

TEST(CopiarArchivo, DestinoDeSoloLecturaFallaSinTocarlo) {
  CarpetaTemporal t;
  fs::permissions(t.ruta(), fs::perms::all);  // el hijo sin privilegios tiene que entrar
  escribir(t / "origen", "nuevo", 0644);
  escribir(t / "destino", "viejo", 0444);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((t / "destino").c_str(), nadie, nadie), 0);
  }
  EXPECT_NE(errorSinPrivilegios(t / "origen", t / "destino").find("open " + t / "destino"), std::string::npos);
  EXPECT_EQ(leer(t / "destino"), "viejo");
  EXPECT_EQ(permisos(t / "destino"), 0444u);
}

TEST(CopiarArchivo, ErroresSinDestinoAMedias) {
  CarpetaTemporal t;
  // Origen inexistente: no se crea el destino.
  EXPECT_TRUE(copiarArchivo(t / "no-existe", t / "destino", 0644));
  EXPECT_FALSE(fs::exists(t / "destino"));
  // Origen que se abre pero no se lee (una carpeta): el destino creado se retira.
  fs::create_directory(t / "carpeta");
  Error err = copiarArchivo(t / "carpeta", t / "destino", 0644);
  ASSERT_TRUE(err);
  EXPECT_NE(err.mensaje().find("carpeta"), std::string::npos) << err.mensaje();
  EXPECT_FALSE(fs::exists(t / "destino"));
  // Destino en una carpeta inexistente.
  escribir(t / "origen", "x");
  EXPECT_TRUE(copiarArchivo(t / "origen", t / "no/hay/destino", 0644));
}

}  // namespace bv::prueba
