// Página de estado: cuánto tarda una vista con 1 y con 8 colas de CUPS (un cupsd privado; cada
// vista lista las impresoras y la predeterminada con las herramientas de CUPS, sin caché), por
// HTTP en 127.0.0.1 con conexión mantenida, y cuánto de eso es escribir el HTML.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/beast/core.hpp>

#include "ayuda/cups.h"
#include "comun/http_servidor.h"
#include "estado/pagina.h"
#include "estado/web.h"
#include "impresion/bucle.h"
#include "impresion/cliente.h"
#include "impresion/impresoras.h"

using namespace bv;
namespace bhttp = boost::beast::http;

namespace {

prueba::CupsPrueba* cups = nullptr;

Error ponerColas(int n) {
  if (auto err = cups->quitarColas()) return err;
  for (int i = 1; i <= n; ++i) {
    if (auto err = cups->crearCola("Cola" + std::to_string(i), i % 2 ? "X80MMY297MM" : "X58MMY210MM")) return err;
  }
  return cups->predeterminada("Cola1");
}

// La Web servida en un puerto libre de 127.0.0.1, con el backend de CUPS.
class WebServida {
 public:
  WebServida()
      : impresoras_(nuevaImpresoraLinux()),
        cliente_(Config{}, "bench"),
        bucle_(cliente_, impresoras_),
        web_(NuevaWeb(bucle_, impresoras_, "/nonexistent/config.json")),
        srv_([this](http::Intercambio& x) { web_->Atender(x); }) {
    auto l = http::escuchar(io_, "127.0.0.1", "0");
    if (!l) return;
    listener_ = std::move(*l);
    puerto_ = listener_->local_endpoint().port();
    hilo_ = std::thread([this] { ignorar(srv_.Servir(*listener_), "el banco para el servidor"); });
    bucle_.Conectar({"http://127.0.0.1:9", "t"});
    for (int i = 0; i < 20; ++i)
      bucle_.Anotar({std::chrono::system_clock::now(), i, "Mesa " + std::to_string(i), "Cola1", i % 3 != 0,
                     i % 3 ? "" : "sin papel"});
  }
  ~WebServida() {
    srv_.Parar();
    if (hilo_.joinable()) hilo_.join();
  }
  unsigned short puerto() const { return puerto_; }

 private:
  std::shared_ptr<const Impresoras> impresoras_;
  Cliente cliente_;
  Bucle bucle_;
  std::unique_ptr<Web> web_;
  boost::asio::io_context io_;
  http::Servidor srv_;
  std::unique_ptr<http::tcp::acceptor> listener_;
  unsigned short puerto_ = 0;
  std::thread hilo_;
};

void VistaPorHttp(benchmark::State& st) {
  const int colas = static_cast<int>(st.range(0));
  if (auto err = ponerColas(colas)) {
    st.SkipWithError(err.mensaje().c_str());
    return;
  }
  WebServida w;
  boost::asio::io_context io;
  http::tcp::socket s(io);
  s.connect({boost::asio::ip::make_address("127.0.0.1"), w.puerto()});
  bhttp::request<bhttp::empty_body> pet{bhttp::verb::get, "/", 11};
  pet.set(bhttp::field::host, "127.0.0.1:" + std::to_string(w.puerto()));
  boost::beast::flat_buffer b;
  std::size_t bytes = 0;
  for (auto _ : st) {
    bhttp::write(s, pet);
    bhttp::response<bhttp::string_body> res;
    bhttp::read(s, b, res);
    bytes = res.body().size();
    if (res.body().find("Cola" + std::to_string(colas)) == std::string::npos) {
      st.SkipWithError("la página no muestra todas las colas");
      break;
    }
  }
  st.counters["bytes"] = static_cast<double>(bytes);
}

void SoloHtml(benchmark::State& st) {
  DatosPagina d;
  for (int i = 1; i <= st.range(0); ++i) d.Impresoras.push_back({"Cola" + std::to_string(i), i % 2 ? 80 : 58});
  d.Pred = "Cola1";
  d.E.Conectado = true;
  for (int i = 0; i < 20; ++i)
    d.E.Trabajos.push_back({std::chrono::system_clock::now(), i, "Mesa <" + std::to_string(i) + ">", "Cola1",
                            i % 3 != 0, i % 3 ? "" : "sin papel & sin tinta"});
  d.CSRF = std::string(32, 'a');
  d.Conexion = "https://tpv.example/tienda";
  d.Version = "2026.09.29";
  d.Mensaje = "Prueba enviada a Cola1.";
  prepararPagina();
  for (auto _ : st) benchmark::DoNotOptimize(escribirPagina(d));
}

}  // namespace

// Mediana por vista: cada repetición es una serie de vistas; se informa de media, mediana y desviación.
BENCHMARK(VistaPorHttp)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(7)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(SoloHtml)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  // cupsd se arranca en el hilo principal (muere con el hilo que lo lanza).
  prueba::CupsPrueba c;
  if (!c.listo()) {
    std::fprintf(stderr, "cupsd de pruebas: %s\n", c.error().c_str());
    return 1;
  }
  cups = &c;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
