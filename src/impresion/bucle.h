// Bucle de impresión: un paso informa de las impresoras cuando toca, pide el siguiente trabajo,
// lo imprime, avisa al servicio y lo anota. Guarda el estado que muestra la página.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "impresion/cliente.h"
#include "impresion/config.h"
#include "impresion/impresoras.h"

namespace bv {

using Instante = std::chrono::system_clock::time_point;  // el valor por defecto es "nunca"
using Duracion = std::chrono::milliseconds;

// Una entrada del registro de trabajos.
struct Registro {
  Instante Hora;
  long long ID = 0;     // 0 en una impresión directa
  std::string Destino;  // "sin conexión" en una impresión directa
  std::string Impresora;
  bool Ok = false;
  std::string Error;
};

// Estado del enlace de impresión (valor: Estado() da copias).
struct Estado {
  bool Conectado = false;
  std::string Error;
  std::vector<Impresora> Impresoras;  // las del último informe aceptado
  std::vector<Registro> Trabajos;     // lo más nuevo primero, 20 como mucho
  Instante UltimoPaso;                // "nunca" hasta el primer paso
};

constexpr std::size_t maxTrabajos = 20;
constexpr Duracion intervaloInforme = std::chrono::seconds(300);
constexpr Duracion esperaVacia = std::chrono::seconds(2);
constexpr Duracion esperaCodigo = std::chrono::seconds(30);
constexpr Duracion esperaMaxima = std::chrono::seconds(30);

class Bucle {
 public:
  using Reloj = std::function<Instante()>;
  // El cliente debe vivir más que el bucle. `reloj` permite pruebas sin esperas reales.
  Bucle(Cliente& c, std::shared_ptr<const Impresoras> i, Reloj reloj = nullptr);

  Cliente& C;
  const std::shared_ptr<const Impresoras> I;

  // Un paso; devuelve cuánto esperar antes del siguiente. Solo desde el hilo principal.
  Duracion Paso();
  // Copia del estado, con su propio registro de trabajos. Toma mu.
  bv::Estado Estado() const;
  // Nueva conexión: informe de impresoras en el próximo paso y espera a 0. Toma mu.
  void Conectar(const Config& cfg);
  // Que el próximo paso vuelva a informar de las impresoras. Toma mu.
  void Detectar();
  // Origen del navegador de la URL actual ("esquema://host[:puerto]") o vacío. Toma mu.
  std::string Origen() const;
  // Añade una entrada al registro. Toma mu.
  void Anotar(const Registro& r);
  // Dirección del servicio de la conexión actual. Toma mu.
  std::string URL() const;
  // Para el bucle principal: verdadero si ya corrió algún paso o hay token. Toma mu.
  bool DebePasar() const;

 private:
  void anotar(const Registro& r);  // con mu tomado
  Duracion masEspera();            // con mu tomado
  Instante ahora() const;

  Reloj reloj_;
  mutable std::mutex mu_;
  bv::Estado e_;            // protegido por mu_
  Duracion espera_{0};      // protegido por mu_
  Instante ultimoInforme_;  // protegido por mu_
};

}  // namespace bv
