# Bolvarte TPV: compilar, ejecutar y probar en una Debian 12 recién instalada (como root).
# make run   compila y arranca el agente (demostración con el servicio de prueba)
# make test  compila y pasa todas las pruebas: normal, ThreadSanitizer y ASan+UBSan
# make bench pruebas de rendimiento

SHELL := /bin/bash
NUCLEOS ?= $(shell nproc)
GENERADOR := -G Ninja

.PHONY: all deps compilar run test test-normal test-tsan test-asan bench clean

all: compilar

deps:
	bash scripts/instalar-dependencias.sh

# $(1): carpeta, $(2): opciones de CMake
define compilar_en
	cmake -S . -B $(1) $(GENERADOR) $(2) >/dev/null
	cmake --build $(1) -j $(NUCLEOS)
endef

compilar: deps
	$(call compilar_en,build/normal,-DCMAKE_BUILD_TYPE=RelWithDebInfo)

run: compilar
	bash scripts/demo.sh build/normal

test: deps
	bash scripts/pruebas.sh

test-normal: deps
	bash scripts/pruebas.sh normal

test-tsan: deps
	bash scripts/pruebas.sh tsan

test-asan: deps
	bash scripts/pruebas.sh asan

bench: deps
	bash bench/ejecutar.sh

clean:
	rm -rf build
