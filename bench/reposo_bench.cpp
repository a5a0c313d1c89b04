// Reposo: el programa de la edición de impresión sondea una cola vacía durante 60 s. Memoria
// residente (VmRSS) y CPU de un núcleo (utime + stime). Objetivos: ≤ 8 MB y ≤ 0,2 %.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "ayuda/agente.h"
#include "ayuda/servicio.h"
#include "comun/http_cliente.h"
#include "impresion/config.h"
#include "comun_bench.h"

using namespace bv;
using namespace std::chrono_literals;

// Starts the print agent against the test service with a generated config and waits until it
// polls. It then samples VmRSS every second and compares CPU ticks at both ends of the window.
int main() {
  bench::prepararEntorno();
  ignorar(iniciarHttp(), "los fallos se ven abajo");
  // An unset or empty BV_BENCH_SEGUNDOS keeps 60; non-numeric text gives 0, which skips the
  // sampling loop.
  const int segundos = bench::enteroDelEntorno("BV_BENCH_SEGUNDOS", 60);
  prueba::ServicioTpv s;
  if (!s.ok()) {
    std::fprintf(stderr, "servicio de pruebas: %s\n", s.fallo().c_str());
    return 1;
  }
  prueba::Escenario e;
  const std::string cfg = e.tmp / "config.json";
  if (auto err = GuardarConfig(cfg, s.url(), s.token())) {
    std::fprintf(stderr, "%s\n", err.mensaje().c_str());
    return 1;
  }
  e.variables["BV_NO_INSTALAR"] = "1";
  e.variables["BV_CONFIG"] = cfg;
  e.herramienta("xdg-open");

  prueba::Agente agente(prueba::binImpresion(), e);
  const pid_t pid = agente.pid();
  // Counts the requests the service has recorded, from its "peticiones" array, or 0 when its state
  // is null.
  auto sondeos = [&] {
    auto j = s.estado();
    return j.is_null() ? 0 : int(j["peticiones"].size());
  };
  // Espera al primer sondeo y deja que se asiente.
  if (pid <= 0 || !prueba::esperarQue([&] { return sondeos() >= 2; }, 20s)) {
    std::fprintf(stderr, "el agente no sondea el servicio\n");
    return 1;
  }
  // Keeps start-up work out of the measured window.
  std::this_thread::sleep_for(3s);

  // Clock ticks per second, used to turn the utime+stime difference into seconds.
  const long tics = ::sysconf(_SC_CLK_TCK);
  const long long cpu0 = bench::ticsCpu(pid);
  const int antes = sondeos();
  const auto t0 = std::chrono::steady_clock::now();
  long rssMax = 0;
  for (int i = 0; i < segundos; ++i) {
    std::this_thread::sleep_for(1s);
    // If the agent has exited, rssKiB gives -1 and max keeps the earlier value; the final reads
    // after the loop catch the exit.
    rssMax = std::max(rssMax, bench::rssKiB(pid));
  }
  const double seg = bench::segundosDesde(t0);
  const long long cpu1 = bench::ticsCpu(pid);
  const long rssFin = bench::rssKiB(pid);
  // Desglose: lo propio (anónimo) frente a las páginas de bibliotecas compartidas.
  const long anon = bench::campoKiB(pid, "status", "RssAnon:");
  const long archivo = bench::campoKiB(pid, "status", "RssFile:");
  const long pss = bench::campoKiB(pid, "smaps_rollup", "Pss:");
  if (cpu0 < 0 || cpu1 < 0 || rssFin < 0) {
    std::fprintf(stderr, "el agente ha terminado durante la medida\n");
    return 1;
  }
  // Example: 12 ticks at 100 ticks/s over 60 s gives 100*12/100/60 = 0.2 % of one core.
  const double cpu = 100.0 * double(cpu1 - cpu0) / double(tics) / seg;
  // rssMax is in KiB, so dividing by 1024 gives MiB for the 8 MB target.
  const double mb = rssMax / 1024.0;
  std::printf("reposo %.0f s (%d peticiones al servicio): RSS máx %.1f MB (final %.1f MB; objetivo ≤ 8 MB) %s; "
              "CPU %.3f %% de un núcleo (objetivo ≤ 0,2 %%) %s\n",
              seg, sondeos() - antes, mb, rssFin / 1024.0, mb <= 8.0 ? "BIEN" : "POR ENCIMA", cpu,
              cpu <= 0.2 ? "BIEN" : "POR ENCIMA");
  std::printf("  desglose: anónima %.1f MB, páginas de archivos (bibliotecas) %.1f MB, PSS %.1f MB\n",
              anon / 1024.0, archivo / 1024.0, pss / 1024.0);
  return 0;
}
