// Impresora de archivo para pruebas y demostraciones: cada ticket se añade al final de un archivo.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "impresion/escritura.h"
#include "impresion/impresoras.h"

namespace bv {

namespace {

class ImpresoraArchivo final : public Impresoras {
 public:
  ImpresoraArchivo(std::string ruta, int ancho) : ruta_(std::move(ruta)), ancho_(ancho) {}

  Error Imprimir(const std::string& /*nombre*/, std::string_view datos) const override {
    int fd = ::open(ruta_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return Error::delSistema("abrir " + ruta_, errno);
    return escribirYCerrar(fd, ruta_, datos);
  }

  Resultado<std::vector<Impresora>> Lista() const override {
    return std::vector<Impresora>{{"Archivo", ancho_}};
  }

  std::string Predeterminada() const override { return "Archivo"; }

 private:
  const std::string ruta_;
  const int ancho_;
};

// Entero decimal con signo opcional, todo el texto; 0 si no lo es o no cabe.
int enteroOCero(const char* texto) {
  if (!texto) return 0;
  std::string_view s(texto);
  const bool mas = !s.empty() && s.front() == '+';
  if (mas) s.remove_prefix(1);
  if (s.empty() || (mas && s.front() == '-')) return 0;
  int v = 0;
  auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || fin != s.data() + s.size()) return 0;
  return v;
}

}  // namespace

std::shared_ptr<const Impresoras> nuevaImpresoraArchivo(std::string ruta, int ancho) {
  return std::make_shared<const ImpresoraArchivo>(std::move(ruta), ancho);
}

std::shared_ptr<const Impresoras> impresoraDePrueba() {
  const char* ruta = std::getenv("BV_IMPRESORA_ARCHIVO");
  if (!ruta || !*ruta) return nullptr;
  return nuevaImpresoraArchivo(ruta, enteroOCero(std::getenv("BV_ANCHO")));
}

}  // namespace bv
