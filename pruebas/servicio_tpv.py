#!/usr/bin/env python3
"""Servicio TPV de pruebas: una imitación del servicio en la nube para probar el agente.

Solo biblioteca estándar. Escucha en 127.0.0.1 y la primera línea de su salida (o el archivo de
--info) es un JSON con "puerto", "url", "token" y "codigo" (el código de conexión "BV1:…").

Rutas:
  /Tpv?action=print-next|print-done|print-error|print-impresoras&token=…&v=…
      el protocolo de trabajos de impresión (401 sin token o con token equivocado).
  /_control/…   órdenes JSON para las pruebas (ver Control).
  /_prueba/NOMBRE   archivos estáticos de pruebas/paginas/NOMBRE.

Uso:
  servicio_tpv.py [PUERTO] [--token T] [--host H] [--demo N] [--info ARCHIVO] [--vigilar-padre]
  servicio_tpv.py codigo --url URL --token T
"""

import argparse
import base64
import json
import mimetypes
import os
import secrets
import socket
import sys
import threading
import time
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, urlsplit

RAIZ = os.path.dirname(os.path.abspath(__file__))
PAGINAS = os.path.join(RAIZ, "paginas")
LIMITE_CUERPO = 64 * 1024 * 1024


def codigo_conexion(url, token):
    """Código "BV1:" + Base64 URL segura sin relleno de {"url":…,"token":…}."""
    datos = json.dumps({"url": url, "token": token}, separators=(",", ":")).encode()
    return "BV1:" + base64.urlsafe_b64encode(datos).decode().rstrip("=")


# --- ESC/POS de demostración -------------------------------------------------------------------

ESC_INICIAR = b"\x1b@"
ESC_NEGRITA = (b"\x1bE\x01", b"\x1bE\x00")
ESC_CENTRO = b"\x1ba\x01"
ESC_IZQUIERDA = b"\x1ba\x00"
GS_CORTE = b"\x1dVB\x00"


def ticket_demo(n):
    """Un ticket legible: cabecera, unas líneas, total y corte."""
    lineas = [
        ("Café con leche", 1.40),
        ("Tostada de tomate", 2.20),
        ("Zumo de naranja", 2.80),
    ][: 1 + n % 3]
    cuerpo = bytearray()
    cuerpo += ESC_INICIAR + ESC_CENTRO + ESC_NEGRITA[0]
    cuerpo += b"BOLVARTE TPV - DEMO\n" + ESC_NEGRITA[1]
    cuerpo += f"Ticket de prueba n.º {n}\n".encode("cp858", "replace")
    cuerpo += ESC_IZQUIERDA + b"-" * 32 + b"\n"
    total = 0.0
    for nombre, precio in lineas:
        total += precio
        cuerpo += f"{nombre:<24}{precio:>7.2f}E\n".encode("cp858", "replace")
    cuerpo += b"-" * 32 + b"\n" + ESC_NEGRITA[0]
    cuerpo += f"{'TOTAL':<24}{total:>7.2f}E\n".encode("cp858") + ESC_NEGRITA[1]
    cuerpo += b"\n\n\n" + GS_CORTE
    return bytes(cuerpo)


# --- Estado compartido -------------------------------------------------------------------------


class Estado:
    """Todo lo que el servicio guarda; un único cerrojo para todos los hilos."""

    def __init__(self, token):
        self.mu = threading.Lock()
        self.token = token
        self.reiniciar()

    def reiniciar(self):
        self.cola = []  # trabajos pendientes (dicts con id, destino, impresora, ancho, escpos…)
        self.entregados = {}  # id -> trabajo entregado por print-next y aún sin respuesta
        self.siguiente_id = 1
        self.hechos = []
        self.errores = []
        self.informes = []
        self.peticiones = []
        self.fallos = []  # interruptores de mal comportamiento, en orden

    def fallo_para(self, accion):
        """El primer interruptor que se aplica a esta acción, gastando una vez."""
        for f in self.fallos:
            acciones = f.get("acciones")
            if acciones and accion not in acciones:
                continue
            if f.get("veces", -1) == 0:
                continue
            if f.get("veces", -1) > 0:
                f["veces"] -= 1
            return dict(f)
        return None


