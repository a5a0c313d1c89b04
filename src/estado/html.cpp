/*
 * Escapes values for the page's three contexts. Text and attributes share one byte-by-byte pass
 * that differs only in '+'. URLs have their scheme checked, bytes outside a fixed set
 * percent-encoded, and then the attribute pass applied.
 */
#include "estado/html.h"

#include "comun/texto.h"

namespace bv::html {

namespace {

constexpr std::string_view reemplazo = "\xEF\xBF\xBD";  // U+FFFD

// Appends to the caller's string. The reserve covers only the unescaped length, and entities grow
// it further. Bytes are copied one at a time, so multibyte UTF-8 passes through unchanged.
void escapar(std::string& r, std::string_view s, bool atributo) {
  r.reserve(r.size() + s.size());
  for (char c : s) {
    switch (c) {
      case '&': r += "&amp;"; break;
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      case '"': r += "&#34;"; break;
      case '\'': r += "&#39;"; break;
      case '\0': r += reemplazo; break;
      case '+':
        if (atributo) {
          r += "&#43;";
          break;
        }
        [[fallthrough]];
      default: r += c;
    }
  }
}

bool esquemaSeguro(std::string_view u) {
  auto fin = u.find_first_of(":/?#");
  // With no colon before the first '/', '?' or '#', there is no scheme: "a/b:c" counts as
  // relative, while "javascript:x" reaches the scheme test.
  if (fin == std::string_view::npos || u[fin] != ':') return true;  // relativa
  auto esquema = minusculas(u.substr(0, fin));
  return esquema == "http" || esquema == "https" || esquema == "mailto";
}

bool seQuedaEnUrl(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '&': case '*': case '+': case ',': case '/': case ':': case ';':
    case '=': case '?': case '@': case '[': case ']': case '-': case '.': case '_': case '~': case '%':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string escaparTexto(std::string_view s) {
  std::string r;
  escapar(r, s, false);
  return r;
}

std::string escaparAtributo(std::string_view s) {
  std::string r;
  escapar(r, s, true);
  return r;
}

std::string escaparUrl(std::string_view s) {
  if (!esquemaSeguro(s)) return "#ZgotmplZ";
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string normal;
  normal.reserve(s.size());
  for (unsigned char c : s) {
    if (seQuedaEnUrl(c)) {
      normal += char(c);
    } else {
      normal += '%';
      // High nibble, then low: byte 0xC3 becomes "%C3".
      normal += hex[c >> 4];
      normal += hex[c & 15];
    }
  }
  return escaparAtributo(normal);
}

}  // namespace bv::html
