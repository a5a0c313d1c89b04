// Escritura de HTML con escape según el contexto: el marcado fijo solo entra como literal del
// código (`Fijo`), y cada valor pasa por la regla de su sitio: texto, valor de atributo o URL.
#pragma once

#include <string>
#include <string_view>

namespace bv::html {

// Marcado fijo de la página. El constructor es consteval: solo acepta literales conocidos al
// compilar, así que un texto que venga de fuera no puede colarse sin escapar.
class Fijo {
 public:
  consteval Fijo(const char* s) : s_(s) {}  // NOLINT: conversión implícita buscada
  std::string_view texto() const { return s_; }

 private:
  std::string_view s_;
};

// Marcado fijo compuesto de varias piezas `Fijo` (por ejemplo, la hoja de estilo hecha con las
// paletas de colores). Como solo admite `Fijo`, sigue sin poder llevar nada de fuera.
class Compuesto {
 public:
  Compuesto& operator<<(Fijo f) {
    s_ += f.texto();
    return *this;
  }
  std::string_view texto() const { return s_; }

 private:
  std::string s_;
};

// Contenido de un elemento: & < > " ' escapados; el byte 0 pasa a U+FFFD.
std::string escaparTexto(std::string_view s);
// Valor de un atributo entre comillas dobles: lo mismo que el texto y además "+".
std::string escaparAtributo(std::string_view s);
// URL para un atributo (href, action, url= de un refresco): solo http, https, mailto o relativas;
// otro esquema da "#ZgotmplZ". Lo que no cabe en una URL va en %XX (UTF-8), y el resultado queda
// escapado como valor de atributo.
std::string escaparUrl(std::string_view s);

// Acumula la página. No es seguro entre hilos; uno por respuesta.
class Escritor {
 public:
  explicit Escritor(std::size_t reserva = 0) { s_.reserve(reserva); }
  Escritor& operator<<(Fijo f) {
    s_ += f.texto();
    return *this;
  }
  Escritor& operator<<(const Compuesto& c) {
    s_ += c.texto();
    return *this;
  }
  Escritor& texto(std::string_view v) {
    s_ += escaparTexto(v);
    return *this;
  }
  Escritor& atributo(std::string_view v) {
    s_ += escaparAtributo(v);
    return *this;
  }
  Escritor& url(std::string_view v) {
    s_ += escaparUrl(v);
    return *this;
  }
  // Número entero como texto (no necesita escape).
  Escritor& numero(long long n) {
    s_ += std::to_string(n);
    return *this;
  }
  std::string tomar() { return std::move(s_); }

 private:
  std::string s_;
};

}  // namespace bv::html
