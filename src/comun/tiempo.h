// Formatos de hora para el usuario (hora local, reloj de 24 horas) y para el registro.
#pragma once

#include <chrono>
#include <string>

namespace bv {

using Instante = std::chrono::system_clock::time_point;

std::string horaMinutos(Instante t);          // 14:05
std::string horaMinutosSegundos(Instante t);  // 14:05:09
std::string diaMesHora(Instante t);           // 07/03 14:05
std::string fechaTicket(Instante t);          // 03-02-2027 09:05
std::string fechaRegistro(Instante t);        // 2026/12/15 04:52:40

}  // namespace bv
