/*
 * Exercises the process runner. `ejecutar` runs a command to completion and returns a `Salida`
 * holding the captured output and a termination record. `lanzarProceso` returns a handle that can
 * be killed from another thread and waited on, and `lanzarSuelto` starts a child the caller never
 * waits for. The helper `correr` wraps `ejecutar` so that a launch failure is reported while the
 * test carries on with an empty `Salida`. The tests cover termination texts, stream merging, large
 * two-way piping, environment and folder, startup errors, descriptor and signal isolation, time
 * limits, reaping, error text and PATH lookup.
 */
#include "comun/proceso.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <sstream>
#include <thread>

#include "ayuda/temporal.h"

namespace bv {
namespace {

using namespace std::chrono_literals;

// Returns an empty `Salida` when the launch fails, so later equality checks fail with a readable
// mismatch instead of dereferencing an error result.
Salida correr(const std::vector<std::string>& argv, const OpcionesProceso& op = {}) {
  auto r = ejecutar(argv, op);
  EXPECT_TRUE(r.ok()) << r.error().mensaje();
  return r.ok() ? *r : Salida{};
}

TEST(Proceso, TextosDeTerminacion) {
  EXPECT_EQ(correr({"true"}).fin.texto(), "exit status 0");
  auto s = correr({"sh", "-c", "exit 3"});
  EXPECT_FALSE(s.fin.ok());
  EXPECT_EQ(s.fin.texto(), "exit status 3");
  // The shell signals itself, so `fin` records a signal rather than an exit code, and the text
  // names the signal instead of giving a status.
  EXPECT_EQ(correr({"sh", "-c", "kill -TERM $$"}).fin.texto(), "signal: terminated");
  EXPECT_EQ(correr({"sh", "-c", "kill -KILL $$"}).fin.texto(), "signal: killed");
}

TEST(Proceso, SalidaCombinadaEnOrden) {
  // By default stdout and stderr share one capture, so the line written to stderr must land
  // between the other two, in write order.
  auto s = correr({"sh", "-c", "echo uno; echo dos >&2; echo tres"});
  EXPECT_EQ(s.salida, "uno\ndos\ntres\n");
  EXPECT_TRUE(s.fin.ok());
  OpcionesProceso op;
  op.salida = OpcionesProceso::Salida::CapturarSoloSalida;
  EXPECT_EQ(correr({"sh", "-c", "echo uno; echo dos >&2; echo tres"}, op).salida, "uno\ntres\n");
  op.salida = OpcionesProceso::Salida::Descartar;
  EXPECT_EQ(correr({"sh", "-c", "echo uno; echo dos >&2"}, op).salida, "");
}

TEST(Proceso, EntradaGrandeYSalidaGrandeSinBloqueo) {
  // Más que el búfer de una tubería en los dos sentidos a la vez, con bytes nulos.
  std::string datos;
  // Cycles through every byte value from 0 to 255, NUL included, so any copy that stops at a NUL
  // byte would come back short.
  for (int i = 0; i < 300000; ++i) datos += static_cast<char>(i % 256);
  OpcionesProceso op;
  op.entrada = datos;
  // `cat` echoes as it reads, so input must be written while output is being read; writing all of
  // it first would leave both pipes full and each side waiting on the other.
  auto s = correr({"cat"}, op);
  EXPECT_EQ(s.salida.size(), datos.size());
  EXPECT_TRUE(s.salida == datos);
}

TEST(Proceso, HijoQueNoLeeLaEntrada) {
  // Escribir a quien cerró su entrada no debe matar al agente ni colgarse.
  OpcionesProceso op;
  // One MiB is far more than a pipe holds, so writing continues after `true` has exited and closed
  // its end; the test passes only if those failed writes are absorbed.
  op.entrada = std::string(1 << 20, 'x');
  auto s = correr({"true"}, op);
  EXPECT_TRUE(s.fin.ok());
}

TEST(Proceso, SinEntradaLeeDevNull) {
  // With no `entrada` set, `cat` must see end of input at once and print nothing.
  EXPECT_EQ(correr({"cat"}).salida, "");
}

TEST(Proceso, EntornoYCarpeta) {
  prueba::CarpetaTemporal dir;
  OpcionesProceso op;
  // The list replaces the whole environment, so HOME is absent and the shell's default expansion
  // prints `sinhome`.
  op.entorno = std::vector<std::string>{"HOLA=mundo", "PATH=/usr/bin:/bin"};
  op.carpeta = dir.ruta();
  auto s = correr({"sh", "-c", "echo $HOLA; pwd; echo ${HOME:-sinhome}"}, op);
  EXPECT_EQ(s.salida, "mundo\n" + dir.ruta() + "\nsinhome\n");
}

TEST(Proceso, ErroresDeArranque) {
  auto r = ejecutar({"no-existe-este-programa-bv"});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().mensaje().find("no-existe-este-programa-bv"), std::string::npos);
  EXPECT_FALSE(ejecutar({"/no/existe/bv"}).ok());
  // An empty argument vector must come back as an error.
  EXPECT_FALSE(ejecutar({}).ok());
  OpcionesProceso op;
  op.carpeta = "/no/existe/carpeta";
  EXPECT_FALSE(ejecutar({"true"}, op).ok());
  // For `lanzarSuelto`, `hay()` being true means an error was returned, so a missing program is
  // reported to the caller.
  EXPECT_TRUE(lanzarSuelto({"no-existe-este-programa-bv"}).hay());
}

TEST(Proceso, NoHeredaDescriptores) {
  // Un socket a la escucha abierto sin CLOEXEC, como los que abre Asio.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(s, 1), 0);
  // `dup2` never sets close-on-exec on the new descriptor, so only the runner itself can keep
  // descriptor 77 out of the child.
  int alto = ::dup2(s, 77);  // sin O_CLOEXEC
  ASSERT_EQ(alto, 77);
  // `ls` lists the descriptors it holds, which are the ones it inherited plus its own.
  auto out = correr({"ls", "-1", "/proc/self/fd"}).salida;
  ::close(alto);
  ::close(s);
  std::set<std::string> fds;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) fds.insert(l);
  // 0, 1, 2 y el descriptor con el que ls lee la carpeta.
  EXPECT_LE(fds.size(), 4u) << out;
  EXPECT_FALSE(fds.count("77")) << out;
}

