/*
 * Text helpers on string_view: trimming and line picking for tool output, %q-style quoting, ASCII
 * lowercase, prefix and suffix tests, Base64 and form-urlencoding. Both Base64 variants share one
 * encoder and one decoder and differ only in alphabet and padding. Each decoder builds its lookup
 * table once, on first use. Decoders and unescapers return nullopt on malformed input rather than
 * partial output.
 */
#include "comun/texto.h"

#include <array>
#include <cstdint>

namespace bv {

namespace {

bool esBlanco(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

constexpr char alfabetoEstandar[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char alfabetoUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Each 3 input bytes form a 24-bit value split into four 6-bit indices. A trailing 1 byte yields 2
// characters and 2 bytes yield 3, and "==" or "=" is added only with padding. For example "M"
// gives "TQ==", or "TQ" without padding.
std::string codificar64(std::string_view datos, const char* alfabeto, bool relleno) {
  std::string r;
  r.reserve((datos.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= datos.size(); i += 3) {
    uint32_t v = (uint8_t(datos[i]) << 16) | (uint8_t(datos[i + 1]) << 8) | uint8_t(datos[i + 2]);
    r += alfabeto[(v >> 18) & 63];
    r += alfabeto[(v >> 12) & 63];
    r += alfabeto[(v >> 6) & 63];
    r += alfabeto[v & 63];
  }
  std::size_t resto = datos.size() - i;
  if (resto == 1) {
    uint32_t v = uint8_t(datos[i]) << 16;
    r += alfabeto[(v >> 18) & 63];
    r += alfabeto[(v >> 12) & 63];
    if (relleno) r += "==";
  } else if (resto == 2) {
    uint32_t v = (uint8_t(datos[i]) << 16) | (uint8_t(datos[i + 1]) << 8);
    r += alfabeto[(v >> 18) & 63];
    r += alfabeto[(v >> 12) & 63];
    r += alfabeto[(v >> 6) & 63];
    if (relleno) r += '=';
  }
  return r;
}

// Every byte outside the alphabet maps to -1, so the decoder rejects it with a single check.
std::array<int8_t, 256> tabla(const char* alfabeto) {
  std::array<int8_t, 256> t{};
  t.fill(-1);
  for (int i = 0; i < 64; ++i) t[uint8_t(alfabeto[i])] = int8_t(i);
  return t;
}

// Descodifica sin relleno. Rechaza longitudes imposibles; los bits sobrantes del final se
// ignoran, como hacen los descodificadores habituales.
std::optional<std::string> descodificar64(std::string_view s, const std::array<int8_t, 256>& t) {
  // A lone trailing character carries only 6 bits, less than one byte, so lengths of the form 4k+1
  // are impossible.
  if (s.size() % 4 == 1) return std::nullopt;
  std::string r;
  r.reserve(s.size() * 3 / 4);
  uint32_t acumulado = 0;
  int bits = 0;
  // Bits arrive 6 at a time, and whenever 8 or more are pending the top 8 become one byte.
  // acumulado is never masked, but only its low bits are read, so high bits shifted out don't
  // matter.
  for (char c : s) {
    int v = t[uint8_t(c)];
    if (v < 0) return std::nullopt;
    acumulado = (acumulado << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      r += char((acumulado >> bits) & 0xFF);
    }
  }
  return r;
}

int valorHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string_view recortar(std::string_view s) {
  while (!s.empty() && esBlanco(s.front())) s.remove_prefix(1);
  while (!s.empty() && esBlanco(s.back())) s.remove_suffix(1);
  return s;
}

// Carriage returns go first, so CRLF text splits like LF. Interior blank lines stay as empty
// entries. For example "a\r\nb\nc\n" with n=2 gives "b · c".
std::string ultimasLineas(std::string_view texto, std::size_t n) {
  std::string sinRetornos;
  sinRetornos.reserve(texto.size());
  for (char c : texto)
    if (c != '\r') sinRetornos += c;
  std::string_view t = recortar(sinRetornos);
  if (t.empty() || n == 0) return "";
  std::vector<std::string_view> lineas;
  std::size_t inicio = 0;
  while (true) {
    auto p = t.find('\n', inicio);
    if (p == std::string_view::npos) {
      lineas.push_back(t.substr(inicio));
      break;
    }
    lineas.push_back(t.substr(inicio, p - inicio));
    inicio = p + 1;
  }
  std::size_t desde = lineas.size() > n ? lineas.size() - n : 0;
  std::string r;
  for (std::size_t i = desde; i < lineas.size(); ++i) {
    if (i > desde) r += " \u00b7 ";
    r += lineas[i];
  }
  return r;
}

std::string primeraLinea(std::string_view texto) {
  std::string_view t = recortar(texto);
  auto p = t.find('\n');
  if (p != std::string_view::npos) t = t.substr(0, p);
  if (t.size() > 200) t = t.substr(0, 200);
  return std::string(t);
}

// Known control characters get C escapes, and other bytes below 0x20 plus DEL become \xNN in
// lowercase hex. Bytes from 0x80 up pass through unchanged, even when they are not valid UTF-8.
std::string citar(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string r = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': r += "\\\""; break;
      case '\\': r += "\\\\"; break;
      case '\n': r += "\\n"; break;
      case '\t': r += "\\t"; break;
      case '\r': r += "\\r"; break;
      case '\a': r += "\\a"; break;
      case '\b': r += "\\b"; break;
      case '\f': r += "\\f"; break;
      case '\v': r += "\\v"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          r += "\\x";
          r += hex[c >> 4];
          r += hex[c & 15];
        } else {
          r += char(c);  // UTF-8 imprimible se deja tal cual
        }
    }
  }
  r += '"';
  return r;
}

std::string minusculas(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return r;
}

// substr clamps to the string length, so a prefix longer than s just compares unequal.
bool empiezaPor(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool terminaEn(std::string_view s, std::string_view f) {
  return s.size() >= f.size() && s.substr(s.size() - f.size()) == f;
}

std::string base64(std::string_view datos) { return codificar64(datos, alfabetoEstandar, true); }

// The length must be a multiple of 4. At most two trailing '=' are stripped before decoding
// unpadded, and any other '=' fails the table lookup. An empty input decodes to an empty string.
std::optional<std::string> deBase64(std::string_view texto) {
  static const auto t = tabla(alfabetoEstandar);
  if (texto.size() % 4 != 0) return std::nullopt;
  std::size_t relleno = 0;
  while (relleno < 2 && relleno < texto.size() && texto[texto.size() - 1 - relleno] == '=') ++relleno;
  return descodificar64(texto.substr(0, texto.size() - relleno), t);
}

std::string base64Url(std::string_view datos) { return codificar64(datos, alfabetoUrl, false); }

// Only the 4k+1 length rule applies, and '=' is rejected because it is not in the URL alphabet.
std::optional<std::string> deBase64Url(std::string_view texto) {
  static const auto t = tabla(alfabetoUrl);
  return descodificar64(texto, t);
}

// ASCII letters, digits and "-_.~" pass through, and a space becomes '+'. Every other byte becomes
// %XX in uppercase hex, so "a b&" gives "a+b%26".
std::string escaparFormulario(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string r;
  r.reserve(s.size());
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      r += char(c);
    } else if (c == ' ') {
      r += '+';
    } else {
      r += '%';
      r += hex[c >> 4];
      r += hex[c & 15];
    }
  }
  return r;
}

// A '%' needs two hex digits after it, in either case, and a truncated or non-hex escape rejects
// the whole input. '+' always decodes to a space, so a literal plus must arrive as %2B.
std::optional<std::string> desescaparFormulario(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      r += ' ';
    } else if (c == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      int a = valorHex(s[i + 1]), b = valorHex(s[i + 2]);
      if (a < 0 || b < 0) return std::nullopt;
      r += char(a * 16 + b);
      i += 2;
    } else {
      r += c;
    }
  }
  return r;
}

