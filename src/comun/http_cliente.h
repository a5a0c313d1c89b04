// Cliente HTTP saliente sobre libcurl: un asa reutilizada (conexiones vivas), límites de tiempo,
// proxies del entorno, redirecciones, TLS verificado y los nombres *.localhost marcados a 127.0.0.1.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comun/error.h"

namespace bv {

// Prepara libcurl para todo el proceso e ignora SIGPIPE (con CURLOPT_NOSIGNAL libcurl ya no lo
// hace). En main, antes de crear ningún hilo; las llamadas siguientes no hacen nada.
Error iniciarHttp();

using Cabeceras = std::vector<std::pair<std::string, std::string>>;

struct OpcionesHttp {
  // Límite de cada intercambio entero (conectar, enviar y leer el cuerpo); 0: sin límite.
  std::chrono::milliseconds limiteTotal{std::chrono::seconds(20)};
  std::chrono::milliseconds limiteConexion{std::chrono::seconds(10)};
  bool seguirRedirecciones = true;
  // Tope del cuerpo guardado en memoria (no se aplica al que va a un sumidero).
  std::size_t maxCuerpo = 64u << 20;
  std::string agente = "bolvarte-tpv";
};

// Recibe el cuerpo por trozos. Un error corta la transferencia y es el error de `hacer`.
using Sumidero = std::function<Error(std::string_view trozo)>;
// Llena `destino` con hasta `capacidad` bytes y devuelve cuántos; 0 es el final del cuerpo.
using Fuente = std::function<Resultado<std::size_t>(char* destino, std::size_t capacidad)>;

struct PeticionHttp {
  std::string metodo = "GET";
  std::string url;
  Cabeceras cabeceras;
  // Cuerpo en memoria (se manda con Content-Length cuando el método lo lleva)…
  std::string cuerpo;
  // …o por trozos desde una fuente (Transfer-Encoding: chunked). Una fuente no se puede
  // repetir, así que una redirección 307/308 de una petición con fuente falla.
  Fuente fuente;
  // Sin sumidero el cuerpo de la respuesta final queda en `RespuestaHttp::cuerpo`. Con él, el
  // cuerpo de una respuesta por debajo de 300 va al sumidero y el de las demás a `cuerpo`
  // (suele ser un JSON con el error).
  Sumidero sumidero;
};

// Una respuesta con su estado; "sin respuesta" es un Error, nunca un RespuestaHttp.
struct RespuestaHttp {
  long estado = 0;
  Cabeceras cabeceras;  // las de la respuesta final, en orden de llegada
  std::string cuerpo;
  // Valor de la primera cabecera con ese nombre (sin distinguir mayúsculas), o vacío.
  std::string cabecera(std::string_view nombre) const;
};

// Dueño de un asa de libcurl. No es seguro entre hilos: un hilo a la vez.
class ClienteHttp {
 public:
  explicit ClienteHttp(OpcionesHttp op = {});
  ~ClienteHttp();
  ClienteHttp(const ClienteHttp&) = delete;
  ClienteHttp& operator=(const ClienteHttp&) = delete;

  // Hace la petición y bloquea hasta la respuesta final (redirecciones seguidas) o el fallo.
  // Error cuando no hubo respuesta (nombre, conexión, TLS, límite de tiempo, sumidero o fuente);
  // su mensaje es el de libcurl.
  Resultado<RespuestaHttp> hacer(const PeticionHttp& p);

  // Atajos.
  Resultado<RespuestaHttp> get(const std::string& url, Cabeceras cabeceras = {});
  // POST con Content-Type "application/x-www-form-urlencoded", también con el cuerpo vacío.
  Resultado<RespuestaHttp> postFormulario(const std::string& url, std::string cuerpo);

 private:
  struct Asa;
  OpcionesHttp op_;
  std::unique_ptr<Asa> asa_;
};

// Regla de marcado: un nombre que en minúsculas termina en ".localhost" se conecta a 127.0.0.1
// en el mismo puerto (Host y nombre TLS siguen siendo los de la URL); "localhost" a secas no.
bool marcarEnLocal(std::string_view anfitrion);

}  // namespace bv