# --- Módulo de impresión: /Tpv -----------------------------------------------------------------


class Impresion:
    """El protocolo de trabajos de impresión."""

    ACCIONES = ("print-next", "print-done", "print-error", "print-impresoras")

    def __init__(self, estado):
        self.e = estado

    def atender(self, p):
        consulta = dict(parse_qsl(p.consulta, keep_blank_values=True))
        accion = consulta.get("action", "")
        with self.e.mu:
            self.e.peticiones.append(
                {
                    "metodo": p.command,
                    "ruta": p.ruta,
                    "consulta": p.consulta,
                    "cabeceras": [[k, v] for k, v in p.headers.items()],
                    "cuerpo": p.cuerpo.decode("latin-1"),
                }
            )
            fallo = self.e.fallo_para(accion)
        if fallo and self.mal_comportamiento(p, fallo):
            return
        with self.e.mu:
            token = consulta.get("token")
            if not token or token != self.e.token:
                return p.responder(401, b"token no valido\n", "text/plain; charset=utf-8")
            if accion not in self.ACCIONES:
                return p.responder(400, b"accion desconocida\n", "text/plain; charset=utf-8")
            form = dict(parse_qsl(p.cuerpo.decode("latin-1"), keep_blank_values=True))
            if accion == "print-next":
                return self.siguiente(p)
            if accion == "print-impresoras":
                self.e.informes.append(
                    {
                        "impresoras": form.get("impresoras"),
                        "predeterminada": form.get("predeterminada"),
                        "cuerpo": p.cuerpo.decode("latin-1"),
                        "lista": _json_o_nada(form.get("impresoras")),
                    }
                )
                return p.responder(200, b'{"ok":true}', "application/json")
            try:
                id_ = int(consulta.get("id", ""))
            except ValueError:
                return p.responder(400, b"id no valido\n", "text/plain; charset=utf-8")
            self.e.entregados.pop(id_, None)
            if accion == "print-done":
                self.e.hechos.append(id_)
            else:
                self.e.errores.append({"id": id_, "error": form.get("error")})
            return p.responder(200, b'{"ok":true}', "application/json")

    def siguiente(self, p):
        """Con el cerrojo tomado: 204 o el primer trabajo de la cola."""
        if not self.e.cola:
            return p.responder(204, b"", None)
        t = self.e.cola.pop(0)
        self.e.entregados[t["id"]] = t
        return p.responder(200, json.dumps(t).encode(), "application/json")

    def mal_comportamiento(self, p, f):
        """Aplica un interruptor. Verdadero cuando ya respondió (o cortó)."""
        modo = f.get("modo")
        if modo == "retraso":
            # Pasado el plazo se corta sin tocar la cola, salvo con "seguir".
            time.sleep(float(f.get("segundos", 25)))
            if f.get("seguir"):
                return False
            p.cortar()
            return True
        if modo == "estado":
            p.responder(int(f.get("codigo", 503)), b"fallo de prueba\n", "text/plain")
        elif modo == "401":
            p.responder(401, b"token no valido\n", "text/plain")
        elif modo == "json":
            p.responder(200, b"{esto no es json", "application/json")
        elif modo == "vacio":
            p.responder(200, b"", "application/json")
        elif modo == "cortar":
            p.cortar()
        elif modo == "redirigir":
            destino = p.ruta + ("?" + p.consulta if p.consulta else "")
            p.responder(int(f.get("codigo", 302)), b"", None, [("Location", destino)])
        else:
            return False
        return True


def _json_o_nada(texto):
    try:
        return json.loads(texto) if texto is not None else None
    except ValueError:
        return None


# --- Módulo de control: /_control/… -----------------------------------------------------------


