/*
 * Formats a system_clock instant in local time with localtime_r and strftime, using one fixed
 * pattern per public function.
 */
#include "comun/tiempo.h"

#include <ctime>

namespace bv {

namespace {

std::string formatear(Instante t, const char* formato) {
  std::time_t s = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  ::localtime_r(&s, &local);
  char buf[64];
  // strftime returns 0 when the result doesn't fit in 64 bytes, which yields an empty string.
  std::size_t n = std::strftime(buf, sizeof buf, formato, &local);
  return std::string(buf, n);
}

}  // namespace

std::string horaMinutos(Instante t) { return formatear(t, "%H:%M"); }
std::string horaMinutosSegundos(Instante t) { return formatear(t, "%H:%M:%S"); }
std::string diaMesHora(Instante t) { return formatear(t, "%d/%m %H:%M"); }
std::string fechaTicket(Instante t) { return formatear(t, "%d-%m-%Y %H:%M"); }
std::string fechaRegistro(Instante t) { return formatear(t, "%Y/%m/%d %H:%M:%S"); }

}  // namespace bv
