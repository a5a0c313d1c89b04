#include "comun/http_cliente.h"

#include <curl/curl.h>

#include <csignal>
#include <cstdlib>
#include <mutex>

#include "comun/texto.h"

namespace bv {

namespace {

// Cap passed to CURLOPT_MAXREDIRS; it only matters when seguirRedirecciones turns redirect
// following on.
constexpr long maxRedirecciones = 10;

struct BorrarCurl {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct BorrarLista {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct BorrarUrl {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct BorrarTexto {
  void operator()(char* p) const { curl_free(p); }
};
using Lista = std::unique_ptr<curl_slist, BorrarLista>;

// curl_slist_append returns the head of the grown list, or null with the old list untouched, so on
// success release and reset move ownership to the new head without freeing the old nodes.
Error anadir(Lista& l, const std::string& linea) {
  curl_slist* n = curl_slist_append(l.get(), linea.c_str());
  if (!n) return Error::nuevo("sin memoria para las cabeceras");
  l.release();
  l.reset(n);
  return {};
}

// Entrada de CURLOPT_CONNECT_TO para la URL, o vacía si no hay que reescribir nada.
std::string reescritura(const std::string& url) {
  // Atajo: sin "localhost" en la URL no hay nada que analizar.
  if (minusculas(url).find("localhost") == std::string::npos) return {};
  std::unique_ptr<CURLU, BorrarUrl> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
  char* h = nullptr;
  char* p = nullptr;
  if (curl_url_get(u.get(), CURLUPART_HOST, &h, 0) != CURLUE_OK) return {};
  std::unique_ptr<char, BorrarTexto> anfitrion(h);
  if (!marcarEnLocal(anfitrion.get())) return {};
  if (curl_url_get(u.get(), CURLUPART_PORT, &p, CURLU_DEFAULT_PORT) != CURLUE_OK) return {};
  std::unique_ptr<char, BorrarTexto> puerto(p);
  return std::string(anfitrion.get()) + ":" + puerto.get() + ":127.0.0.1:" + puerto.get();
}

// Número de estado de una línea "HTTP/1.1 200 OK" o "HTTP/2 204".
long estadoDeLinea(std::string_view l) {
  // Reads at most three digits after the first space: "HTTP/2 204" gives 204. A non-digit, as in
  // "HTTP/1.1 2x0", gives 0.
  auto esp = l.find(' ');
  if (esp == std::string_view::npos) return 0;
  long n = 0;
  for (std::size_t i = esp + 1; i < l.size() && i < esp + 4; ++i) {
    if (l[i] < '0' || l[i] > '9') return 0;
    n = n * 10 + (l[i] - '0');
  }
  return n;
}

}  // namespace

// call_once runs curl_global_init and the SIGPIPE ignore a single time; every later call reports
// the stored result again. Ignoring SIGPIPE makes a write to a closed socket fail with an error
// instead of ending the process.
Error iniciarHttp() {
  static std::once_flag una;
  static CURLcode rc = CURLE_OK;
  std::call_once(una, [] {
    rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    std::signal(SIGPIPE, SIG_IGN);
  });
  if (rc != CURLE_OK) return envolver(Error::nuevo(curl_easy_strerror(rc)), "libcurl");
  return {};
}

bool marcarEnLocal(std::string_view anfitrion) {
  return terminaEn(minusculas(anfitrion), ".localhost");
}

// The name match ignores case and the first match wins. A missing header and one with an empty
// value both return "".
std::string RespuestaHttp::cabecera(std::string_view nombre) const {
  const std::string buscado = minusculas(nombre);
  for (const auto& [k, v] : cabeceras)
    if (minusculas(k) == buscado) return v;
  return {};
}

// El asa y lo que sus llamadas de vuelta tocan durante una transferencia.
struct ClienteHttp::Asa {
  std::unique_ptr<CURL, BorrarCurl> curl;
  char errores[CURL_ERROR_SIZE] = {};

  // De la transferencia en curso.
  const PeticionHttp* peticion = nullptr;
  std::size_t maxCuerpo = 0;
  // Status of the most recent status line, which alEscribir uses to choose between the sink and
  // the buffer.
  long estadoActual = 0;
  RespuestaHttp respuesta;
  Error fallo;  // de un sumidero, una fuente o el tope del cuerpo

  static size_t alEscribir(char* datos, size_t, size_t n, void* yo) {
    auto* a = static_cast<Asa*>(yo);
    std::string_view trozo(datos, n);
    // Only 2xx bodies go to the sink; other statuses are buffered under the cap so the caller can
    // read the error body. Returning 0 makes curl abort the transfer, and hacer then reports
    // fallo.
    if (a->peticion->sumidero && a->estadoActual >= 200 && a->estadoActual < 300) {
      a->fallo = a->peticion->sumidero(trozo);
      return a->fallo ? 0 : n;
    }
    // Checked before appending: with maxCuerpo 1000, a 900-byte body and a 200-byte chunk, the
    // chunk is refused.
    if (a->respuesta.cuerpo.size() + n > a->maxCuerpo) {
      a->fallo = Error::nuevo("respuesta demasiado grande");
      return 0;
    }
    a->respuesta.cuerpo.append(trozo);
    return n;
  }