// Máscara de señales del proceso según /proc/self/status ("SigIgn:" o "SigBlk:").
unsigned long long mascara(const std::string& status, const std::string& campo) {
  // Finds the field name plus a colon and parses the hex after it; `stoull` skips the tab. A
  // missing field gives all bits set, so both checks fail instead of passing by accident.
  auto p = status.find(campo + ":");
  if (p == std::string::npos) return ~0ull;
  return std::stoull(status.substr(p + campo.size() + 1), nullptr, 16);
}

TEST(Proceso, SenalesPorDefectoEnElHijo) {
  // Ignoring SIGPIPE and blocking SIGUSR1 here would pass to the child unless the runner resets
  // them; both are restored right after the launch.
  auto antes = ::signal(SIGPIPE, SIG_IGN);
  sigset_t usr, previa;
  sigemptyset(&usr);
  sigaddset(&usr, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr, &previa);
  auto s = correr({"cat", "/proc/self/status"});
  pthread_sigmask(SIG_SETMASK, &previa, nullptr);
  ::signal(SIGPIPE, antes);
  // Bit n-1 of the mask stands for signal n; for example, SIGPIPE is 13 on Linux, so its bit is
  // 12, value 0x1000.
  EXPECT_EQ(mascara(s.salida, "SigIgn") & (1ull << (SIGPIPE - 1)), 0u) << s.salida;
  // The child's blocked set must be entirely empty, not just free of SIGUSR1.
  EXPECT_EQ(mascara(s.salida, "SigBlk"), 0u) << s.salida;
}

TEST(Proceso, MatarDesdeOtroHilo) {
  auto p = lanzarProceso({"sleep", "30"});
  ASSERT_TRUE(p.ok());
  // `matar` runs while the main thread is blocked in `esperar`; a false result means success.
  std::thread t([&] { EXPECT_FALSE(p->matar()); });
  auto s = p->esperar();
  t.join();
  // With no argument, `matar` sends SIGKILL, as the termination text shows.
  EXPECT_EQ(s.fin.texto(), "signal: killed");
  EXPECT_FALSE(p->matar(SIGTERM));  // ya recogido: no hace nada
  // Calling `esperar` again after the child is reaped returns the same recorded result.
  EXPECT_EQ(p->esperar().fin.texto(), "signal: killed");
}

