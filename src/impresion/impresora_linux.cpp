// Backend del sistema: colas de CUPS por lpstat/lpoptions/lp y, sin colas, los dispositivos USB
// /dev/usb/lp*. Cada llamada consulta de nuevo; no guarda nada.
#include "impresion/impresora_linux.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>

#include "comun/proceso.h"
#include "comun/texto.h"
#include "impresion/escritura.h"

namespace bv {

// Límites para que una CUPS colgada no deje colgada la página de estado ni el bucle.
constexpr std::chrono::milliseconds limiteConsulta{30'000};
constexpr std::chrono::milliseconds limiteImpresion{120'000};
constexpr const char* carpetaUsbSistema = "/dev/usb";

Error errImpresion(std::string msg) { return Error::nuevo(std::move(msg)); }

namespace {

// Salida estándar de una herramienta de consulta, sea cual sea su código de salida.
std::string consultar(const std::vector<std::string>& argv) {
  OpcionesProceso op;
  op.salida = OpcionesProceso::Salida::CapturarSoloSalida;
  op.limite = limiteConsulta;
  auto r = ejecutar(argv, op);
  return r ? std::move(r->salida) : std::string();
}

class ImpresoraLinux final : public Impresoras {
 public:
  explicit ImpresoraLinux(std::string carpetaUsb) : usb_(std::move(carpetaUsb)) {}

  Error Imprimir(const std::string& nombre, std::string_view datos) const override {
    if (enCarpetaUsb(nombre)) {
      int fd = ::open(nombre.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return Error::delSistema("abrir " + nombre, errno);
      return escribirYCerrar(fd, nombre, datos);
    }
    OpcionesProceso op;
    op.entrada = std::string(datos);
    op.limite = limiteImpresion;
    auto r = ejecutar({"lp", "-d", nombre, "-o", "raw"}, op);
    if (!r) return errImpresion("");
    if (r->fin.ok()) return {};
    return errImpresion(std::string(recortar(r->salida)));
  }

  Resultado<std::vector<Impresora>> Lista() const override {
    std::vector<Impresora> lista;
    std::string lpstat = buscarEnPath("lpstat");
    if (!lpstat.empty()) {
      for (auto& cola : leerColasCups(consultar({lpstat, "-e"}))) {
        int ancho = anchoCups(consultar({"lpoptions", "-p", cola, "-l"}));
        if (ancho == 0) ancho = anchoPorNombre(cola);
        lista.push_back({std::move(cola), ancho});
      }
    }
    if (lista.empty())
      for (auto& ruta : dispositivosUsb()) lista.push_back({std::move(ruta), 0});
    return lista;
  }

  std::string Predeterminada() const override {
    std::string lpstat = buscarEnPath("lpstat");
    if (!lpstat.empty()) {
      std::string p = leerPredeterminadaCups(consultar({lpstat, "-d"}));
      if (!p.empty()) return p;
    }
    auto lista = Lista();
    return lista && !lista->empty() ? lista->front().Nombre : std::string();
  }

 private:
  // La carpeta de `nombre` (tras limpiar "." y "..") es exactamente la de los USB.
  bool enCarpetaUsb(const std::string& nombre) const {
    std::filesystem::path p = std::filesystem::path(nombre).lexically_normal();
    return p.has_filename() && p.parent_path() == usb_;
  }

  // <carpeta>/lp* en orden lexicográfico; una carpeta ilegible no da ninguno.
  std::vector<std::string> dispositivosUsb() const {
    std::vector<std::string> v;
    DIR* d = ::opendir(usb_.c_str());
    if (!d) return v;
    while (dirent* e = ::readdir(d)) {
      std::string_view n(e->d_name);
      if (empiezaPor(n, "lp")) v.push_back(usb_ + "/" + std::string(n));
    }
    ::closedir(d);
    std::sort(v.begin(), v.end());
    return v;
  }

  const std::string usb_;
};

}  // namespace

std::shared_ptr<const Impresoras> nuevaImpresoraLinux(std::string carpetaUsb) {
  return std::make_shared<const ImpresoraLinux>(std::move(carpetaUsb));
}

std::shared_ptr<const Impresoras> nuevaImpresoraLinux() {
  return nuevaImpresoraLinux(carpetaUsbSistema);
}

}  // namespace bv
