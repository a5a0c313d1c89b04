/*
 * Checks text helpers: trimming to the first or last lines, quoting with escapes, standard and
 * URL-safe base64 with strict decoding, and form encoding and decoding.
 */
#include "comun/texto.h"

#include <gtest/gtest.h>

namespace bv {

TEST(Texto, UltimasYPrimeraLinea) {
  EXPECT_EQ(ultimasLineas("", 2), "");
  // Kept lines are joined by a middle dot with spaces around it. Blank lines and surrounding
  // whitespace, CR included, are dropped before counting.
  EXPECT_EQ(ultimasLineas("a\nb\nc", 2), "b \u00b7 c");
  EXPECT_EQ(ultimasLineas("  a\r\nb\r\n\n", 5), "a \u00b7 b");
  EXPECT_EQ(ultimasLineas("uno", 3), "uno");
  EXPECT_EQ(primeraLinea("  hola\nadiós"), "hola");
  // `primeraLinea` cuts the result at 200 characters.
  EXPECT_EQ(primeraLinea(std::string(300, 'x')), std::string(200, 'x'));
  EXPECT_EQ(primeraLinea("\n\n  \n"), "");
}

TEST(Texto, CitarComoPorcentajeQ) {
  struct Caso { std::string entrada, salida; };
  // Quotes and backslashes are escaped, and control bytes become C-style escapes, while non-ASCII
  // UTF-8 passes through unchanged.
  for (const auto& c : std::vector<Caso>{
           {"/home/ana/x", "\"/home/ana/x\""},
           {"/home/a b/\"q\"", "\"/home/a b/\\\"q\\\"\""},
           {"a\\b", "\"a\\\\b\""},
           {"l\n\tt", "\"l\\n\\tt\""},
           {std::string("x\x01y", 3), "\"x\\x01y\""},
           {"Año/ñ", "\"Año/ñ\""},
       })
    EXPECT_EQ(citar(c.entrada), c.salida) << c.entrada;
}

TEST(Texto, Base64IdaYVuelta) {
  for (const std::string& s : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff\x1b@", 4)}) {
    EXPECT_EQ(deBase64(base64(s)), s);
    EXPECT_EQ(deBase64Url(base64Url(s)), s);
  }
  EXPECT_EQ(base64("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64("fo"), "Zm8=");
  // URL-safe output uses '-' and '_' and leaves out padding.
  EXPECT_EQ(base64Url("\xfb\xff"), "-_8");
}

TEST(Texto, Base64RechazaLoMalFormado) {
  // Standard decoding needs padding up to a multiple of four, and it rejects a misplaced '=' and
  // any data after padding.
  for (const char* malo : {"Zm8", "Zm9v!", "Zm=8", "-_8=", "Zg==Zg==", "====", "Z==="})
    EXPECT_FALSE(deBase64(malo)) << malo;
  // URL-safe decoding rejects '+', '/', any padding, and a length that leaves one character over,
  // as with lengths 1 and 5.
  for (const char* malo : {"+/8", "Zm9v=", "Z", "Zm9vY"})
    EXPECT_FALSE(deBase64Url(malo)) << malo;
}

TEST(Texto, Formulario) {
  EXPECT_EQ(codificarFormulario({{"error", "sin papel: 50%"}, {"id", "7"}}), "error=sin+papel%3A+50%25&id=7");
  // The first of repeated keys wins, with %2B decoded to '+' and '+' decoded to a space.
  EXPECT_EQ(campoFormulario("a=1&csrf=x%2By+z&csrf=otro", "csrf"), "x+y z");
  EXPECT_FALSE(campoFormulario("a=1", "csrf"));
  EXPECT_FALSE(desescaparFormulario("%4"));
  EXPECT_FALSE(desescaparFormulario("%zz"));
  EXPECT_EQ(desescaparFormulario("%C3%B1"), "ñ");
}

}  // namespace bv
