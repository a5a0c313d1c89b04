#include "impresion/bucle.h"

#include <boost/url/parse.hpp>

#include "comun/texto.h"

namespace bv {

namespace {

bool esBase64(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Mensaje del descodificador: dónde está el primer byte que sobra, o que falta relleno.
std::string errorBase64(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && esBase64(s[i])) ++i;
  if (i == s.size()) return "base64 no válido: falta relleno al final (" + std::to_string(s.size()) + " bytes)";
  if (s[i] == '=') {
    // Relleno a destiempo: el culpable es lo que le sigue, o el propio relleno si llega al final.
    std::size_t fin = i;
    while (fin < s.size() && s[fin] == '=') ++fin;
    if (fin < s.size()) i = fin;
  }
  return "base64 no válido en el byte " + std::to_string(i);
}

}  // namespace

Bucle::Bucle(Cliente& c, std::shared_ptr<const Impresoras> i, Reloj reloj)
    : C(c), I(std::move(i)), reloj_(std::move(reloj)) {}

Instante Bucle::ahora() const { return reloj_ ? reloj_() : std::chrono::system_clock::now(); }

Duracion Bucle::masEspera() {
  espera_ = espera_ == Duracion(0) ? esperaVacia : espera_ * 2;
  if (espera_ > esperaMaxima) espera_ = esperaMaxima;
  return espera_;
}

void Bucle::anotar(const Registro& r) {
  e_.Trabajos.insert(e_.Trabajos.begin(), r);
  if (e_.Trabajos.size() > maxTrabajos) e_.Trabajos.resize(maxTrabajos);
}

Duracion Bucle::Paso() {
  Config cfg;
  bool informar = false;
  {
    std::lock_guard lk(mu_);
    const Instante t = ahora();
    // Un reloj que vuelve atrás tampoco debe dejar el informe sin mandar.
    informar = ultimoInforme_ == Instante{} || t - ultimoInforme_ >= intervaloInforme || t < ultimoInforme_;
    cfg = C.Cfg;
  }

  if (informar) {
    if (auto lista = I->Lista()) {
      const std::string pred = I->Predeterminada();
      if (!C.Informar(cfg, *lista, pred)) {
        std::lock_guard lk(mu_);
        ultimoInforme_ = ahora();
        e_.Impresoras = std::move(*lista);
      }
    }
  }

  auto sig = C.Siguiente(cfg);

  std::unique_lock lk(mu_);
  e_.UltimoPaso = ahora();
  if (!sig) {
    e_.Conectado = false;
    e_.Error = sig.error().mensaje();
    if (es(sig.error(), errCodigoNoVale)) return esperaCodigo;
    return masEspera();
  }
  e_.Conectado = true;
  e_.Error.clear();
  if (!sig->has_value()) {
    espera_ = Duracion(0);
    return esperaVacia;
  }

  const Trabajo& t = **sig;
  const std::string impresora = t.Impresora.empty() ? I->Predeterminada() : t.Impresora;
  bv::Error err;
  if (auto datos = deBase64(t.Escpos)) {
    lk.unlock();
    err = I->Imprimir(impresora, *datos);
    lk.lock();
  } else {
    err = bv::Error::nuevo(errorBase64(t.Escpos));
  }

  Registro r;
  r.Hora = ahora();
  r.ID = t.ID;
  r.Destino = t.Destino;
  r.Impresora = impresora;
  r.Ok = !err;
  r.Error = err.mensaje();
  // El resultado del aviso no se mira ni se repite: el servicio reenviará si no le llega.
  if (err) {
    ignorar(C.Error(cfg, t.ID, err.mensaje()), "aviso de error sin reintento");
    anotar(r);
    return masEspera();
  }
  ignorar(C.Hecho(cfg, t.ID), "aviso de hecho sin reintento");
  anotar(r);
  espera_ = Duracion(0);
  return Duracion(0);
}

bv::Estado Bucle::Estado() const {
  std::lock_guard lk(mu_);
  return e_;
}

void Bucle::Conectar(const Config& cfg) {
  std::lock_guard lk(mu_);
  C.Cfg = cfg;
  ultimoInforme_ = Instante{};
  espera_ = Duracion(0);
}

void Bucle::Detectar() {
  std::lock_guard lk(mu_);
  ultimoInforme_ = Instante{};
}

std::string Bucle::Origen() const {
  std::string url;
  {
    std::lock_guard lk(mu_);
    url = C.Cfg.URL;
  }
  auto u = boost::urls::parse_uri(url);
  if (!u || !u->has_authority() || u->encoded_host().empty()) return {};
  // El esquema en minúsculas, como lo escribe el navegador; el anfitrión, tal cual.
  return minusculas(u->scheme()) + "://" + std::string(u->encoded_host_and_port());
}

void Bucle::Anotar(const Registro& r) {
  std::lock_guard lk(mu_);
  anotar(r);
}

std::string Bucle::URL() const {
  std::lock_guard lk(mu_);
  return C.Cfg.URL;
}

bool Bucle::DebePasar() const {
  std::lock_guard lk(mu_);
  return e_.UltimoPaso != Instante{} || !C.Cfg.Token.empty();
}

}  // namespace bv
