/*
 * Runs the real agent binary as a child process for tests and probes it from outside. Escenario
 * builds a private HOME, a bin folder of shell scripts that log each call to one shared file, and
 * the map of variables. Agente turns that map into the child's environment and uses the temporary
 * folder as its working directory. esperarPuerto and pedir talk to the child over plain TCP on
 * 127.0.0.1. quienEscucha maps a listening port back to a pid through /proc.
 */
#include "ayuda/agente.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "comun/sistema.h"

namespace bv::prueba {

namespace {

// Returns a connected descriptor or -1. The port text goes through std::stoi, so text that isn't a
// number throws instead of returning -1.
int conectar(const std::string& puerto) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(std::stoi(puerto)));
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

Escenario::Escenario() {
  home = tmp / "casa";
  bin = tmp / "bin";
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(bin);
  // The hint passed to puertoLibre comes from the pid, which keeps it between 20000 and 39999: pid
  // 12345 gives 20000 + 12345 % 20000 = 32345.
  puerto = std::to_string(puertoLibre(20000 + (::getpid() % 20000)));
  variables["HOME"] = home;
  // bin comes first, so the fake tools shadow any real programs of the same name.
  variables["PATH"] = bin + ":/usr/bin:/bin";
  variables["BV_PUERTO"] = puerto;
  variables["BV_IMPRESORA_ARCHIVO"] = tmp / "tickets.bin";
  variables["TZ"] = "UTC";
  // These three are copied from the test process only when they are set there.
  for (const char* v : {"CUPS_SERVER", "LANG", "TMPDIR"})
    if (const char* x = std::getenv(v)) variables[v] = x;
  // By default the desktop openers log their call and exit with status 1. A test can replace any
  // of them with another herramienta call.
  for (const char* h : {"xdg-open", "xdg-user-dir", "gio"}) herramienta(h, "exit 1");
}

// The script appends "name args" to the shared log before running cuerpo, so the call is recorded
// even when cuerpo fails. An existing script of the same name is overwritten.
void Escenario::herramienta(const std::string& nombre, const std::string& cuerpo) {
  std::string ruta = bin + "/" + nombre;
  escribir(ruta,
           "#!/bin/sh\n"
           "echo \"" + nombre + " $*\" >> '" + registroHerramientas() + "'\n" + cuerpo + "\n",
           0755);
}

bool Escenario::esperarLlamada(const std::string& texto, std::chrono::milliseconds plazo) const {
  return esperarQue([&] { return leer(registroHerramientas()).find(texto) != std::string::npos; }, plazo);
}

// Gives KEY=VALUE strings in key order, because variables is a std::map.
std::vector<std::string> Escenario::entorno() const {
  std::vector<std::string> r;
  for (const auto& [k, v] : variables) r.push_back(k + "=" + v);
  return r;
}

// If lanzarProceso fails, p_ is not assigned. esperarFin and the destructor act only when pid() is
// positive.
Agente::Agente(const std::string& binario, const Escenario& e, std::vector<std::string> args) {
  std::vector<std::string> argv{binario};
  argv.insert(argv.end(), args.begin(), args.end());
  OpcionesProceso op;
  op.entorno = e.entorno();
  op.carpeta = e.tmp.ruta();
  op.salida = OpcionesProceso::Salida::Capturar;
  auto p = lanzarProceso(argv, op);
  if (p) p_ = std::move(p).valor();
}

Agente::~Agente() {
  // This is skipped once esperarFin has reaped the child, so a pid that may have been reused is
  // never signalled.
  if (!terminado_ && p_.pid() > 0) {
    ignorar(p_.matar(SIGKILL), "fin de la prueba");
    (void)p_.esperar();
  }
}

std::optional<Salida> Agente::esperarFin(std::chrono::milliseconds plazo) {
  if (p_.pid() <= 0) return std::nullopt;
  // Sondeo sin recoger el proceso; después `esperar` lo recoge y lee su salida.
  bool fin = esperarQue(
      [&] {
        siginfo_t info{};
        info.si_pid = 0;
        // WNOWAIT leaves the child unreaped, so p_.esperar can still collect its status and
        // output. Under WNOHANG, si_pid stays 0 while the child runs, which is why it is zeroed
        // first.
        return ::waitid(P_PID, id_t(p_.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
      },
      plazo);
  if (!fin) return std::nullopt;
  terminado_ = true;
  return p_.esperar();
}

bool esperarPuerto(const std::string& puerto, std::chrono::milliseconds plazo) {
  return esperarQue(
      [&] {
        int fd = conectar(puerto);
        if (fd < 0) return false;
        ::close(fd);
        return true;
      },
      plazo);
}

pid_t quienEscucha(const std::string& puerto) {
  // Inodo del socket que escucha en ese puerto.
  char hex[8];
  // /proc/net/tcp writes the local port as four uppercase hex digits. For example, port 9181
  // becomes 23DD.
  std::snprintf(hex, sizeof hex, "%04X", std::stoi(puerto));
  std::ifstream tcp("/proc/net/tcp");
  std::string linea, inodo;
  // Skips the header line.
  std::getline(tcp, linea);
  while (std::getline(tcp, linea)) {
    std::istringstream ss(linea);
    std::string sl, local, remoto, estado, colas, temp, reint, uid, espera, ino;
    ss >> sl >> local >> remoto >> estado >> colas >> temp >> reint >> uid >> espera >> ino;
    // State 0A is LISTEN, and the last four characters of the address:port column are the port. If
    // several lines match, the last one wins.
    if (estado == "0A" && local.size() > 5 && local.substr(local.size() - 4) == hex) inodo = ino;
  }
  if (inodo.empty()) return -1;
  std::string buscado = "socket:[" + inodo + "]";
  // Scans the numeric entries of /proc for an fd symlink whose target is socket:[inode]. A process
  // whose fd folder can't be read leaves an empty iterator and is skipped.
  for (const auto& proc : std::filesystem::directory_iterator("/proc")) {
    std::string nombre = proc.path().filename();
    if (nombre.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", ec)) {
      std::error_code ec2;
      if (std::filesystem::read_symlink(fd.path(), ec2).string() == buscado) return pid_t(std::stoi(nombre));
    }
  }
  return -1;
}

// Sends one HTTP/1.1 GET with Connection: close and reads until the server closes. The result is
// the raw response, headers included. An empty string means the connection failed.
std::string pedir(const std::string& puerto, const std::string& ruta, const std::string& host) {
  int fd = conectar(puerto);
  if (fd < 0) return "";
  std::string h = host.empty() ? "127.0.0.1:" + puerto : host;
  std::string peticion = "GET " + ruta + " HTTP/1.1\r\nHost: " + h + "\r\nConnection: close\r\n\r\n";
  (void)!::write(fd, peticion.data(), peticion.size());
  std::string r;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) r.append(buf, std::size_t(n));
  ::close(fd);
  return r;
}

}  // namespace bv::prueba
