// Procesos hijos con posix_spawn: el hijo nace con señales por defecto, máscara vacía y sin más
// descriptores que 0, 1 y 2. `esperar` escribe la entrada y lee la salida en un bucle de poll.
#include "comun/proceso.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "comun/texto.h"

// Used as the child's environment when OpcionesProceso::entorno is not set.
extern char** environ;

namespace bv {

// Tras matar por tiempo, cuánto se sigue leyendo lo que quede en la tubería (un nieto
// podría tenerla abierta para siempre).
constexpr std::chrono::milliseconds graciaTrasMatar{500};
constexpr std::size_t bloqueLectura = 64 * 1024;

// Shared with moved-to objects and with the thread started by soltar; recogido turns true under mu
// once waitpid reaps the child, so matar never signals a pid that may have been reused.
struct Proceso::Vigia {
  std::mutex mu;
  bool recogido = false;  // protegido por mu
};

namespace {

// Safe to call twice: it closes only non-negative descriptors and leaves -1 behind.
void cerrar(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Descriptor propio que se cierra al salir del ámbito.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { cerrar(fd_); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  void reiniciar(int fd) { cerrar(fd_); fd_ = fd; }
  int get() const { return fd_; }
  int soltar() { int f = fd_; fd_ = -1; return f; }

 private:
  int fd_ = -1;
};

struct Tuberia {
  Descriptor lectura, escritura;
};

Error crearTuberia(Tuberia& t) {
  int fds[2];
  // Both ends are close-on-exec; the child still receives its ends, since dup2 targets do not
  // inherit that flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error::delSistema("pipe", errno);
  t.lectura.reiniciar(fds[0]);
  t.escritura.reiniciar(fds[1]);
  return {};
}

// Los atributos y acciones de posix_spawn con su destrucción garantizada.
struct Acciones {
  posix_spawn_file_actions_t a;
  Acciones() { posix_spawn_file_actions_init(&a); }
  ~Acciones() { posix_spawn_file_actions_destroy(&a); }
};
struct Atributos {
  posix_spawnattr_t a;
  Atributos() { posix_spawnattr_init(&a); }
  ~Atributos() { posix_spawnattr_destroy(&a); }
};

void noBloqueante(int fd) {
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

// Bloquea SIGPIPE en este hilo mientras vive: escribir a un hijo que ya cerró su entrada da
// EPIPE y no mata al agente aunque nadie haya ignorado SIGPIPE. Al salir se traga el SIGPIPE
// que haya quedado pendiente por nuestra culpa.
class SinSigpipe {
 public:
  // Remembers whether SIGPIPE was already pending before blocking it, so the destructor only
  // consumes signals raised while this object lived.
  SinSigpipe() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t pendientes;
    sigpending(&pendientes);
    yaPendiente_ = sigismember(&pendientes, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe, &antes_);
  }
  ~SinSigpipe() {
    if (!yaPendiente_) {
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      timespec cero{0, 0};
      // A zero timeout makes sigtimedwait take pending SIGPIPEs without waiting; the loop stops
      // when none is left.
      while (::sigtimedwait(&pipe, nullptr, &cero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &antes_, nullptr);
  }

 private:
  sigset_t antes_;
  bool yaPendiente_ = false;
};

// Returns -1 when the syscall is unknown at build time or fails; esperar then falls back to
// checking waitid at least every 10 ms.
int abrirPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  return -1;
#endif
}

}  // namespace

// Exit code 3 gives "exit status 3"; a signal gives "signal: " plus its lowercased description, or
// "signal N" when the system has none.
std::string Terminacion::texto() const {
  if (senal == 0) return "exit status " + std::to_string(codigo);
  const char* d = ::sigdescr_np(senal);
  return "signal: " + (d ? minusculas(d) : "signal " + std::to_string(senal));
}

Proceso::Proceso(Proceso&& o) noexcept { *this = std::move(o); }

Proceso& Proceso::operator=(Proceso&& o) noexcept {
  if (this == &o) return *this;
  // A child still owned here is waited for, blocking, before this object takes over another one.
  if (pid_ > 0 && !esperado_) (void)esperar();
  cerrar(salida_);
  cerrar(entrada_);
  pid_ = std::exchange(o.pid_, -1);
  salida_ = std::exchange(o.salida_, -1);
  entrada_ = std::exchange(o.entrada_, -1);
  texto_entrada_ = std::move(o.texto_entrada_);
  esperado_ = std::exchange(o.esperado_, false);
  resultado_ = std::move(o.resultado_);
  limite_ = o.limite_;
  vigia_ = std::move(o.vigia_);
  return *this;
}

Proceso::~Proceso() {
  if (pid_ > 0 && !esperado_) (void)esperar();
  cerrar(salida_);
  cerrar(entrada_);
}

// Later calls return the stored result. Feeds the input, collects the output, enforces the limit
// if there is one, then reaps the child.
Salida Proceso::esperar() {
  if (esperado_ || pid_ <= 0) return resultado_;
  using reloj = std::chrono::steady_clock;
  SinSigpipe sinSigpipe;

  // A zero or negative limit means no deadline: poll waits forever and the child is not watched.
  const bool conLimite = limite_.count() > 0;
  auto fin = reloj::now() + limite_;
  bool matado = false;
  Descriptor pidfd(conLimite ? abrirPidfd(pid_) : -1);
  std::size_t escrito = 0;
  // Non-blocking pipes let the read and write loops below drain until EAGAIN without stalling the
  // poll loop.
  if (entrada_ >= 0) noBloqueante(entrada_);
  if (salida_ >= 0) noBloqueante(salida_);

  // Sin límite, basta con leer hasta el final; con límite hay que vigilar también al hijo.
  for (;;) {
    const bool hijoVivo = conLimite && !matado;
    if (salida_ < 0 && entrada_ < 0 && !hijoVivo) break;
    pollfd pf[3];
    int n = 0, iSalida = -1, iEntrada = -1, iPid = -1;
    if (salida_ >= 0) iSalida = n, pf[n++] = {salida_, POLLIN, 0};
    if (entrada_ >= 0) iEntrada = n, pf[n++] = {entrada_, POLLOUT, 0};
    if (hijoVivo && pidfd.get() >= 0) iPid = n, pf[n++] = {pidfd.get(), POLLIN, 0};
    int espera = -1;
    if (conLimite) {
      auto queda = std::chrono::duration_cast<std::chrono::milliseconds>(fin - reloj::now());
      espera = static_cast<int>(std::max<long long>(0, queda.count()));
      // Without a pidfd, poll wakes at least every 10 ms so waitid can notice the exit.
      if (hijoVivo && pidfd.get() < 0) espera = std::min(espera, 10);  // sin pidfd: sondeo
    }
    int r = ::poll(pf, n, espera);
    if (r < 0 && errno != EINTR) break;
    // First deadline: SIGKILL, and the pipes get graciaTrasMatar more; second deadline: give up.
    // With a 2000 ms limit, the child is killed at 2000 ms and reading stops by 2500 ms.
    if (conLimite && reloj::now() >= fin) {
      if (matado) break;  // ni en la gracia se cerró la tubería
      ignorar(matar(SIGKILL), "puede que ya haya terminado");
      matado = true;
      fin = reloj::now() + graciaTrasMatar;
      continue;
    }
    if (r <= 0) {
      if (hijoVivo && pidfd.get() < 0) {
        siginfo_t si{};
        // WNOWAIT leaves the child unreaped, so the waitpid after the loop still gets its status.
        if (::waitid(P_PID, pid_, &si, WEXITED | WNOHANG | WNOWAIT) == 0 && si.si_pid == pid_)
          matado = true;  // terminó: ya no hace falta vigilarlo
      }
      continue;
    }
    if (iPid >= 0 && pf[iPid].revents) {
      matado = true;  // el hijo terminó por su cuenta; seguimos con la tubería hasta el final
      // The pipes get only graciaTrasMatar more; when it runs out, the loop ends even if a
      // grandchild keeps the output open.
      fin = reloj::now() + graciaTrasMatar;
    }
    if (iSalida >= 0 && pf[iSalida].revents) {
      char buf[bloqueLectura];
      for (;;) {
        // Reads until EAGAIN; zero (end of pipe) or any other error closes the output, which
        // removes it from later polls.
        ssize_t leido = ::read(salida_, buf, sizeof buf);
        if (leido > 0) {
          resultado_.salida.append(buf, static_cast<std::size_t>(leido));
          continue;
        }
        if (leido < 0 && errno == EINTR) continue;
        if (leido < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        cerrar(salida_);  // fin de la tubería o error
        break;
      }
    }
    if (iEntrada >= 0 && pf[iEntrada].revents) {
      while (escrito < texto_entrada_.size()) {
        ssize_t w = ::write(entrada_, texto_entrada_.data() + escrito, texto_entrada_.size() - escrito);
        if (w > 0) {
          escrito += static_cast<std::size_t>(w);
          continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // Marking everything as written makes the block below close the pipe instead of retrying.
        escrito = texto_entrada_.size();  // EPIPE u otro: el hijo ya no la quiere
      }
      // Closing the pipe gives the child end-of-file; with empty input this happens on the first
      // POLLOUT.
      if (escrito >= texto_entrada_.size()) {
        cerrar(entrada_);
        texto_entrada_.clear();
      }
    }
  }
  cerrar(salida_);
  cerrar(entrada_);

  // Esperar sin recoger; recoger y marcar bajo el cerrojo para que `matar` nunca señale un pid
  // que ya se ha podido reutilizar.
  siginfo_t si{};
  // Waits for the exit without reaping and without the lock, so matar is never blocked while the
  // child runs.
  while (::waitid(P_PID, pid_, &si, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  int estado = 0;
  {
    std::lock_guard<std::mutex> l(vigia_->mu);
    pid_t r;
    do r = ::waitpid(pid_, &estado, 0);
    while (r < 0 && errno == EINTR);
    vigia_->recogido = true;
  }
  if (WIFSIGNALED(estado)) resultado_.fin.senal = WTERMSIG(estado);
  else if (WIFEXITED(estado)) resultado_.fin.codigo = WEXITSTATUS(estado);
  esperado_ = true;
  return resultado_;
}

// Does nothing without a child or once it is reaped; the check and the kill share the lock with
// the reaping in esperar.
Error Proceso::matar(int senal) {
  if (pid_ <= 0 || !vigia_) return {};
  std::lock_guard<std::mutex> l(vigia_->mu);
  if (vigia_->recogido) return {};
  if (::kill(pid_, senal) != 0) return Error::delSistema("matar " + std::to_string(pid_), errno);
  return {};
}

// An unwaited child is moved into a detached thread that waits for it and reaps it; this object is
// left empty either way.
void Proceso::soltar() {
  if (pid_ <= 0 || esperado_) {
    *this = Proceso();
    return;
  }
  std::thread([p = std::move(*this)]() mutable { (void)p.esperar(); }).detach();
}

Resultado<Proceso> lanzarProceso(const std::vector<std::string>& argv, const OpcionesProceso& op) {
  if (argv.empty() || argv[0].empty()) return Error::nuevo("arrancar: falta el programa");
  const std::string& programa = argv[0];

  // posix_spawn needs null-terminated char* arrays; the pointers stay valid until it returns.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  if (op.entorno) {
    env.reserve(op.entorno->size() + 1);
    for (const auto& e : *op.entorno) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
  }

  Acciones acc;
  Tuberia entrada, salida;
  // The child's stdin is the pipe's read end; without input it reads /dev/null and sees
  // end-of-file at once.
  if (op.entrada) {
    if (auto e = crearTuberia(entrada)) return envolver(e, "arrancar " + programa);
    posix_spawn_file_actions_adddup2(&acc.a, entrada.lectura.get(), 0);
  } else {
    posix_spawn_file_actions_addopen(&acc.a, 0, "/dev/null", O_RDONLY, 0);
  }
  switch (op.salida) {
    // Capturar sends stdout and stderr to the same pipe, so their text arrives interleaved in
    // Salida::salida.
    case OpcionesProceso::Salida::Capturar:
      if (auto e = crearTuberia(salida)) return envolver(e, "arrancar " + programa);
      posix_spawn_file_actions_adddup2(&acc.a, salida.escritura.get(), 1);
      posix_spawn_file_actions_adddup2(&acc.a, salida.escritura.get(), 2);
      break;
    case OpcionesProceso::Salida::CapturarSoloSalida:
      if (auto e = crearTuberia(salida)) return envolver(e, "arrancar " + programa);
      posix_spawn_file_actions_adddup2(&acc.a, salida.escritura.get(), 1);
      posix_spawn_file_actions_addopen(&acc.a, 2, "/dev/null", O_WRONLY, 0);
      break;
    case OpcionesProceso::Salida::Descartar:
      posix_spawn_file_actions_addopen(&acc.a, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_adddup2(&acc.a, 1, 2);
      break;
    case OpcionesProceso::Salida::Heredar:
      break;
  }
  if (!op.carpeta.empty()) posix_spawn_file_actions_addchdir_np(&acc.a, op.carpeta.c_str());
  // Only descriptors 0, 1 and 2 survive in the child, whatever the parent has open.
  posix_spawn_file_actions_addclosefrom_np(&acc.a, 3);

  Atributos atr;
  sigset_t vacio, todas;
  sigemptyset(&vacio);
  sigfillset(&todas);
  // Empty mask and default handlers for every signal, whatever the parent blocks or ignores.
  posix_spawnattr_setsigmask(&atr.a, &vacio);
  posix_spawnattr_setsigdefault(&atr.a, &todas);
  posix_spawnattr_setflags(&atr.a, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  char** envp = op.entorno ? env.data() : environ;
  // A name without a slash is searched in PATH; with a slash it is used as a path.
  int r = programa.find('/') == std::string::npos
              ? ::posix_spawnp(&pid, programa.c_str(), &acc.a, &atr.a, args.data(), envp)
              : ::posix_spawn(&pid, programa.c_str(), &acc.a, &atr.a, args.data(), envp);
  if (r != 0) return Error::delSistema("arrancar " + programa, r);

  // Only the parent's ends move into the Proceso; the child's ends close on return, so the output
  // reaches end-of-file once the child side closes it.
  Proceso p;
  p.pid_ = pid;
  p.vigia_ = std::make_shared<Proceso::Vigia>();
  p.limite_ = op.limite;
  if (op.entrada) {
    p.entrada_ = entrada.escritura.soltar();
    p.texto_entrada_ = *op.entrada;
  }
  if (salida.lectura.get() >= 0) p.salida_ = salida.lectura.soltar();
  return p;
}

Resultado<Salida> ejecutar(const std::vector<std::string>& argv, const OpcionesProceso& op) {
  auto p = lanzarProceso(argv, op);
  if (!p) return p.error();
  return p->esperar();
}

// Input, output and limit are forced to none, discarded and unlimited, so the detached waiter
// never blocks on a pipe; only launch errors reach the caller.
Error lanzarSuelto(const std::vector<std::string>& argv, const OpcionesProceso& op) {
  OpcionesProceso suelto = op;
  suelto.entrada.reset();
  suelto.salida = OpcionesProceso::Salida::Descartar;
  suelto.limite = std::chrono::milliseconds{0};
  auto p = lanzarProceso(argv, suelto);
  if (!p) return p.error();
  p->soltar();
  return {};
}

// The message is the termination text, plus ": " and the output (only its first line with
// soloPrimera) when that is not empty.
Error errorDeHerramienta(const Salida& s, bool soloPrimera) {
  std::string salida = soloPrimera ? primeraLinea(s.salida) : std::string(recortar(s.salida));
  if (salida.empty()) return Error::nuevo(s.fin.texto());
  return Error::nuevo(s.fin.texto() + ": " + salida);
}

// A name with a slash is checked as is; otherwise PATH entries are tried in order, an empty one
// meaning ".": with "/usr/bin::/bin", the tries for x are /usr/bin/x, ./x and /bin/x.
std::string buscarEnPath(const std::string& nombre) {
  auto ejecutable = [](const std::string& ruta) {
    struct stat st {};
    return ::stat(ruta.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::faccessat(AT_FDCWD, ruta.c_str(), X_OK, AT_EACCESS) == 0;
  };
  if (nombre.empty()) return {};
  if (nombre.find('/') != std::string::npos) return ejecutable(nombre) ? nombre : std::string();
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::string_view resto(path);
  for (;;) {
    auto dos = resto.find(':');
    std::string carpeta(resto.substr(0, dos));
    if (carpeta.empty()) carpeta = ".";
    std::string ruta = carpeta + "/" + nombre;
    if (ejecutable(ruta)) return ruta;
    if (dos == std::string_view::npos) break;
    resto.remove_prefix(dos + 1);
  }
  return {};
}

}  // namespace bv
