#include "impresion/config.h"

#include <gtest/gtest.h>

#include "comun/texto.h"
#include "ayuda/temporal.h"

namespace bv {

namespace {
const char* const malPrefijo = "el código debe empezar por BV1:";
const char* const noValido = "el código no es válido: cópialo entero";

std::string codigo(const std::string& json) { return "BV1:" + base64Url(json); }
}  // namespace

TEST(Codigo, Aceptados) {
  struct Caso { std::string texto, url; };
  std::string bueno = codigo(R"({"url":"https://tpv.example.es/","token":"t0k"})");
  for (const auto& c : std::vector<Caso>{
           {bueno, "https://tpv.example.es"},
           {"  \n\t" + bueno + "\r\n ", "https://tpv.example.es"},
           {bueno + "==", "https://tpv.example.es"},
           {codigo(R"({"url":"http://127.0.0.1:8080/tpv///","token":"t0k","otro":1})"), "http://127.0.0.1:8080/tpv"},
       }) {
    auto r = LeerCodigo(c.texto);
    ASSERT_TRUE(r) << c.texto << ": " << r.error().mensaje();
    EXPECT_EQ(r->URL, c.url);
    EXPECT_EQ(r->Token, "t0k");
  }
}

TEST(Codigo, Rechazados) {
  std::string bueno = codigo(R"({"url":"https://tpv.example.es","token":"t0k"})");
  // Un código con "?" en la URL produce "/" y "+" en Base64 estándar.
  std::string conSimbolos = R"({"url":"https://a.es/??>>","token":"t~~~"})";
  struct Caso { std::string texto, error; };
  for (const auto& c : std::vector<Caso>{
           {"", malPrefijo},
           {"BV1", malPrefijo},
           {"bv1:" + bueno.substr(4), malPrefijo},
           {bueno.substr(4), malPrefijo},
           {"BV1:", noValido},
           {bueno.substr(0, bueno.size() - 1), noValido},
           {"BV1:" + base64(conSimbolos), noValido},
           {codigo(R"({"url":"https://a.es","token":""})"), noValido},
           {codigo(R"({"url":"https://a.es"})"), noValido},
           {codigo(R"({"url":"ftp://a.es","token":"t"})"), noValido},
           {codigo(R"({"url":"HTTPS://a.es","token":"t"})"), noValido},
           {codigo(R"({"url":"https://a.es","token":5})"), noValido},
           {codigo(R"(["https://a.es","t"])"), noValido},
           {codigo("no es json"), noValido},
       }) {
    auto r = LeerCodigo(c.texto);
    ASSERT_FALSE(r) << c.texto;
    EXPECT_EQ(r.error().mensaje(), c.error) << c.texto;
  }
  ASSERT_NE(base64(conSimbolos).find_first_of("+/"), std::string::npos);
}

TEST(ConfigArchivo, GuardarYCargar) {
  prueba::CarpetaTemporal t;
  std::string ruta = t / "nueva/config.json";
  ASSERT_FALSE(GuardarConfig(ruta, "https://tpv.es/a\"b", "tok"));
  EXPECT_EQ(prueba::leer(ruta), "{\n  \"url\": \"https://tpv.es/a\\\"b\",\n  \"token\": \"tok\"\n}");
  EXPECT_EQ(prueba::permisos(ruta), 0600u);
  EXPECT_EQ(prueba::permisos(t / "nueva"), 0700u);
  auto c = CargarConfig(ruta);
  EXPECT_FALSE(c.err);
  EXPECT_EQ(c.cfg, (Config{"https://tpv.es/a\"b", "tok"}));

  // Reescribir conserva los permisos de un archivo ya existente y no deja ".nuevo".
  ::chmod(ruta.c_str(), 0640);
  ASSERT_FALSE(GuardarConfig(ruta, "http://x/", "t2"));
  EXPECT_EQ(prueba::permisos(ruta), 0640u);
  EXPECT_EQ(CargarConfig(ruta).cfg.URL, "http://x/");  // tal cual, sin quitar barras
  EXPECT_FALSE(std::filesystem::exists(ruta + ".nuevo"));
}

TEST(ConfigArchivo, ErroresDeCarga) {
  prueba::CarpetaTemporal t;
  auto no = CargarConfig(t / "no.json");
  EXPECT_TRUE(no.err);
  EXPECT_EQ(no.cfg, Config{});

  prueba::escribir(t / "roto.json", "{\"url\": \"https://a\", ");
  auto roto = CargarConfig(t / "roto.json");
  EXPECT_TRUE(roto.err);
  EXPECT_EQ(roto.cfg, Config{});

  prueba::escribir(t / "tipo.json", R"({"url": 7, "token": "t"})");
  auto tipo = CargarConfig(t / "tipo.json");
  EXPECT_TRUE(tipo.err);
  EXPECT_EQ(tipo.cfg, (Config{"", "t"}));

  // Una carpeta que no se puede crear: error y nada escrito.
  prueba::escribir(t / "archivo", "x");
  EXPECT_TRUE(GuardarConfig(t / "archivo/config.json", "https://a", "t"));
}

}  // namespace bv
