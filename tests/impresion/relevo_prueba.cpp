// De punta a punta: el programa de la edición de impresión contra el servicio de pruebas, con la
// impresora de archivo. Los tickets encolados salen byte a byte y el servicio recibe los avisos.
#include <gtest/gtest.h>

#include <chrono>

#include "ayuda/agente.h"
#include "ayuda/servicio.h"
#include "impresion/config.h"

namespace bv {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(Relevo, TicketsDelServicioSalenPorLaImpresora) {
  ASSERT_FALSE(prueba::binImpresion().empty()) << "falta BV_BIN_IMPRESION";
  auto& s = prueba::servicioComun();
  ASSERT_TRUE(s.ok()) << s.fallo();
  s.reiniciar();

  prueba::Escenario e;
  const std::string cfg = e.tmp / "ajustes/config.json";
  ASSERT_FALSE(GuardarConfig(cfg, s.url(), s.token()));
  e.variables["BV_NO_INSTALAR"] = "1";
  e.variables["BV_CONFIG"] = cfg;
  e.herramienta("xdg-open");  // no abre nada

  // Todos los valores de byte, un ticket vacío de texto (solo ESC @) y uno de demostración.
  std::string todos;
  for (int i = 0; i < 256; ++i) todos += char(i);
  const std::vector<std::string> tickets{todos, "\x1b@", "\x1b@Mesa 4\n\x1dV\x42\x00" + std::string(1, '\0')};
  auto ids = s.encolarBytes(tickets);
  ASSERT_EQ(ids.size(), tickets.size());

  prueba::Agente agente(prueba::binImpresion(), e);
  ASSERT_TRUE(prueba::esperarQue([&] { return s.estado()["hechos"].size() == tickets.size(); }, 20s))
      << s.estado().dump(1);

  std::string esperado;
  for (const auto& t : tickets) esperado += t;
  EXPECT_EQ(prueba::leer(e.variables["BV_IMPRESORA_ARCHIVO"]), esperado);
  auto estado = s.estado();
  EXPECT_EQ(estado["hechos"], json(ids));
  EXPECT_TRUE(estado["errores"].empty());
  ASSERT_FALSE(estado["informes"].empty());
  EXPECT_EQ(estado["informes"][0]["lista"][0]["nombre"], "Archivo");
  EXPECT_EQ(estado["informes"][0]["predeterminada"], "Archivo");
  // El informe va antes del primer sondeo.
  EXPECT_NE(estado["peticiones"][0]["consulta"].get<std::string>().find("action=print-impresoras"),
            std::string::npos);
}

}  // namespace
}  // namespace bv
