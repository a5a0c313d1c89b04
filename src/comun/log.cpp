/*
 * Builds each timestamped line before taking muLog, then writes it under that mutex to the chosen
 * descriptor or to standard error; salidaLog swaps the descriptor under the same lock.
 */
#include "comun/log.h"

#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>

#include "comun/descriptor.h"
#include "comun/tiempo.h"

namespace bv {

namespace {

std::mutex muLog;
int fdLog = -1;  // protegido por muLog; -1 = salida de error

}  // namespace

void anotarLog(std::string_view texto) {
  std::string linea = fechaRegistro(std::chrono::system_clock::now());
  linea += ' ';
  linea += texto;
  linea += '\n';
  std::lock_guard l(muLog);
  ignorar(escribirEntero(fdLog >= 0 ? fdLog : STDERR_FILENO, linea), "el registro no puede registrar sus fallos");
}

void salidaLog(int fd) {
  std::lock_guard l(muLog);
  // Passing the current descriptor again keeps it open.
  if (fdLog >= 0 && fdLog != fd) ::close(fdLog);
  fdLog = fd;
}

}  // namespace bv
