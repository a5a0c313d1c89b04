// Procesos hijos con posix_spawn: entorno, carpeta de trabajo, texto por la entrada estándar,
// salida combinada capturada, matar, y los textos de salida "exit status N" / "signal: NOMBRE".
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "comun/error.h"

namespace bv {

struct OpcionesProceso {
  // Entorno completo del hijo ("CLAVE=valor"); sin valor, el del agente.
  std::optional<std::vector<std::string>> entorno;
  // Carpeta de trabajo; vacía, la del agente.
  std::string carpeta;
  // Texto para la entrada estándar; sin valor, /dev/null.
  std::optional<std::string> entrada;
  enum class Salida { Capturar, Descartar, Heredar, CapturarSoloSalida };
  // Capturar: salida y error estándar juntos en una tubería que lee `esperar`.
  // CapturarSoloSalida: solo la salida estándar; el error estándar va a /dev/null.
  Salida salida = Salida::Capturar;
  // Tiempo máximo de `esperar`; pasado, el hijo recibe SIGKILL. Cero: sin límite.
  std::chrono::milliseconds limite{0};
};

// Cómo terminó un hijo.
struct Terminacion {
  int codigo = 0;  // código de salida cuando no hubo señal
  int senal = 0;   // número de señal que lo terminó, 0 si salió normalmente
  bool ok() const { return senal == 0 && codigo == 0; }
  // "exit status N" o "signal: killed" (nombre de strsignal en minúsculas).
  std::string texto() const;
};

// Resultado de ejecutar y esperar.
struct Salida {
  std::string salida;  // salida y error estándar, juntos y en orden de llegada
  Terminacion fin;
};

// Un hijo en marcha. Solo se mueve. El destructor lo espera (reap) si nadie lo hizo,
// pero no lo mata: quien quiera pararlo llama a `matar` antes.
class Proceso {
 public:
  Proceso() = default;
  Proceso(Proceso&&) noexcept;
  Proceso& operator=(Proceso&&) noexcept;
  Proceso(const Proceso&) = delete;
  Proceso& operator=(const Proceso&) = delete;
  ~Proceso();

  pid_t pid() const { return pid_; }
  // Bloquea hasta que el hijo termina; con salida capturada la lee entera y escribe la entrada
  // a la vez (sin bloqueos mutuos). Llamarla dos veces devuelve lo mismo. Un solo hilo a la vez.
  Salida esperar();
  // Envía la señal (por defecto SIGKILL) si aún no se le ha esperado. Se puede llamar desde
  // otro hilo mientras uno está en `esperar`: nunca señala un pid ya recogido.
  Error matar(int senal = 9);
  // Suelta el hijo: un hilo aparte lo esperará; este objeto queda vacío.
  void soltar();

 private:
  friend Resultado<Proceso> lanzarProceso(const std::vector<std::string>&, const OpcionesProceso&);
  pid_t pid_ = -1;
  int salida_ = -1;   // lectura de la tubería de salida, o -1
  int entrada_ = -1;  // escritura de la tubería de entrada, o -1
  std::string texto_entrada_;
  bool esperado_ = false;
  Salida resultado_;
  std::chrono::milliseconds limite_{0};
  struct Vigia;                    // cerrojo entre recoger el hijo y señalarlo
  std::shared_ptr<Vigia> vigia_;
};

// Arranca argv[0] (buscado en PATH si no lleva "/") con argv. Cierra en el hijo todo descriptor
// heredado salvo 0, 1 y 2, con máscara de señales vacía y manejadores por defecto.
// Error cuando no se puede arrancar (programa inexistente, no ejecutable...).
Resultado<Proceso> lanzarProceso(const std::vector<std::string>& argv, const OpcionesProceso& op = {});

// Arranca, espera y devuelve la salida. Un programa que no se puede arrancar da error;
// uno que termina mal NO es error aquí: mírese `fin`.
Resultado<Salida> ejecutar(const std::vector<std::string>& argv, const OpcionesProceso& op = {});

// Arranca sin esperar, con las tres salidas estándar a /dev/null. Solo informa del arranque.
Error lanzarSuelto(const std::vector<std::string>& argv, const OpcionesProceso& op = {});

// Error de una herramienta que falló: "exit status N: <salida recortada>" (o solo el texto de
// salida cuando no imprimió nada). Con `soloPrimera`, solo la primera línea de la salida.
Error errorDeHerramienta(const Salida& s, bool soloPrimera = false);

// Ruta del programa en PATH (archivo regular ejecutable), o vacía.
std::string buscarEnPath(const std::string& nombre);

}  // namespace bv
