// Forma JSON de una impresora, la del informe de impresoras.
#include "impresion/impresoras.h"

#include <nlohmann/json.hpp>

namespace bv {

void to_json(nlohmann::json& j, const Impresora& i) {
  j = nlohmann::json{{"nombre", i.Nombre}};
  if (i.Ancho != 0) j["ancho"] = i.Ancho;
}

}  // namespace bv
