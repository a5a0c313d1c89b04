#include "comun/log.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>

#include "comun/tiempo.h"

namespace bv {

namespace {

std::mutex muLog;
int fdLog = -1;  // protegido por muLog; -1 = salida de error

void escribirTodo(int fd, const std::string& s) {
  std::size_t hecho = 0;
  while (hecho < s.size()) {
    ssize_t n = ::write(fd, s.data() + hecho, s.size() - hecho);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    hecho += std::size_t(n);
  }
}

}  // namespace

void anotarLog(std::string_view texto) {
  std::string linea = fechaRegistro(std::chrono::system_clock::now());
  linea += ' ';
  linea += texto;
  linea += '\n';
  std::lock_guard l(muLog);
  escribirTodo(fdLog >= 0 ? fdLog : STDERR_FILENO, linea);
}

void salidaLog(int fd) {
  std::lock_guard l(muLog);
  if (fdLog >= 0 && fdLog != fd) ::close(fdLog);
  fdLog = fd;
}

}  // namespace bv
