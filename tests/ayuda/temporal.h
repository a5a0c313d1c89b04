// Ayudas de prueba: carpeta temporal que se borra al salir, leer/escribir archivos, variables de entorno.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace bv::prueba {

class CarpetaTemporal {
 public:
  CarpetaTemporal() {
    std::string plantilla = (std::filesystem::temp_directory_path() / "bvprueba-XXXXXX").string();
    // mkdtemp fills in the random suffix and creates the folder, so each instance gets its own
    // folder. operator/ only joins text and creates nothing.
    ruta_ = ::mkdtemp(plantilla.data());
  }
  ~CarpetaTemporal() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing if the folder is already gone.
    std::filesystem::remove_all(ruta_, ec);
  }
  CarpetaTemporal(const CarpetaTemporal&) = delete;
  CarpetaTemporal& operator=(const CarpetaTemporal&) = delete;
  const std::string& ruta() const { return ruta_; }
  std::string operator/(const std::string& nombre) const { return ruta_ + "/" + nombre; }

 private:
  std::string ruta_;
};

inline std::string leer(const std::string& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  std::stringstream ss;
  // Reads the whole file in binary mode. A file that can't be opened gives an empty string.
  ss << f.rdbuf();
  return ss.str();
}

inline void escribir(const std::string& ruta, const std::string& datos, mode_t modo = 0644) {
  {
    std::ofstream f(ruta, std::ios::binary | std::ios::trunc);
    f << datos;
  }
  ::chmod(ruta.c_str(), modo);
}

inline mode_t permisos(const std::string& ruta) {
  struct stat st {};
  if (::stat(ruta.c_str(), &st) != 0) return 0;
  // Keeps the permission, setuid, setgid and sticky bits. A result of 0 also covers a failed stat.
  return st.st_mode & 07777;
}

// Cambia una variable de entorno mientras vive el objeto.
class VariableEntorno {
 public:
  VariableEntorno(const char* nombre, const char* valor) : nombre_(nombre) {
    // Remembers whether the variable existed, so the destructor can tell an unset variable from
    // one that was empty.
    if (const char* v = std::getenv(nombre)) antes_ = v, habia_ = true;
    if (valor) ::setenv(nombre, valor, 1); else ::unsetenv(nombre);
  }
  ~VariableEntorno() {
    if (habia_) ::setenv(nombre_.c_str(), antes_.c_str(), 1); else ::unsetenv(nombre_.c_str());
  }

 private:
  std::string nombre_, antes_;
  bool habia_ = false;
};

// Variables que da CTest.
inline std::string raizProyecto() { const char* v = std::getenv("BV_RAIZ"); return v ? v : "."; }
// Empty when the variable is unset.
inline std::string binTpv() { const char* v = std::getenv("BV_BIN_TPV"); return v ? v : ""; }
inline std::string binImpresion() { const char* v = std::getenv("BV_BIN_IMPRESION"); return v ? v : ""; }

}  // namespace bv::prueba