TEST(Proceso, LimiteDeTiempo) {
  OpcionesProceso op;
  op.limite = 200ms;
  auto inicio = std::chrono::steady_clock::now();
  // `exec` makes `sleep` the process holding the pipe, so the kill ends it; output written before
  // the limit is still returned.
  auto s = correr({"sh", "-c", "echo antes; exec sleep 30"}, op);
  // This loose bound only shows that the 30-second sleep was cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, 10s);
  EXPECT_EQ(s.fin.texto(), "signal: killed");
  EXPECT_EQ(s.salida, "antes\n");
  // Dentro del límite, todo normal.
  op.limite = 20s;
  op.entrada = "hola";
  EXPECT_EQ(correr({"cat"}, op).salida, "hola");
}

TEST(Proceso, LanzarSueltoNoDejaZombis) {
  prueba::CarpetaTemporal dir;
  std::string marca = dir / "marca";
  // `lanzarSuelto` returns at once, and the marker file is the only sign the child ran.
  ASSERT_FALSE(lanzarSuelto({"sh", "-c", "echo x > " + marca + "; echo ruido; echo ruido >&2"}));
  auto fin = std::chrono::steady_clock::now() + 10s;
  while (prueba::leer(marca).empty() && std::chrono::steady_clock::now() < fin)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(prueba::leer(marca), "x\n");
  // El hilo que lo espera lo recoge: no queda ningún hijo zombi nuestro.
  auto hijos = [] {
    // Counts the processes whose PPid is this test's pid by reading every `/proc` status file. The
    // counting `sh` is itself a child, so "1" means no other child, zombie or live, remains.
    return correr({"sh", "-c", "grep -l '^PPid:[[:space:]]*" + std::to_string(::getpid()) +
                                   "$' /proc/[0-9]*/status 2>/dev/null | wc -l"})
        .salida;
  };
  std::string n;
  while ((n = hijos()) != "1\n" && std::chrono::steady_clock::now() < fin)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(n, "1\n");  // solo el propio sh que cuenta
}

TEST(Proceso, DestructorRecogeSinMatar) {
  prueba::CarpetaTemporal dir;
  {
    // The handle leaves scope while `sh` is still sleeping; the file appears only if the
    // destructor waits for the child rather than killing it.
    auto p = lanzarProceso({"sh", "-c", "sleep 0.2; echo fin > " + dir / "f"});
    ASSERT_TRUE(p.ok());
  }
  EXPECT_EQ(prueba::leer(dir / "f"), "fin\n");
}

TEST(Proceso, ErrorDeHerramienta) {
  Salida s;
  s.fin.codigo = 1;
  s.salida = "  lp: Error - no existe.\nsegunda\n";
  // Surrounding whitespace is trimmed and the exit text is prefixed; passing true as the second
  // argument keeps only the first line.
  EXPECT_EQ(errorDeHerramienta(s).mensaje(), "exit status 1: lp: Error - no existe.\nsegunda");
  EXPECT_EQ(errorDeHerramienta(s, true).mensaje(), "exit status 1: lp: Error - no existe.");
  s.salida = " \n";
  // Output that is only whitespace leaves just the termination text.
  EXPECT_EQ(errorDeHerramienta(s).mensaje(), "exit status 1");
  s.fin.senal = SIGKILL;
  // Once `senal` is set, the signal text replaces the exit status.
  EXPECT_EQ(errorDeHerramienta(s).mensaje(), "signal: killed");
}

TEST(Proceso, BuscarEnPath) {
  prueba::CarpetaTemporal dir;
  prueba::escribir(dir / "herr", "#!/bin/sh\n", 0755);
  prueba::escribir(dir / "noejec", "x", 0644);
  std::filesystem::create_directory(dir / "carpeta");
  std::string path = dir.ruta() + ":/usr/bin:/bin";
  // `VariableEntorno` sets PATH for this scope, with the temporary folder searched first.
  prueba::VariableEntorno v("PATH", path.c_str());
  EXPECT_EQ(buscarEnPath("herr"), dir / "herr");
  EXPECT_EQ(buscarEnPath("sh").empty(), false);
  // A directory with the tool's name is skipped even though directories carry execute bits.
  EXPECT_EQ(buscarEnPath("carpeta"), "");
  EXPECT_EQ(buscarEnPath("no-existe-bv"), "");
  // Un archivo sin permiso de ejecución se salta (root también).
  EXPECT_EQ(buscarEnPath("noejec"), "");
}

}  // namespace
}  // namespace bv
