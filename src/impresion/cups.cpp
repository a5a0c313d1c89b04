// Intérpretes de la salida de lpstat y lpoptions, y el ancho de papel por el nombre de la cola.
// Funciones puras: se prueban sin CUPS.
#include <charconv>
#include <cmath>
#include <regex>

#include "comun/texto.h"
#include "impresion/impresoras.h"

namespace bv {

namespace {

// Las tres expresiones se compilan una vez y luego solo se leen (seguro entre hilos).
const std::regex& patronNombre() {
  static const std::regex r("(?:^|[^0-9])(58|80)(?:mm)?(?:[^0-9]|$)",
                            std::regex::ECMAScript | std::regex::icase);
  return r;
}
const std::regex& patronMilimetros() {
  static const std::regex r("^X?(\\d+(?:\\.\\d+)?)MM", std::regex::ECMAScript | std::regex::icase);
  return r;
}
const std::regex& patronPuntos() {
  static const std::regex r("^w(\\d+(?:\\.\\d+)?)h", std::regex::ECMAScript | std::regex::icase);
  return r;
}

// Décimas de milímetro a ancho de rollo.
int anchoPorDecimas(double w) {
  if (w >= 500 && w <= 650) return 58;
  if (w >= 700 && w <= 850) return 80;
  return 0;
}

double numero(const std::string& s) {
  double v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);  // la expresión ya garantiza el formato
  return v;
}

// Ancho que da una medida de página de CUPS ("X80MMY297MM", "w164h3276"...).
int anchoPorMedida(const std::string& medida) {
  std::smatch m;
  if (std::regex_search(medida, m, patronMilimetros()))
    return anchoPorDecimas(std::trunc(numero(m[1].str()) * 10.0));
  if (std::regex_search(medida, m, patronPuntos()))
    return anchoPorDecimas(std::trunc(numero(m[1].str()) * 254.0 / 72.0));
  return 0;
}

bool esBlanco(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string_view> lineas(std::string_view texto) {
  std::vector<std::string_view> v;
  for (;;) {
    auto p = texto.find('\n');
    v.push_back(texto.substr(0, p));
    if (p == std::string_view::npos) return v;
    texto.remove_prefix(p + 1);
  }
}

}  // namespace

std::vector<std::string> leerColasCups(std::string_view salidaLpstatE) {
  std::vector<std::string> colas;
  for (auto l : lineas(salidaLpstatE)) {
    auto cola = recortar(l);
    if (!cola.empty()) colas.emplace_back(cola);
  }
  return colas;
}

std::string leerPredeterminadaCups(std::string_view salidaLpstatD) {
  constexpr std::string_view marca = "destination:";
  auto p = salidaLpstatD.find(marca);
  if (p == std::string_view::npos) return {};
  return std::string(recortar(salidaLpstatD.substr(p + marca.size())));
}

int anchoCups(std::string_view salidaLpoptions) {
  for (auto l : lineas(salidaLpoptions)) {
    if (!empiezaPor(l, "PageSize/")) continue;
    auto dos = l.find(':');
    std::string_view opciones = dos == std::string_view::npos ? l : l.substr(dos + 1);
    // Palabras separadas por blancos; la primera con "*" es la elección actual y decide.
    std::size_t i = 0;
    while (i < opciones.size()) {
      while (i < opciones.size() && esBlanco(opciones[i])) ++i;
      std::size_t j = i;
      while (j < opciones.size() && !esBlanco(opciones[j])) ++j;
      auto palabra = opciones.substr(i, j - i);
      if (!palabra.empty() && palabra.front() == '*')
        return anchoPorMedida(std::string(palabra.substr(1)));
      i = j;
    }
  }
  return 0;
}

int anchoPorNombre(std::string_view cola) {
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_search(cola.begin(), cola.end(), m, patronNombre())) return 0;
  return m[1].str() == "58" ? 58 : 80;
}

}  // namespace bv