class Control:
    """Órdenes para las pruebas, en JSON.

    POST encolar {"tickets":[{"escpos":b64, "impresora":"", "destino":"", "ancho":80, …}]}
         → {"ids":[…]}; cualquier otro miembro del ticket viaja tal cual al agente.
    GET  estado → {"cola", "entregados", "hechos", "errores", "informes", "peticiones"}
    POST reiniciar → vacía todo y quita los interruptores.
    POST fallo {"modo": retraso|estado|401|json|vacio|cortar|redirigir, "codigo", "segundos",
                "seguir", "veces" (-1: siempre), "acciones": [...]} → añade un interruptor.
    POST token {"token": T} → cambia el token que se acepta.
    """

    def __init__(self, estado):
        self.e = estado

    def atender(self, p):
        orden = p.ruta[len("/_control/"):]
        try:
            datos = json.loads(p.cuerpo) if p.cuerpo else {}
        except ValueError as err:
            return p.responder_json(400, {"error": str(err)})
        with self.e.mu:
            if orden == "encolar":
                ids = []
                for t in datos.get("tickets", []):
                    t = dict(t)
                    if "id" not in t:
                        t["id"] = self.e.siguiente_id
                    self.e.siguiente_id = max(self.e.siguiente_id, int(t["id"])) + 1
                    t.setdefault("destino", "Barra")
                    t.setdefault("impresora", "")
                    t.setdefault("ancho", 80)
                    self.e.cola.append(t)
                    ids.append(t["id"])
                return p.responder_json(200, {"ids": ids})
            if orden == "estado":
                return p.responder_json(
                    200,
                    {
                        "cola": len(self.e.cola),
                        "entregados": sorted(self.e.entregados),
                        "hechos": self.e.hechos,
                        "errores": self.e.errores,
                        "informes": self.e.informes,
                        "peticiones": self.e.peticiones,
                    },
                )
            if orden == "reiniciar":
                self.e.reiniciar()
                return p.responder_json(200, {"ok": True})
            if orden == "fallo":
                self.e.fallos.append(dict(datos))
                return p.responder_json(200, {"ok": True})
            if orden == "token":
                self.e.token = datos.get("token", "")
                return p.responder_json(200, {"ok": True})
        return p.responder_json(404, {"error": "orden desconocida"})


# --- Archivos de prueba: /_prueba/NOMBRE -------------------------------------------------------


class Estaticos:
    def atender(self, p):
        nombre = p.ruta[len("/_prueba/"):]
        if not nombre or "/" in nombre or nombre.startswith("."):
            return p.responder(404, b"no existe\n", "text/plain")
        ruta = os.path.join(PAGINAS, nombre)
        try:
            with open(ruta, "rb") as f:
                datos = f.read()
        except OSError:
            return p.responder(404, b"no existe\n", "text/plain")
        tipo = mimetypes.guess_type(nombre)[0] or "application/octet-stream"
        if tipo.startswith("text/") or tipo == "application/javascript":
            tipo += "; charset=utf-8"
        return p.responder(200, datos, tipo)


# --- Servidor ----------------------------------------------------------------------------------