  static size_t alCabecear(char* datos, size_t, size_t n, void* yo) {
    auto* a = static_cast<Asa*>(yo);
    // Blank and colon-less lines, such as the terminator after the headers, are skipped.
    std::string_view l = recortar(std::string_view(datos, n));
    if (empiezaPor(l, "HTTP/")) {
      // Empieza otra respuesta (100 Continue, una redirección seguida): se olvida la anterior.
      a->estadoActual = estadoDeLinea(l);
      a->respuesta.cabeceras.clear();
      a->respuesta.cuerpo.clear();
    } else if (auto dos = l.find(':'); dos != std::string_view::npos) {
      a->respuesta.cabeceras.emplace_back(std::string(recortar(l.substr(0, dos))),
                                          std::string(recortar(l.substr(dos + 1))));
    }
    return n;
  }

  static size_t alLeer(char* destino, size_t tam, size_t n, void* yo) {
    auto* a = static_cast<Asa*>(yo);
    // The source fills up to tam*n bytes and returns how many it wrote; returning 0 ends the
    // upload.
    auto r = a->peticion->fuente(destino, tam * n);
    if (!r) {
      a->fallo = r.error();
      return CURL_READFUNC_ABORT;
    }
    return *r;
  }
};

ClienteHttp::ClienteHttp(OpcionesHttp op) : op_(std::move(op)), asa_(std::make_unique<Asa>()) {}

ClienteHttp::~ClienteHttp() = default;

Resultado<RespuestaHttp> ClienteHttp::hacer(const PeticionHttp& p) {
  Asa& a = *asa_;
  // The handle is created on first use; if creation fails it stays null and the next call tries
  // again.
  if (!a.curl) {
    a.curl.reset(curl_easy_init());
    if (!a.curl) return Error::nuevo("no se pudo crear el cliente HTTP");
  }
  CURL* c = a.curl.get();
  // Reset deja vivas las conexiones abiertas y la caché de nombres: se reutilizan.
  curl_easy_reset(c);
  // Asa is reused across calls, so every per-transfer field is cleared before the callbacks can
  // run.
  a.peticion = &p;
  a.maxCuerpo = op_.maxCuerpo;
  a.estadoActual = 0;
  a.respuesta = {};
  a.fallo = {};
  a.errores[0] = '\0';

  Lista cabeceras;
  Lista conectarA;
  // Sin "Expect: 100-continue": no esperar un segundo antes de mandar cuerpos grandes.
  if (auto err = anadir(cabeceras, "Expect:")) return err;
  // An empty value is sent as "Name;", which libcurl turns into a header with an empty value.
  for (const auto& [k, v] : p.cabeceras)
    if (auto err = anadir(cabeceras, v.empty() ? k + ";" : k + ": " + v)) return err;
  // A source has no known length, so the body is sent in chunks.
  if (p.fuente)
    if (auto err = anadir(cabeceras, "Transfer-Encoding: chunked")) return err;
  if (auto r = reescritura(p.url); !r.empty())
    if (auto err = anadir(conectarA, r)) return err;

  curl_easy_setopt(c, CURLOPT_URL, p.url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, a.errores);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(op_.limiteTotal.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(op_.limiteConexion.count()));
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, op_.seguirRedirecciones ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, maxRedirecciones);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, op_.agente.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, cabeceras.get());
  if (conectarA) curl_easy_setopt(c, CURLOPT_CONNECT_TO, conectarA.get());
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Asa::alCabecear);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &a);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Asa::alEscribir);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &a);

  // HEAD uses NOBODY. Any other method goes through the POST path, with CUSTOMREQUEST replacing
  // the verb unless it is POST, so an empty cuerpo still sends a zero-length body.
  if (p.metodo == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (p.metodo == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    if (p.metodo != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, p.metodo.c_str());
    if (p.fuente) {
      curl_easy_setopt(c, CURLOPT_POST, 1L);
      curl_easy_setopt(c, CURLOPT_READFUNCTION, &Asa::alLeer);
      curl_easy_setopt(c, CURLOPT_READDATA, &a);
    } else {
      // El cuerpo vive en `p` durante toda la transferencia: no hace falta copiarlo.
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(p.cuerpo.size()));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, p.cuerpo.data());
    }
  }

  const CURLcode rc = curl_easy_perform(c);
  // Nada de la petición debe quedar apuntado en el asa después de volver.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(c, CURLOPT_CONNECT_TO, nullptr);
  a.peticion = nullptr;
  if (rc != CURLE_OK) {
    // A callback's own error is more precise than curl's generic write or read abort code, so it
    // takes precedence.
    if (a.fallo) return std::move(a.fallo);
    return Error::nuevo(a.errores[0] ? std::string(a.errores) : curl_easy_strerror(rc));
  }
  long estado = 0;
  // The code of the final response, after any redirects that were followed.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &estado);
  a.respuesta.estado = estado;
  return std::move(a.respuesta);
}

// Only url and headers are set; metodo and cuerpo keep PeticionHttp's defaults.
Resultado<RespuestaHttp> ClienteHttp::get(const std::string& url, Cabeceras cabeceras) {
  PeticionHttp p;
  p.url = url;
  p.cabeceras = std::move(cabeceras);
  return hacer(p);
}

// The caller's body must already be form-encoded; only the Content-Type header is sent besides the
// fixed ones.
Resultado<RespuestaHttp> ClienteHttp::postFormulario(const std::string& url, std::string cuerpo) {
  PeticionHttp p;
  p.metodo = "POST";
  p.url = url;
  p.cabeceras = {{"Content-Type", "application/x-www-form-urlencoded"}};
  p.cuerpo = std::move(cuerpo);
  return hacer(p);
}

}  // namespace bv
