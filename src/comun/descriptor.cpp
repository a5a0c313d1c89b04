#include "comun/descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace bv {

namespace {

// Tamaño del búfer de copia: el ejecutable con el paquete pesa cientos de MB.
constexpr std::size_t tamanoBuferCopia = 256 * 1024;

}  // namespace

DescriptorUnico::~DescriptorUnico() {
  if (fd_ >= 0) ::close(fd_);
}

DescriptorUnico& DescriptorUnico::operator=(DescriptorUnico&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.soltar();
  }
  return *this;
}

int DescriptorUnico::soltar() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

Error DescriptorUnico::cerrar(std::string_view contexto) {
  int fd = soltar();
  // Tras un EINTR el descriptor ya está cerrado en Linux: no se reintenta.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return Error::delSistema(contexto, errno);
  return Error();
}

Resultado<DescriptorUnico> abrirArchivo(const std::string& ruta, int banderas, mode_t modo) {
  int fd;
  do {
    fd = ::open(ruta.c_str(), banderas | O_CLOEXEC, modo);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Error::delSistema("open " + ruta, errno);
  return DescriptorUnico(fd);
}

Error escribirEntero(int fd, std::string_view datos) {
  while (!datos.empty()) {
    ssize_t n = ::write(fd, datos.data(), datos.size());
    if (n < 0 && errno == EINTR) continue;
    // Una escritura que no avanza no debe dejarnos en un bucle sin fin.
    if (n <= 0) return Error::delSistema("write", n < 0 ? errno : EIO);
    datos.remove_prefix(std::size_t(n));
  }
  return Error();
}

Error copiarContenido(int origen, int destino) {
  std::vector<char> bufer(tamanoBuferCopia);
  while (true) {
    ssize_t n = ::read(origen, bufer.data(), bufer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::delSistema("read", errno);
    }
    if (n == 0) return Error();
    if (Error e = escribirEntero(destino, std::string_view(bufer.data(), std::size_t(n)))) return e;
  }
}

Error escribirArchivo(const std::string& ruta, std::string_view datos, mode_t modo) {
  auto fd = abrirArchivo(ruta, O_WRONLY | O_CREAT | O_TRUNC, modo);
  if (!fd) return fd.error();
  if (Error e = escribirEntero(fd->get(), datos)) return envolver(e, ruta);
  return fd->cerrar("close " + ruta);
}

}  // namespace bv