class Peticion(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True  # cabeceras y cuerpo salen sin esperar al ACK retrasado
    server_version = "ServicioTpvPruebas/1"
    rutas = []  # (prefijo o ruta exacta, módulo); la primera que encaja atiende

    def log_message(self, formato, *args):
        pass

    def do_GET(self):
        self.atender()

    def do_POST(self):
        self.atender()

    def atender(self):
        partes = urlsplit(self.path)
        self.ruta, self.consulta = partes.path, partes.query
        try:
            self.cuerpo = self.leer_cuerpo()
        except ValueError:
            return self.responder(400, b"cuerpo no valido\n", "text/plain")
        for prefijo, modulo in self.rutas:
            if self.ruta == prefijo or (prefijo.endswith("/") and self.ruta.startswith(prefijo)):
                return modulo.atender(self)
        self.responder(404, b"no existe\n", "text/plain")

    def leer_cuerpo(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            datos = bytearray()
            while True:
                tam = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if tam == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return bytes(datos)
                datos += self.rfile.read(tam)
                self.rfile.readline()
                if len(datos) > LIMITE_CUERPO:
                    raise ValueError("cuerpo demasiado grande")
        largo = int(self.headers.get("Content-Length") or 0)
        if largo < 0 or largo > LIMITE_CUERPO:
            raise ValueError("cuerpo demasiado grande")
        return self.rfile.read(largo) if largo else b""

    def responder(self, codigo, cuerpo, tipo, cabeceras=()):
        self.send_response(codigo)
        if tipo:
            self.send_header("Content-Type", tipo)
        for k, v in cabeceras:
            self.send_header(k, v)
        if codigo != 204:
            self.send_header("Content-Length", str(len(cuerpo)))
        # Cabeceras y cuerpo en una sola escritura.
        self._headers_buffer.append(b"\r\n")
        if codigo != 204 and self.command != "HEAD":
            self._headers_buffer.append(cuerpo)
        self.flush_headers()

    def responder_json(self, codigo, obj):
        self.responder(codigo, json.dumps(obj).encode(), "application/json")

    def cortar(self):
        """Cierra la conexión sin responder nada."""
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


class Servidor(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def montar(puerto, token):
    estado = Estado(token)

    class Manejador(Peticion):
        rutas = [
            ("/Tpv", Impresion(estado)),
            ("/_control/", Control(estado)),
            ("/_prueba/", Estaticos()),
        ]

    return Servidor(("127.0.0.1", puerto), Manejador), estado


def vigilar_padre():
    """Termina el proceso cuando muere quien lo arrancó (las pruebas que fallan a medias)."""
    padre = os.getppid()

    def vigilar():
        while os.getppid() == padre:
            time.sleep(0.3)
        os._exit(0)

    threading.Thread(target=vigilar, daemon=True).start()


def main(argv):
    if argv[:1] == ["codigo"]:
        a = argparse.ArgumentParser(prog="servicio_tpv.py codigo")
        a.add_argument("--url", required=True)
        a.add_argument("--token", required=True)
        op = a.parse_args(argv[1:])
        print(codigo_conexion(op.url, op.token))
        return 0

    a = argparse.ArgumentParser(description="Servicio TPV de pruebas")
    a.add_argument("puerto", nargs="?", type=int, default=0, help="0: uno libre")
    a.add_argument("--token", default=None, help="token de impresión (por defecto, aleatorio)")
    a.add_argument("--host", default="127.0.0.1", help="nombre de la URL del código")
    a.add_argument("--demo", type=int, default=0, help="tickets de demostración en la cola")
    a.add_argument("--info", default=None, help="escribir la primera línea en este archivo y no en la salida")
    a.add_argument("--vigilar-padre", action="store_true")
    op = a.parse_args(argv)

    if op.vigilar_padre:
        vigilar_padre()
    token = op.token or secrets.token_hex(16)
    servidor, estado = montar(op.puerto, token)
    puerto = servidor.server_address[1]
    for n in range(1, op.demo + 1):
        estado.cola.append(
            {
                "id": n,
                "destino": "Demo",
                "impresora": "",
                "ancho": 80,
                "escpos": base64.b64encode(ticket_demo(n)).decode(),
            }
        )
        estado.siguiente_id = n + 1
    url = f"http://{op.host}:{puerto}"
    linea = json.dumps(
        {"puerto": puerto, "url": url, "token": token, "codigo": codigo_conexion(url, token)},
        ensure_ascii=False,
    )
    if op.info:
        with open(op.info + ".nuevo", "w", encoding="utf-8") as f:
            f.write(linea + "\n")
        os.replace(op.info + ".nuevo", op.info)
    else:
        print(linea, flush=True)
    try:
        servidor.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
