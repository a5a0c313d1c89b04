// Ayudas de las pruebas de rendimiento: rutas por defecto, cronómetro y lectura de /proc.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace bv::bench {

// BV_RAIZ y BV_BIN_IMPRESION del entorno, o las de la compilación.
inline void prepararEntorno() {
  ::setenv("BV_RAIZ", BV_RAIZ_POR_DEFECTO, 0);
  ::setenv("BV_BIN_IMPRESION", BV_BIN_IMPRESION_POR_DEFECTO, 0);
}

inline int enteroDelEntorno(const char* nombre, int porDefecto) {
  const char* v = std::getenv(nombre);
  return v && *v ? std::atoi(v) : porDefecto;
}

inline double segundosDesde(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Un campo en KiB ("VmRSS:", "Pss:"…) de /proc/PID/<archivo>, o -1.
inline long campoKiB(pid_t pid, const char* archivo, const std::string& campo) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/" + archivo);
  std::string linea;
  while (std::getline(f, linea))
    if (linea.rfind(campo, 0) == 0) return std::atol(linea.c_str() + campo.size());
  return -1;
}

// VmRSS en KiB, o -1.
inline long rssKiB(pid_t pid) { return campoKiB(pid, "status", "VmRSS:"); }

// utime + stime de /proc/PID/stat en tics de reloj, o -1.
inline long long ticsCpu(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string todo((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // El nombre va entre paréntesis y puede llevar espacios: se cuenta desde el último ')'.
  auto p = todo.rfind(')');
  if (p == std::string::npos) return -1;
  std::istringstream ss(todo.substr(p + 2));
  std::string campo;
  long long utime = 0, stime = 0;
  // Campos 3..13 antes de utime (14) y stime (15).
  for (int i = 3; i <= 13; ++i) ss >> campo;
  ss >> utime >> stime;
  return ss ? utime + stime : -1;
}

}  // namespace bv::bench
