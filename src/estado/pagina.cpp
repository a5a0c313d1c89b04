/*
 * Builds the status page as one HTML string from a DatosPagina. Fixed markup comes only from Fijo
 * literals, and every data value goes through Escritor's text, attribute or number methods. The
 * stylesheet is composed from the two palettes into a function-local static; prepararPagina forces
 * that, and escribirPagina appends the same Compuesto on every call. The page is a heading, an
 * optional one-time notice, then four cards in fixed order: status, connection code, printers and
 * recent jobs.
 */
#include "estado/pagina.h"

#include "comun/tiempo.h"
#include "estado/html.h"

namespace bv {

namespace {

using html::Compuesto;
using html::Escritor;
using html::Fijo;

// Every field is a Fijo, so colours can only be compile-time literals; `variables` maps the
// fields, in order, onto CSS custom property names.
struct Paleta {
  Fijo fondo, tarjeta, texto, tenue, linea, acento, exito, error;
};

// The light palette is the default; the dark one overrides it inside the prefers-color-scheme:dark
// media query.
constexpr Paleta clara{"#f5f5f7", "#fff", "#18181b", "#6b7280", "#e5e7eb", "#2563eb", "#15803d", "#b91c1c"};
constexpr Paleta oscura{"#111113", "#1c1c1f", "#f4f4f5", "#a1a1aa", "#2e2e33", "#60a5fa", "#4ade80", "#f87171"};

// Both palettes write the same property names into :root, so the rules below only use var(--...)
// and change colour through the media query alone.
void variables(Compuesto& c, const Paleta& p) {
  c << "--fondo:" << p.fondo << ";--tarjeta:" << p.tarjeta << ";--texto:" << p.texto << ";--tenue:" << p.tenue
    << ";--linea:" << p.linea << ";--acento:" << p.acento << ";--exito:" << p.exito << ";--error:" << p.error << ";";
}

Compuesto componerEstilo() {
  Compuesto c;
  // color-scheme lets the browser draw its own controls and scrollbars in light or dark to match.
  c << "<style>\n:root{color-scheme:light dark;";
  variables(c, clara);
  c << "}\n@media (prefers-color-scheme:dark){:root{";
  variables(c, oscura);
  c << "}}\n"
       "*{box-sizing:border-box}\n"
       "body{margin:0;background:var(--fondo);color:var(--texto);"
       "font:16px/1.5 system-ui,-apple-system,\"Segoe UI\",Roboto,\"Noto Sans\",sans-serif;"
       "-webkit-text-size-adjust:100%}\n"
       "main{max-width:640px;margin:0 auto;padding:28px 16px 48px}\n"
       "h1{font-size:1.5rem;line-height:1.25;margin:0 0 20px;letter-spacing:-.01em}\n"
       "h2{font-size:1.05rem;margin:0 0 10px}\n"
       "p{margin:0 0 8px}\n"
       ".tarjeta{background:var(--tarjeta);border:1px solid var(--linea);border-radius:12px;"
       "padding:18px 20px;margin:0 0 16px}\n"
       ".tarjeta>:last-child{margin-bottom:0}\n"
       ".nota{color:var(--tenue);font-size:.875rem}\n"
       ".ok{color:var(--exito)}\n"
       ".error{color:var(--error)}\n"
       ".aviso{border:1px solid currentColor;border-radius:12px;padding:12px 16px;margin:0 0 16px;"
       "background:color-mix(in srgb,currentColor 10%,var(--tarjeta));font-weight:500}\n"
       "form{margin:0}\n"
       ".fila{display:flex;gap:8px;flex-wrap:wrap;margin-top:12px}\n"
       "input[type=text]{flex:1 1 150px;min-width:0;font:inherit;padding:9px 12px;color:var(--texto);"
       "background:var(--fondo);border:1px solid var(--linea);border-radius:8px}\n"
       "button{font:inherit;font-size:.9375rem;padding:8px 14px;border-radius:8px;cursor:pointer;"
       "color:var(--texto);background:var(--tarjeta);border:1px solid var(--linea);white-space:nowrap}\n"
       "button:hover{border-color:var(--tenue)}\n"
       ".primario{background:var(--acento);border-color:var(--acento);color:#fff;font-weight:600}\n"
       ".primario:hover{filter:brightness(1.08);border-color:var(--acento)}\n"
       ":focus-visible{outline:2px solid var(--acento);outline-offset:2px}\n"
       ".tabla{overflow-x:auto;margin:0 0 12px}\n"
       "table{width:100%;border-collapse:collapse;font-size:.9375rem}\n"
       "th,td{text-align:left;padding:8px 6px;border-bottom:1px solid var(--linea);vertical-align:middle;"
       "overflow-wrap:anywhere}\n"
       "th{font-size:.8125rem;font-weight:600;color:var(--tenue);white-space:nowrap}\n"
       "td .nota,td.papel{white-space:nowrap}\n"
       "td.papel{overflow-wrap:normal}td.papel .nota{white-space:normal}\n"
       "tr:last-child td{border-bottom:0}\n"
       "td.accion{text-align:right;width:1%;overflow-wrap:normal}\n"
       "td.hora{font-variant-numeric:tabular-nums;white-space:nowrap}\n"
       "@media (max-width:480px){main{padding:20px 12px 40px}.tarjeta{padding:16px 14px}"
       "th,td{padding:8px 4px}table{font-size:.875rem}td.accion button{padding:6px 10px;font-size:.875rem;white-space:normal}}\n"
       "</style>\n";
  return c;
}

// The static is built on the first call, and C++ initialises it once even if several threads
// arrive together; later pages only copy its text.
const Compuesto& estilo() {
  static const Compuesto c = componerEstilo();
  return c;
}

// Every form repeats this hidden field, and the token is escaped as an attribute value like any
// other value.
void campoCsrf(Escritor& w, const DatosPagina& d) {
  w << "<input type=\"hidden\" name=\"csrf\" value=\"";
  w.atributo(d.CSRF) << "\">";
}

void tarjetaEstado(Escritor& w, const DatosPagina& d) {
  w << "<section class=\"tarjeta\">\n<h2>Estado</h2>\n";
  // There are three cases. Connected shows the service address. Not connected with an address
  // shows the last error if there is one. No address at all means no connection code has been
  // stored.
  if (d.E.Conectado) {
    w << "<p class=\"ok\"><strong>Conectado</strong> con ";
    w.texto(d.Conexion) << "</p>\n";
  } else if (!d.Conexion.empty()) {
    w << "<p class=\"error\"><strong>Sin conectar</strong>";
    if (!d.E.Error.empty()) {
      w << ": ";
      w.texto(d.E.Error);
    }
    w << "</p>\n";
  } else {
    w << "<p class=\"error\"><strong>Sin conectar</strong>: falta el código de conexión.</p>\n";
  }
  w << "<p class=\"nota\">Versión ";
  w.texto(d.Version) << ". Este programa arranca solo al encender el ordenador; puedes cerrar esta página.</p>\n"
                        "</section>\n";
}

// This card posts the pasted code to /codigo together with the csrf field; the handler then
// answers with the page or a redirect.
void tarjetaCodigo(Escritor& w, const DatosPagina& d) {
  w << "<section class=\"tarjeta\">\n<h2>Código de conexión</h2>\n"
       "<p class=\"nota\">Cópialo en tu TPV: Configuración → Impresión → «Copiar».</p>\n"
       "<form method=\"post\" action=\"/codigo\" class=\"fila\">";
  campoCsrf(w, d);
  w << "<input type=\"text\" name=\"codigo\" placeholder=\"BV1:…\" required autocomplete=\"off\" "
       "spellcheck=\"false\" aria-label=\"Código de conexión\">"
       "<button type=\"submit\" class=\"primario\">Conectar</button></form>\n</section>\n";
}

void tarjetaImpresoras(Escritor& w, const DatosPagina& d) {
  w << "<section class=\"tarjeta\">\n<h2>Impresoras de este ordenador</h2>\n";
  if (!d.Impresoras.empty()) {
    w << "<div class=\"tabla\"><table>\n<thead><tr><th>Impresora</th><th>Papel</th><th></th></tr></thead>\n<tbody>\n";
    // Each row has its own form, so the test button sends that printer's name as a hidden field.
    // The name is escaped as text in the cell and as an attribute in the field.
    for (const auto& imp : d.Impresoras) {
      w << "<tr><td>";
      w.texto(imp.Nombre);
      if (imp.Nombre == d.Pred) w << " <span class=\"nota\">(predeterminada)</span>";
      w << "</td><td class=\"papel\">";
      // An Ancho of 0 means no paper width was detected. Otherwise the width is printed as whole
      // millimetres: 80 gives "80 mm".
      if (imp.Ancho != 0) {
        w.numero(imp.Ancho) << " mm";
      } else {
        w << "<span class=\"nota\">no detectado</span>";
      }
      w << "</td><td class=\"accion\"><form method=\"post\" action=\"/prueba\">";
      campoCsrf(w, d);
      w << "<input type=\"hidden\" name=\"impresora\" value=\"";
      w.atributo(imp.Nombre) << "\"><button type=\"submit\">Imprimir prueba</button></form></td></tr>\n";
    }
    w << "</tbody>\n</table></div>\n";
  } else {
    w << "<p class=\"error\">No se encuentra ninguna impresora. Conecta la impresora de tickets y enciéndela.</p>\n";
  }
  // The rescan form sits outside the if, so it also appears when no printer was found.
  w << "<form method=\"post\" action=\"/detectar\">";
  campoCsrf(w, d);
  w << "<button type=\"submit\">Volver a buscar impresoras</button></form>\n</section>\n";
}

void tarjetaTrabajos(Escritor& w, const DatosPagina& d) {
  w << "<section class=\"tarjeta\">\n<h2>Últimos trabajos</h2>\n";
  // An empty history closes the card early with a short note instead of an empty table.
  if (d.E.Trabajos.empty()) {
    w << "<p class=\"nota\">Todavía nada.</p>\n</section>\n";
    return;
  }
  w << "<div class=\"tabla\"><table>\n<thead><tr><th>Hora</th><th>Destino</th><th>Impresora</th>"
       "<th>Resultado</th></tr></thead>\n<tbody>\n";
  for (const auto& r : d.E.Trabajos) {
    w << "<tr><td class=\"hora\">";
    // The time is formatted first and then escaped. A failed job shows its own error text in the
    // result cell instead of "Impreso".
    w.texto(horaMinutosSegundos(r.Hora)) << "</td><td>";
    w.texto(r.Destino) << "</td><td>";
    w.texto(r.Impresora) << "</td>";
    if (r.Ok) {
      w << "<td class=\"ok\">Impreso</td>";
    } else {
      w << "<td class=\"error\">";
      w.texto(r.Error) << "</td>";
    }
    w << "</tr>\n";
  }
  w << "</tbody>\n</table></div>\n</section>\n";
}

}  // namespace

// Only touches estilo, so the static stylesheet already exists before the first request asks for a
// page.
void prepararPagina() { (void)estilo(); }

std::string escribirPagina(const DatosPagina& d) {
  // The capacity grows with the rows. With 3 printers and 10 jobs it reserves 8192 + 512 × 13 =
  // 14848 bytes, so typical pages are written without reallocating.
  Escritor w(8192 + 512 * (d.Impresoras.size() + d.E.Trabajos.size()));
  w << "<!doctype html>\n<html lang=\"es\">\n<head>\n<meta charset=\"utf-8\">\n"
       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  // Edición local: aquí van el refresco mientras arranca el servidor local y el reenvío a él.
  w << "<title>Impresión · Bolvarte</title>\n" << estilo() << "</head>\n<body>\n<main>\n"
    << "<h1>Programa de impresión</h1>\n";
  // The notice appears only when Mensaje is non-empty. EsError picks the error or ok colour class,
  // and role=status lets assistive tools announce it.
  if (!d.Mensaje.empty()) {
    if (d.EsError) {
      w << "<p class=\"aviso error\" role=\"status\">";
    } else {
      w << "<p class=\"aviso ok\" role=\"status\">";
    }
    w.texto(d.Mensaje) << "</p>\n";
  }
  // Edición local: aquí va la tarjeta "TPV" del servidor local.
  tarjetaEstado(w, d);
  tarjetaCodigo(w, d);
  tarjetaImpresoras(w, d);
  tarjetaTrabajos(w, d);
  w << "</main>\n</body>\n</html>\n";
  // tomar moves the buffer out, so the writer is left empty and must not be reused for another
  // page.
  return w.tomar();
}

}  // namespace bv
