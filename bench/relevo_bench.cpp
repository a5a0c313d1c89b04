// Rendimiento del relevo: vaciar N tickets del servicio de pruebas a una impresora de archivo con el
// bucle de verdad, frente a la misma secuencia (print-next y print-done) con un bucle de libcurl
// mínimo contra el mismo servicio. Imprime los dos ritmos y su cociente (objetivo ≥ 0,8).
#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "ayuda/servicio.h"
#include "ayuda/temporal.h"
#include "comun/http_cliente.h"
#include "comun/texto.h"
#include "impresion/bucle.h"
#include "comun_bench.h"

namespace {

using namespace bv;

constexpr int rondas = 5;
constexpr int loteEncolar = 250;

// Un ticket de unos 400 bytes, como uno de bar.
std::string ticket(int n) {
  std::string t = "\x1b@\x1b" "a\x01BOLVARTE TPV\n\x1b" "a\x00";
  for (int i = 0; i < 10; ++i) t += "Linea " + std::to_string(i) + " del ticket " + std::to_string(n) + "      1,50E\n";
  return t + "TOTAL 15,00E\n\n\n\x1dV\x42\x00";
}

bool llenar(const prueba::ServicioTpv& s, int n) {
  s.reiniciar();
  for (int hecho = 0; hecho < n;) {
    std::vector<std::string> lote;
    for (int i = 0; i < loteEncolar && hecho < n; ++i) lote.push_back(ticket(++hecho));
    if (s.encolarBytes(lote).size() != lote.size()) return false;
  }
  return true;
}

// Tickets por segundo del bucle de verdad, o -1.
double relevo(const prueba::ServicioTpv& s, int n) {
  if (!llenar(s, n)) return -1;
  prueba::CarpetaTemporal tmp;
  Cliente c(s.config(), "bench");
  Bucle b(c, nuevaImpresoraArchivo(tmp / "tickets.bin", 80));
  const auto t0 = std::chrono::steady_clock::now();
  int hechos = 0;
  while (b.Paso() == Duracion(0)) ++hechos;
  const double seg = bench::segundosDesde(t0);
  if (hechos != n || !b.Estado().Error.empty()) {
    std::fprintf(stderr, "relevo: %d de %d (%s)\n", hechos, n, b.Estado().Error.c_str());
    return -1;
  }
  return n / seg;
}

size_t aCadena(char* d, size_t, size_t n, void* s) {
  static_cast<std::string*>(s)->append(d, n);
  return n;
}

// Lo mínimo con libcurl: GET print-next, sacar el id, POST print-done. Tickets por segundo, o -1.
double minimo(const prueba::ServicioTpv& s, int n) {
  if (!llenar(s, n)) return -1;
  const std::string base = s.url() + "/Tpv?action=";
  const std::string cola = "&token=" + s.token() + "&v=bench";
  CURL* c = curl_easy_init();
  curl_slist* cab = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
  std::string cuerpo;
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &aCadena);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &cuerpo);
  const auto t0 = std::chrono::steady_clock::now();
  int hechos = 0;
  for (;;) {
    cuerpo.clear();
    const std::string siguiente = base + "print-next" + cola;
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(c, CURLOPT_URL, siguiente.c_str());
    long estado = 0;
    if (curl_easy_perform(c) != CURLE_OK) break;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &estado);
    if (estado == 204) break;
    auto p = cuerpo.find("\"id\": ");
    if (p == std::string::npos) break;
    const std::string hecho = base + "print-done&id=" + std::to_string(std::atoll(cuerpo.c_str() + p + 6)) + cola;
    curl_easy_setopt(c, CURLOPT_URL, hecho.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, cab);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
    if (curl_easy_perform(c) != CURLE_OK) break;
    ++hechos;
  }
  const double seg = bench::segundosDesde(t0);
  curl_slist_free_all(cab);
  curl_easy_cleanup(c);
  if (hechos != n) {
    std::fprintf(stderr, "mínimo: %d de %d\n", hechos, n);
    return -1;
  }
  return n / seg;
}

}  // namespace

int main() {
  bench::prepararEntorno();
  if (auto err = iniciarHttp()) {
    std::fprintf(stderr, "%s\n", err.mensaje().c_str());
    return 1;
  }
  const int n = bench::enteroDelEntorno("BV_BENCH_TICKETS", 1000);
  prueba::ServicioTpv s;
  if (!s.ok()) {
    std::fprintf(stderr, "servicio de pruebas: %s\n", s.fallo().c_str());
    return 1;
  }
  // Rondas alternas; cuenta la mejor de cada uno.
  double mejorRelevo = 0, mejorMinimo = 0;
  for (int r = 0; r < rondas; ++r) {
    const double a = relevo(s, n), b = minimo(s, n);
    if (a < 0 || b < 0) return 1;
    std::printf("  ronda %d: relevo %.0f tickets/s, cliente mínimo %.0f tickets/s\n", r + 1, a, b);
    mejorRelevo = std::max(mejorRelevo, a);
    mejorMinimo = std::max(mejorMinimo, b);
  }
  const double cociente = mejorRelevo / mejorMinimo;
  std::printf("relevo de %d tickets: %.0f tickets/s; cliente mínimo: %.0f tickets/s; cociente %.2f (objetivo ≥ 0,80) %s\n",
              n, mejorRelevo, mejorMinimo, cociente, cociente >= 0.8 ? "BIEN" : "POR DEBAJO");
  return 0;
}
