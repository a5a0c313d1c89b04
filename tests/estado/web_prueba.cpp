// Página de estado por HTTP de verdad: Host, rutas, token anti-falsificación, acciones con su
// aviso de una vez, contenido de la página, escape de valores hostiles y ticket de prueba.
#include <ctime>

#include "estado/html.h"
#include "estado/pagina.h"
#include "estado/montaje.h"
#include "impresion/config.h"

namespace bv::prueba {
namespace {

// Builds a connection code in the shape the /codigo form accepts: "BV1:" followed by URL-safe
// Base64 of a JSON object with url and token. The strings are pasted in without JSON escaping, so
// callers must pass values with no quotes or backslashes.
std::string codigoPara(const std::string& url, const std::string& token) {
  return "BV1:" + base64Url("{\"url\":\"" + url + "\",\"token\":\"" + token + "\"}");
}

TEST(Web, SoloAtiendeHostsDeEsteOrdenadorConPuerto) {
  WebServida w;
  struct Caso {
    std::string host;
    unsigned estado;
  };
  const Caso casos[] = {
      {"localhost:9180", 200},    {"127.0.0.1:" + w.puerto, 200}, {"127.0.0.1", 403},
      {"localhost", 403},         {"192.168.1.20:9180", 403},     {"tienda.example:9180", 403},
      {"127.0.0.1.nip.io:80", 403}, {"LOCALHOST:9180", 403},       {"", 403},
  };
  for (const auto& k : casos) {
    // Each host is tried with a page GET and a bare POST to /directo. The POST has no csrf field,
    // yet a rejected host must still answer "Prohibido" rather than the expired-page text, so the
    // Host check runs before the token check.
    for (auto [metodo, ruta] : {std::pair{bhttp::verb::get, "/"}, std::pair{bhttp::verb::post, "/directo"}}) {
      SCOPED_TRACE(k.host + " " + ruta);
      // k.host is sent as this request's Host header, and every request also carries a fixed
      // loopback Origin.
      auto r = w.pedir(metodo, ruta, "", {{"Origin", "http://127.0.0.1:1"}}, k.host);
      if (k.estado == 403) {
        EXPECT_EQ(r.result_int(), 403u);
        EXPECT_EQ(r.body(), "Prohibido\n");
      } else if (metodo == bhttp::verb::get) {
        EXPECT_EQ(r.result_int(), 200u);
      }
    }
  }
}

// Unknown paths fall back to the status page with 200, an HTML UTF-8 content type and
// X-Frame-Options DENY. These include a nested path with a query and "/directox", which only
// shares a prefix with /directo.
TEST(Web, RutasYCabecerasDeLaPagina) {
  WebServida w;
  for (const char* ruta : {"/", "/codigo", "/cualquier/cosa?x=1", "/directox"}) {
    SCOPED_TRACE(ruta);
    auto r = w.ver(ruta);
    EXPECT_EQ(r.result_int(), 200u);
    EXPECT_EQ(cabecera(r, "Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(cabecera(r, "X-Frame-Options"), "DENY");
    EXPECT_TRUE(contiene(r.body(), "<h1>Programa de impresión</h1>"));
  }
  // HEAD must get the same status and framing header as GET.
  auto head = w.pedir(bhttp::verb::head, "/");
  EXPECT_EQ(head.result_int(), 200u);
  EXPECT_EQ(cabecera(head, "X-Frame-Options"), "DENY");

  // En la edición de impresión "/abrir" siempre lleva a "/?abrir=1", sea cual sea el método.
  for (auto metodo : {bhttp::verb::get, bhttp::verb::post}) {
    auto r = w.pedir(metodo, "/abrir");
    EXPECT_EQ(r.result_int(), 303u);
    EXPECT_EQ(cabecera(r, "Location"), "/?abrir=1");
  }
  // The page reached through abrir=1 has no refresh meta tag, no TPV section and keeps the
  // printing-edition title.
  auto p = w.ver("/?abrir=1").body();
  EXPECT_FALSE(contiene(p, "http-equiv=\"refresh\""));
  EXPECT_FALSE(contiene(p, "<h2>TPV</h2>"));
  EXPECT_TRUE(contiene(p, "<title>Impresión · Bolvarte</title>"));
}

// The token is 32 lowercase hex characters, read from the running server. Every rejected POST must
// answer 403 with the expired-page text and change nothing.
TEST(Web, TokenAntiFalsificacion) {
  WebServida w;
  const auto& bueno = w.web->csrf();
  ASSERT_EQ(bueno.size(), 32u);
  EXPECT_EQ(bueno.find_first_not_of("0123456789abcdef"), std::string::npos);

  const std::string form = "application/x-www-form-urlencoded";
  std::string otro = bueno;
  // Flips the last character so the token keeps the same length and alphabet but has a different
  // value. A "0" becomes "1" and anything else becomes "0", so the result always differs from
  // bueno.
  otro.back() = otro.back() == '0' ? '1' : '0';
  struct Caso {
    std::string nombre, destino, cuerpo, tipo;
  };
  // The rejected cases are a missing field, a wrong value, and a 31-character prefix, which shows
  // a prefix match is not enough. A token in the query string is also rejected, since only the
  // form body counts, and so is the right token in a text/plain body.
  const Caso malos[] = {
      {"sin token", "/detectar", "", form},
      {"token de otra ejecución", "/detectar", "csrf=" + otro, form},
      {"token cortado", "/detectar", "csrf=" + bueno.substr(0, 31), form},
      {"token en la consulta", "/detectar?csrf=" + bueno, "", form},
      {"otro tipo de cuerpo", "/detectar", "csrf=" + bueno, "text/plain"},
  };
  for (const auto& k : malos) {
    SCOPED_TRACE(k.nombre);
    auto r = w.pedir(bhttp::verb::post, k.destino, k.cuerpo, {{"Content-Type", k.tipo}});
    EXPECT_EQ(r.result_int(), 403u);
    EXPECT_EQ(r.body(), "La página ha caducado: recárgala\n");
  }
  // None of the five rejected /detectar posts left a notice behind, which a successful one would.
  EXPECT_FALSE(contiene(w.ver().body(), "role=\"status\""));  // nada cambió

  // The media type is accepted even with a charset parameter. Success redirects 303 to "/".
  auto r = w.pedir(bhttp::verb::post, "/detectar", "csrf=" + bueno, {{"Content-Type", form + "; charset=UTF-8"}});
  EXPECT_EQ(r.result_int(), 303u);
  EXPECT_EQ(cabecera(r, "Location"), "/");
}

// Every form action answers 303 to "/". Its notice, if there is one, shows on the next GET only,
// and the GET after that must have no role="status" element.
TEST(Web, AccionesYSuAvisoDeUnaVez) {
  WebServida w;
  w.impresoras->poner({{"Caja", 80}, {"Rota", 58}}, "Caja");
  const std::string url = "http://127.0.0.1:8080/tpv";
  struct Caso {
    std::string ruta;
    std::vector<std::pair<std::string, std::string>> campos;
    std::string aviso;  // vacío: ninguno
    bool esError;
  };
  // The first code is wrapped in spaces and a newline, and its URL has a trailing slash. Both the
  // notice and the saved config show the trimmed URL without the slash. An empty impresora field
  // prints on the default printer. /tablets and the unknown /nada both redirect with no notice.
  const Caso casos[] = {
      {"/codigo", {{"codigo", "  " + codigoPara(url + "/", "tok-1") + "\n"}},
       "Conectado con " + url + ". Los tickets saldrán solos.", false},
      {"/prueba", {{"impresora", ""}}, "Prueba enviada a Caja.", false},
      {"/prueba", {{"impresora", "Rota"}}, "No se pudo imprimir en Rota: la impresora no responde", true},
      {"/detectar", {}, "Buscando impresoras…", false},
      {"/tablets", {}, "", false},
      {"/nada", {}, "", false},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.ruta);
    auto r = w.enviar(k.ruta, k.campos);
    EXPECT_EQ(r.result_int(), 303u);
    EXPECT_EQ(cabecera(r, "Location"), "/");
    auto pagina = w.ver().body();
    if (k.aviso.empty()) {
      EXPECT_FALSE(contiene(pagina, "role=\"status\"")) << pagina;
    } else {
      std::string clase = k.esError ? "aviso error" : "aviso ok";
      // The expected notice goes through the same text escaper the page uses. Failures use the
      // class "aviso error" and successes use "aviso ok".
      EXPECT_TRUE(contiene(pagina, "<p class=\"" + clase + "\" role=\"status\">" + html::escaparTexto(k.aviso) + "</p>"))
          << pagina;
    }
    EXPECT_FALSE(contiene(w.ver().body(), "role=\"status\""));  // ya se mostró
  }

  // El código bueno quedó guardado y conectado.
  EXPECT_EQ(w.bucle.URL(), url);
  // The config reloaded from disk must equal exactly the URL and token carried by the code.
  auto guardado = CargarConfig(w.tmp / "config.json");
  EXPECT_FALSE(guardado.err);
  EXPECT_EQ(guardado.cfg, (Config{url, "tok-1"}));
  // La prueba fue a la predeterminada; la que falló no imprimió nada; ninguna va al registro.
  auto impresos = w.impresoras->impresos();
  ASSERT_EQ(impresos.size(), 1u);
  EXPECT_EQ(impresos[0].nombre, "Caja");
  // Only the leading 14 bytes of the printed data are compared; TicketDePruebaByteAByte checks the
  // same bytes in full.
  EXPECT_TRUE(empiezaPor(impresos[0].datos, std::string("\x1b@\x1b" "a\x01\x1b" "E\x01PRUEBA", 14)));
  // Test prints started from the page add nothing to the loop's job log.
  EXPECT_TRUE(w.bucle.Estado().Trabajos.empty());
}

// A code that fails is answered 200 with the error notice inline instead of a redirect. The
// failures covered are bad Base64, a missing prefix, and a config path under /dev/null, which
// cannot be a directory. The notice is therefore never stored for a later GET, and the earlier
// connection stays in place.
TEST(Web, CodigoQueFallaSeMuestraEnLaMismaRespuesta) {
  // Connecting first with antes lets each case prove that a failed code leaves the previous URL in
  // use.
  const Config antes{"http://127.0.0.1:8080", "viejo"};
  struct Caso {
    std::string nombre, codigo, aviso, rutaCfg;
  };
  const Caso casos[] = {
      {"código roto", "BV1:esto-no-vale", "el código no es válido: cópialo entero", ""},
      {"sin prefijo", "hola", "el código debe empezar por BV1:", ""},
      {"no se puede guardar", codigoPara("https://tpv.example", "t"), "", "/dev/null/no/config.json"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nombre);
    // Each case gets its own server, built with that case's config path.
    WebServida w(k.rutaCfg);
    w.bucle.Conectar(antes);
    auto r = w.enviar("/codigo", {{"codigo", k.codigo}});
    EXPECT_EQ(r.result_int(), 200u);
    EXPECT_EQ(cabecera(r, "X-Frame-Options"), "DENY");
    // Only a prefix of the error paragraph is matched. The save-failure case has an empty aviso,
    // so it only asserts that an error paragraph appears.
    EXPECT_TRUE(contiene(r.body(), "<p class=\"aviso error\" role=\"status\">" + k.aviso)) << r.body();
    EXPECT_EQ(w.bucle.URL(), antes.URL);  // la conexión vieja sigue
    EXPECT_FALSE(contiene(w.ver().body(), "role=\"status\""));
  }
}

// Checks page content in three states: no code, a code set before any step has run, and a filled
// job log.
TEST(Web, ContenidoDeLaPagina) {
  WebServida w;
  // Sin código.
  auto p = w.ver().body();
  EXPECT_TRUE(contiene(p, "<strong>Sin conectar</strong>: falta el código de conexión."));
  EXPECT_TRUE(contiene(p, "Versión 2026.09.29. Este programa arranca solo al encender el ordenador;"));
  EXPECT_TRUE(contiene(p, "<p class=\"nota\">Todavía nada.</p>"));
  EXPECT_TRUE(contiene(p, "name=\"csrf\" value=\"" + w.web->csrf() + "\""));
  EXPECT_TRUE(contiene(p, "placeholder=\"BV1:…\" required autocomplete=\"off\""));
  EXPECT_TRUE(contiene(p, "aria-label=\"Código de conexión\""));
  // Cada formulario lleva el token.
  std::size_t formularios = 0, tokens = 0;
  // Counts every "<form" and every csrf field by restarting the search one character past each
  // match. Equal counts mean each form carries its hidden token.
  for (auto i = p.find("<form"); i != std::string::npos; i = p.find("<form", i + 1)) ++formularios;
  for (auto i = p.find("name=\"csrf\""); i != std::string::npos; i = p.find("name=\"csrf\"", i + 1)) ++tokens;
  EXPECT_EQ(formularios, 3u);  // código, una prueba, buscar impresoras
  EXPECT_EQ(tokens, formularios);

  // Con código que aún no ha pasado por un paso, y con impresoras variadas.
  w.bucle.Conectar({"http://127.0.0.1:8080", "t"});
  // The default printer gets a "(predeterminada)" note, and a width of 0 is shown as "no
  // detectado" rather than "0 mm".
  w.impresoras->poner({{"Caja", 80}, {"Barra", 58}, {"USB", 0}}, "Barra");
  p = w.ver().body();
  EXPECT_TRUE(contiene(p, "<p class=\"error\"><strong>Sin conectar</strong></p>"));
  EXPECT_TRUE(contiene(p, "<td>Barra <span class=\"nota\">(predeterminada)</span></td><td class=\"papel\">58 mm</td>"));
  EXPECT_TRUE(contiene(p, "<td>Caja</td><td class=\"papel\">80 mm</td>"));
  EXPECT_TRUE(contiene(p, "<td>USB</td><td class=\"papel\"><span class=\"nota\">no detectado</span></td>"));
  EXPECT_TRUE(contiene(p, "<th>Impresora</th><th>Papel</th><th></th>"));

  // Registro de trabajos con hora:minutos:segundos y el resultado en su color.
  std::tm t{};
  // tm_year 127 is 2027 and tm_mon 1 is February. mktime with tm_isdst -1 reads the fields as
  // local time, so the expected "09:05:07" shows the page formats times in local time.
  t.tm_year = 127, t.tm_mon = 1, t.tm_mday = 3, t.tm_hour = 9, t.tm_min = 5, t.tm_sec = 7, t.tm_isdst = -1;
  auto hora = std::chrono::system_clock::from_time_t(std::mktime(&t));
  // Both jobs share the same time, so only insertion order decides which appears first. The failed
  // one shows its error text in place of "Impreso".
  w.bucle.Anotar({hora, 7, "Mesa 4", "Caja", true, ""});
  w.bucle.Anotar({hora, 8, "Barra", "Barra", false, "sin papel"});
  // An empty printer list brings up the "no printer found" message and the button to search again.
  w.impresoras->poner({}, "");
  p = w.ver().body();
  EXPECT_TRUE(contiene(p, "<th>Hora</th><th>Destino</th><th>Impresora</th><th>Resultado</th>"));
  EXPECT_TRUE(contiene(p, "<td class=\"hora\">09:05:07</td><td>Mesa 4</td><td>Caja</td><td class=\"ok\">Impreso</td>"));
  EXPECT_TRUE(contiene(p, "<td>Barra</td><td>Barra</td><td class=\"error\">sin papel</td>"));
  EXPECT_LT(p.find("sin papel"), p.find(">Impreso<"));  // lo más nuevo primero
  EXPECT_TRUE(contiene(p, "No se encuentra ninguna impresora. Conecta la impresora de tickets y enciéndela."));
  EXPECT_TRUE(contiene(p, "Volver a buscar impresoras"));
}

TEST(Web, ValoresHostilesNoInyectanMarcado) {
  WebServida w;
  // One string mixing tags, an attribute break-out, both quote kinds and "&" is used as printer
  // name, default, job destination, printer and error text.
  const std::string malo = "<script>alert(1)</script>\"><img src=x onerror=alert(2)>'&";
  w.impresoras->poner({{malo, 80}}, malo);
  w.bucle.Conectar({"http://x\"><script>alert(3)</script>", "t"});
  w.bucle.Anotar({std::chrono::system_clock::now(), 1, malo, malo, false, malo});
  // A printer name that is not in the list is still accepted for a test print, and it comes back
  // escaped in the notice.
  EXPECT_EQ(w.enviar("/prueba", {{"impresora", "Caja<script>"}}).result_int(), 303u);
  auto p = w.ver().body();
  EXPECT_FALSE(contiene(p, "<script")) << p;
  EXPECT_FALSE(contiene(p, "<img")) << p;
  // Expected escape of malo: "<" and ">" become entities, the double quote becomes &#34;, the
  // single quote &#39; and "&" &amp;.
  const std::string texto = "&lt;script&gt;alert(1)&lt;/script&gt;&#34;&gt;&lt;img src=x onerror=alert(2)&gt;&#39;&amp;";
  EXPECT_TRUE(contiene(p, "<td>" + texto + " <span class=\"nota\">(predeterminada)</span>")) << p;
  EXPECT_TRUE(contiene(p, "name=\"impresora\" value=\"" + texto + "\"")) << p;
  EXPECT_TRUE(contiene(p, "<td class=\"error\">" + texto + "</td>")) << p;
  EXPECT_TRUE(contiene(p, "Prueba enviada a Caja&lt;script&gt;.")) << p;

  // La dirección del servicio solo sale con la conexión hecha: se mira con la página a solas.
  DatosPagina d;
  d.E.Conectado = true;
  d.Conexion = "http://x\"><script>alert(3)</script>";
  d.Version = "<b>";
  p = escribirPagina(d);
  EXPECT_FALSE(contiene(p, "<script")) << p;
  EXPECT_TRUE(contiene(p, "<strong>Conectado</strong> con http://x&#34;&gt;&lt;script&gt;alert(3)&lt;/script&gt;</p>"));
  EXPECT_TRUE(contiene(p, "Versión &lt;b&gt;."));
}

// Text and attribute contexts escape the same five characters. Attribute and URL contexts also
// turn "+" into &#43;. A NUL byte becomes U+FFFD (EF BF BD) in text and attributes but %00 in
// URLs. URL escaping percent-encodes quotes, spaces, angle brackets and non-ASCII bytes, turns "&"
// into &amp;, and replaces a javascript: scheme, in any case and even after a leading space, with
// a fixed placeholder.
TEST(Web, EscapePorContexto) {
  struct Caso {
    std::string entrada, texto, atributo, url;
  };
  const Caso casos[] = {
      {"a<b>&\"c'", "a&lt;b&gt;&amp;&#34;c&#39;", "a&lt;b&gt;&amp;&#34;c&#39;", "a%3Cb%3E&amp;%22c%27"},
      {"1+1", "1+1", "1&#43;1", "1&#43;1"},
      {std::string("a\0b", 3), "a\xEF\xBF\xBD" "b", "a\xEF\xBF\xBD" "b", "a%00b"},
      {"http://localhost:8080/?a=1&b=\"x y\"", "http://localhost:8080/?a=1&amp;b=&#34;x y&#34;",
       "http://localhost:8080/?a=1&amp;b=&#34;x y&#34;", "http://localhost:8080/?a=1&amp;b=%22x%20y%22"},
      {"javascript:alert(1)", "javascript:alert(1)", "javascript:alert(1)", "#ZgotmplZ"},
      {" JavaScript:alert(1)", " JavaScript:alert(1)", " JavaScript:alert(1)", "#ZgotmplZ"},
      {"/?abrir=1", "/?abrir=1", "/?abrir=1", "/?abrir=1"},
      {"https://ñ.es/a b", "https://ñ.es/a b", "https://ñ.es/a b", "https://%C3%B1.es/a%20b"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.entrada);
    EXPECT_EQ(html::escaparTexto(k.entrada), k.texto);
    EXPECT_EQ(html::escaparAtributo(k.entrada), k.atributo);
    EXPECT_EQ(html::escaparUrl(k.entrada), k.url);
  }
}

// Pins the exact bytes of the local test ticket: a control prefix, "PRUEBA", the printer name, the
// date as 03-02-2027 09:05 (tm_mon 1 is February), a fixed line and a trailing control sequence.
TEST(Web, TicketDePruebaByteAByte) {
  std::tm t{};
  t.tm_year = 2027 - 1900, t.tm_mon = 1, t.tm_mday = 3, t.tm_hour = 9, t.tm_min = 5, t.tm_isdst = -1;
  auto cuando = std::chrono::system_clock::from_time_t(std::mktime(&t));
  const std::string esperado = std::string("\x1b\x40\x1b\x61\x01\x1b\x45\x01", 8) + "PRUEBA" +
                               std::string("\x1b\x45\x00", 3) + "\nCaja\n03-02-2027 09:05\nBolvarte\n" +
                               std::string("\x1b\x64\x04\x1d\x56\x42\x00", 7);
  EXPECT_EQ(pruebaLocal("Caja", cuando), esperado);
}

}  // namespace
}  // namespace bv::prueba
