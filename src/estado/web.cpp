#include "estado/web.h"

#include <openssl/crypto.h>

#include <chrono>

#include "comun/edicion.h"
#include "comun/sistema.h"
#include "comun/texto.h"
#include "comun/tiempo.h"
#include "estado/pagina.h"
#include "impresion/config.h"

namespace bv {

namespace {

namespace bhttp = boost::beast::http;

// Los formularios de la página son pequeños; más que esto no es un formulario nuestro.
constexpr std::size_t limiteFormulario = 64 * 1024;

// Host aceptado: "127.0.0.1:" o "localhost:" seguido del puerto. Frena páginas de otros nombres
// que resuelvan a 127.0.0.1 (rebinding de DNS).
bool hostValido(const http::Intercambio& x) {
  // Zero or several Host headers are refused before any value is read.
  if (x.cabecera().count(bhttp::field::host) != 1) return false;
  auto h = x.campo(bhttp::field::host);
  return h.size() >= 10 && (empiezaPor(h, "127.0.0.1:") || empiezaPor(h, "localhost:"));
}

bool esFormulario(std::string_view tipo) {
  // Only the media type before any ';' parameter counts, trimmed and lower-cased, so
  // "Application/X-WWW-Form-Urlencoded; charset=UTF-8" still matches.
  auto base = minusculas(recortar(tipo.substr(0, tipo.find(';'))));
  return base == "application/x-www-form-urlencoded";
}

// Comparación en tiempo constante: misma longitud y todos los bytes mirados.
bool mismoToken(std::string_view a, std::string_view b) {
  // Lengths are compared first. CRYPTO_memcmp then reads every byte, so the time taken does not
  // depend on where the tokens differ.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void redirigir(http::Intercambio& x, std::string_view destino) {
  // 303 See Other makes the browser follow with a GET, so reloading afterwards does not resend the
  // form.
  http::Respuesta r{bhttp::status::see_other, 11};
  r.set(bhttp::field::location, destino);
  x.responder(std::move(r));
}

}  // namespace

Web::Web(Bucle& b, std::shared_ptr<const Impresoras> i, std::string rutaCfg)
    : b_(b), i_(std::move(i)), rutaCfg_(std::move(rutaCfg)), csrf_(aleatorio(16)) {
  prepararPagina();
}

std::unique_ptr<Web> NuevaWeb(Bucle& b, std::shared_ptr<const Impresoras> i, std::string rutaCfg) {
  return std::make_unique<Web>(b, std::move(i), std::move(rutaCfg));
}

void Web::Atender(http::Intercambio& x) {
  // The Host check runs for every path, /directo and /abrir included.
  if (!hostValido(x)) {
    x.responderTexto(403, "Prohibido\n");
    return;
  }
  auto ruta = x.ruta();
  if (ruta == "/directo") {
    directo(x);
  } else if (ruta == "/abrir") {
    abrir(x);
  } else if (x.metodo() == bhttp::verb::post) {
    accion(x);
  } else {
    pagina(x);
  }
}

void Web::abrir(http::Intercambio& x) {
  // Edición local: con el servidor local listo, aquí se redirige a su dirección.
  redirigir(x, "/?abrir=1");
}

void Web::accion(http::Intercambio& x) {
  std::string formulario;
  // A body with another content type is never read. If it is not read, or leerCuerpo returns
  // nothing, the form stays empty, the csrf field is missing and the request ends in 403.
  if (esFormulario(x.campo(bhttp::field::content_type))) {
    auto c = x.leerCuerpo(limiteFormulario);
    if (c) formulario = std::move(*c);
  }
  auto token = campoFormulario(formulario, "csrf").value_or("");
  if (!mismoToken(token, csrf_)) {
    x.responderTexto(403, "La página ha caducado: recárgala\n");
    return;
  }

  auto ruta = x.ruta();
  if (ruta == "/codigo") {
    // A bad code or a failed save renders the page directly with the error, with no redirect. The
    // loop only switches to the new config after the file has been written.
    auto cfg = LeerCodigo(campoFormulario(formulario, "codigo").value_or(""));
    if (!cfg) {
      pagina(x, Aviso{cfg.error().mensaje(), true});
      return;
    }
    if (auto err = GuardarConfig(rutaCfg_, cfg->URL, cfg->Token)) {
      pagina(x, Aviso{err.mensaje(), true});
      return;
    }
    b_.Conectar(*cfg);
    ponerMensaje("Conectado con " + cfg->URL + ". Los tickets saldrán solos.", false);
  } else if (ruta == "/prueba") {
    auto impresora = campoFormulario(formulario, "impresora").value_or("");
    // An empty printer field falls back to the default printer. Printing runs in this request's
    // thread, so the response waits for it.
    if (impresora.empty()) impresora = i_->Predeterminada();
    if (auto err = i_->Imprimir(impresora, pruebaLocal(impresora, std::chrono::system_clock::now()))) {
      ponerMensaje("No se pudo imprimir en " + impresora + ": " + err.mensaje(), true);
    } else {
      ponerMensaje("Prueba enviada a " + impresora + ".", false);
    }
  } else if (ruta == "/detectar") {
    // Detectar only clears the last-report time, so the loop's next Paso lists and reports the
    // printers again; the notice therefore says "searching", not "found".
    b_.Detectar();
    ponerMensaje("Buscando impresoras…", false);
  } else if (ruta == "/tablets") {
    // Solo la edición local avisa; en este sistema no hay nada más que hacer.
    if (local != nullptr) ponerMensaje("Listo: acepta el aviso de Windows y las tablets ya podrán entrar.", false);
  }
  // Every action that gets this far ends in this redirect, and the notice set above shows on the
  // following GET.
  redirigir(x, "/");
}

void Web::pagina(http::Intercambio& x, std::optional<Aviso> ahora) {
  DatosPagina d;
  d.E = b_.Estado();
  // A failed listing leaves Impresoras empty, and the page then shows that no printer was found.
  if (auto lista = i_->Lista()) d.Impresoras = std::move(*lista);
  d.Pred = i_->Predeterminada();
  d.Conexion = b_.URL();
  d.CSRF = csrf_;
  d.Version = versionPrograma;
  auto aviso = tomarMensaje();
  // The pending notice is always taken, even when `ahora` replaces it, so an older message does
  // not reappear on a later view.
  if (ahora) aviso = std::move(*ahora);
  d.Mensaje = std::move(aviso.first);
  d.EsError = aviso.second;
  // Edición local: aquí se piden al servidor local sus piezas, error, direcciones y estado.

  http::Respuesta r{bhttp::status::ok, 11};
  r.set(bhttp::field::content_type, "text/html; charset=utf-8");
  // DENY stops other pages from embedding this one in a frame, and with it its action buttons.
  r.set("X-Frame-Options", "DENY");
  r.body() = escribirPagina(d);
  x.responder(std::move(r));
}

void Web::ponerMensaje(std::string m, bool esError) {
  std::lock_guard l(muMensaje_);
  mensaje_ = std::move(m);
  esError_ = esError;
}

Web::Aviso Web::tomarMensaje() {
  std::lock_guard l(muMensaje_);
  // The message is moved out and cleared under the lock, so concurrent readers see it at most
  // once.
  Aviso a{std::move(mensaje_), esError_};
  mensaje_.clear();
  esError_ = false;
  return a;
}

std::string pruebaLocal(const std::string& impresora, Instante cuando) {
  static constexpr char inicio[] = {0x1B, 0x40, 0x1B, 0x61, 0x01, 0x1B, 0x45, 0x01};  // ESC @, centrar, negrita
  static constexpr char finNegrita[] = {0x1B, 0x45, 0x00};
  static constexpr char corte[] = {0x1B, 0x64, 0x04, 0x1D, 0x56, 0x42, 0x00};  // 4 líneas y corte parcial
  // The ticket is the start sequence, "PRUEBA" in bold, the printer name, the ticket date, the
  // program name, then feed and cut. The arrays are appended with their sizeof because they
  // contain zero bytes and are not strings.
  std::string t(inicio, sizeof inicio);
  t += "PRUEBA";
  t.append(finNegrita, sizeof finNegrita);
  t += '\n';
  t += impresora;
  t += '\n';
  t += fechaTicket(cuando);
  t += "\nBolvarte\n";
  t.append(corte, sizeof corte);
  return t;
}

}  // namespace bv
