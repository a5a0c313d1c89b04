/*
 * Checks system helpers: random hex tokens, finding a free TCP port, case-folding path comparison,
 * folder creation and file reading with errors that carry errno, plus `Error` wrapping and
 * identity, and local-time formatting under UTC.
 */
#include "comun/sistema.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "comun/error.h"
#include "comun/tiempo.h"
#include "ayuda/temporal.h"

namespace bv {

TEST(Sistema, AleatorioEsHexadecimalYDistinto) {
  // `aleatorio(n)` returns n random bytes as two lowercase hex digits each, so 16 bytes give 32
  // characters, and 0 gives an empty string.
  std::string a = aleatorio(16), b = aleatorio(16);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_EQ(aleatorio(0), "");
}

TEST(Sistema, PuertoLibreSaltaElOcupado) {
  int p = puertoLibre(20000);
  ASSERT_GT(p, 0);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(uint16_t(p));
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  // With p bound on all interfaces, a search that starts at p must return a higher port.
  EXPECT_GT(puertoLibre(p), p);
  ::close(fd);
  // A start of 65000 returns 0, the no-port result.
  EXPECT_EQ(puertoLibre(65000), 0);
}

TEST(Sistema, MismaRutaPliegaUnicode) {
  EXPECT_TRUE(mismaRuta("/home/Ana/x", "/home/ana/X"));
  EXPECT_TRUE(mismaRuta("/home/ÁLVARO/Ñu", "/home/álvaro/ñu"));
  EXPECT_TRUE(mismaRuta("/ΣΟΦΊΑ/x", "/σοφία/x"));
  // Dot segments and a trailing slash are normalized before comparing.
  EXPECT_TRUE(mismaRuta("/a/./b/../c/", "/a/c"));
  EXPECT_FALSE(mismaRuta("/home/ana/x", "/home/ana/y"));
  // A relative path is resolved against the current folder before comparing.
  EXPECT_TRUE(mismaRuta("relativa", rutaAbsoluta("RELATIVA")));
}

TEST(Sistema, LeerYCrearCarpetas) {
  prueba::CarpetaTemporal t;
  // A false result means success, and each created level gets the given mode.
  EXPECT_FALSE(crearCarpetas(t / "a/b/c", 0700));
  EXPECT_EQ(prueba::permisos(t / "a/b"), 0700u);
  prueba::escribir(t / "f", "hola");
  EXPECT_EQ(leerArchivo(t / "f").valor(), "hola");
  auto no = leerArchivo(t / "no");
  ASSERT_FALSE(no);
  EXPECT_EQ(no.error().numeroSistema(), ENOENT);
  EXPECT_TRUE(crearCarpetas(t / "f/x", 0700));  // un archivo en medio
}

TEST(Error, EnvolverEIdentidad) {
  const Error centinela = Error::nuevo("no vale");
  Error e = envolver(envolver(centinela, "paso"), "bucle");
  EXPECT_EQ(e.mensaje(), "bucle: paso: no vale");
  EXPECT_TRUE(es(e, centinela));
  // `es` follows identity through wrapping, not message text.
  EXPECT_FALSE(es(Error::nuevo("no vale"), centinela));  // mismo texto, otra identidad
  EXPECT_FALSE(Error());
  EXPECT_TRUE(Error::nuevo(""));  // un error con mensaje vacío sigue siendo error
}

TEST(Tiempo, Formatos) {
  prueba::VariableEntorno tz("TZ", "UTC");
  ::tzset();
  Instante t = std::chrono::system_clock::from_time_t(1801645500);  // 2027-02-03 09:05:00 UTC
  EXPECT_EQ(fechaTicket(t), "03-02-2027 09:05");
  EXPECT_EQ(horaMinutos(t), "09:05");
  EXPECT_EQ(horaMinutosSegundos(t + std::chrono::seconds(7)), "09:05:07");
  EXPECT_EQ(diaMesHora(t), "03/02 09:05");
  EXPECT_EQ(fechaRegistro(t), "2027/02/03 09:05:00");
}

}  // namespace bv
