// Errores como valores: un mensaje, una causa opcional y una identidad para los centinelas.
// `envolver(causa, "paquete")` da "paquete: <causa>"; `es(err, centinela)` recorre la cadena de causas.
#pragma once

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace bv {

class [[nodiscard]] Error {
 public:
  // Sin error.
  Error() = default;

  // Error propio con su texto tal cual.
  static Error nuevo(std::string mensaje);
  // Error del sistema: el texto de strerror(numero), como lo da la plataforma.
  static Error delSistema(int numero);
  // Error del sistema con la ruta u operación delante: "abrir /x: No such file or directory".
  static Error delSistema(std::string_view contexto, int numero);

  // Verdadero cuando hay error.
  explicit operator bool() const { return d_ != nullptr; }
  bool hay() const { return d_ != nullptr; }

  // Mensaje completo, causas incluidas; vacío cuando no hay error.
  const std::string& mensaje() const;
  // Causa envuelta, o sin error.
  Error causa() const;
  // Número de errno cuando lo hay en la cadena; 0 si no.
  int numeroSistema() const;

  friend Error envolver(const Error& causa, std::string_view contexto);
  friend Error envolverCon(const Error& causa, std::string mensaje);
  friend bool es(const Error& err, const Error& centinela);

 private:
  struct Datos {
    std::string mensaje;
    std::shared_ptr<const Datos> causa;
    int numero = 0;
  };
  explicit Error(std::shared_ptr<const Datos> d) : d_(std::move(d)) {}
  std::shared_ptr<const Datos> d_;
};

// "contexto: mensaje de la causa", con la causa guardada (el %w de los formatos).
Error envolver(const Error& causa, std::string_view contexto);
// Mensaje completo elegido por quien llama, con la causa guardada.
Error envolverCon(const Error& causa, std::string mensaje);
// Verdadero si `centinela` (por identidad, no por texto) está en la cadena de `err`.
bool es(const Error& err, const Error& centinela);

// Ignorar un error a propósito, de forma visible.
inline void ignorar(const Error&, std::string_view /*porque*/) {}

// Un valor o un error (forma de std::expected).
template <class T>
class [[nodiscard]] Resultado {
 public:
  Resultado(T valor) : v_(std::move(valor)) {}  // NOLINT: conversión implícita buscada
  Resultado(Error err) : v_(std::move(err)) {}  // NOLINT
  Resultado(const Resultado&) = default;
  Resultado(Resultado&&) noexcept = default;
  Resultado& operator=(const Resultado&) = default;
  Resultado& operator=(Resultado&&) noexcept = default;

  explicit operator bool() const { return std::holds_alternative<T>(v_); }
  bool ok() const { return std::holds_alternative<T>(v_); }
  T& valor() & { return std::get<T>(v_); }
  const T& valor() const& { return std::get<T>(v_); }
  T&& valor() && { return std::get<T>(std::move(v_)); }
  T* operator->() { return &std::get<T>(v_); }
  const T* operator->() const { return &std::get<T>(v_); }
  T& operator*() & { return std::get<T>(v_); }
  const T& operator*() const& { return std::get<T>(v_); }
  const Error& error() const {
    static const Error ninguno;
    return ok() ? ninguno : std::get<Error>(v_);
  }

 private:
  std::variant<T, Error> v_;
};

}  // namespace bv
