/*
 * Builds immutable, shared error records: each new or wrapped error gets its own Datos, and a
 * wrapper points to its cause. Identity checks and errno lookups walk that chain.
 */
#include "comun/error.h"

#include <cstring>

namespace bv {

Error Error::nuevo(std::string mensaje) {
  auto d = std::make_shared<Datos>();
  d->mensaje = std::move(mensaje);
  return Error(std::move(d));
}

Error Error::delSistema(int numero) {
  auto d = std::make_shared<Datos>();
  char buf[256];
  d->mensaje = ::strerror_r(numero, buf, sizeof buf);
  d->numero = numero;
  return Error(std::move(d));
}

Error Error::delSistema(std::string_view contexto, int numero) {
  return envolver(delSistema(numero), contexto);
}

const std::string& Error::mensaje() const {
  static const std::string vacio;
  return d_ ? d_->mensaje : vacio;
}

Error Error::causa() const { return d_ ? Error(d_->causa) : Error(); }

int Error::numeroSistema() const {
  // Returns the first nonzero errno from the outermost record inward, so a wrapper built by
  // delSistema(contexto, n) yields n from its cause.
  for (auto p = d_.get(); p; p = p->causa.get())
    if (p->numero) return p->numero;
  return 0;
}

Error envolver(const Error& causa, std::string_view contexto) {
  std::string m(contexto);
  m += ": ";
  m += causa.mensaje();
  return envolverCon(causa, std::move(m));
}

Error envolverCon(const Error& causa, std::string mensaje) {
  auto d = std::make_shared<Error::Datos>();
  d->mensaje = std::move(mensaje);
  d->causa = causa.d_;
  return Error(std::move(d));
}

bool es(const Error& err, const Error& centinela) {
  // An empty centinela matches only an error-free value. Otherwise records are compared by
  // pointer, so two errors with the same text never match.
  if (!centinela.d_) return !err.d_;
  for (auto p = err.d_.get(); p; p = p->causa.get())
    if (p == centinela.d_.get()) return true;
  return false;
}

}  // namespace bv