std::string codificarFormulario(const std::vector<std::pair<std::string, std::string>>& pares) {
  std::string r;
  for (const auto& [k, v] : pares) {
    if (!r.empty()) r += '&';
    r += escaparFormulario(k);
    r += '=';
    r += escaparFormulario(v);
  }
  return r;
}

// Scans the '&'-separated pairs in order. A pair without '=' has an empty value, and empty pairs
// from "&&" or a trailing '&' are skipped. Keys are compared after unescaping. A match whose value
// fails to unescape is passed over, so a later copy of the key can still be returned.
std::optional<std::string> campoFormulario(std::string_view codificado, std::string_view clave) {
  std::size_t inicio = 0;
  while (inicio <= codificado.size()) {
    auto fin = codificado.find('&', inicio);
    if (fin == std::string_view::npos) fin = codificado.size();
    std::string_view par = codificado.substr(inicio, fin - inicio);
    auto igual = par.find('=');
    std::string_view k = par.substr(0, igual);
    std::string_view v = igual == std::string_view::npos ? std::string_view() : par.substr(igual + 1);
    if (!par.empty()) {
      auto kd = desescaparFormulario(k);
      if (kd && *kd == clave) {
        auto vd = desescaparFormulario(v);
        if (vd) return vd;
      }
    }
    inicio = fin + 1;
  }
  return std::nullopt;
}

}  // namespace bv
