// Pruebas de la página de estado en Chromium de verdad: el agente de impresión como proceso, el
// servicio TPV de pruebas (dos: el del código y otro de otro origen) y playwright-core.
// Variables: BV_RAIZ (raíz del proyecto), BV_BIN_IMPRESION (ejecutable), BV_ARTEFACTOS (capturas).
// Termina con la línea "N passed, N failed" y sale con 1 si algo falló.
import { spawn } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const aqui = path.dirname(fileURLToPath(import.meta.url));
const raiz = process.env.BV_RAIZ || path.resolve(aqui, "../..");
const binario = process.env.BV_BIN_IMPRESION;
const artefactos = process.env.BV_ARTEFACTOS || path.join(os.tmpdir(), "bolvarte-artefactos");
const plazo = 15000;

const procesos = [];
const carpetas = [];

function carpetaTemporal(prefijo) {
  const c = fs.mkdtempSync(path.join(os.tmpdir(), prefijo));
  carpetas.push(c);
  return c;
}

async function puertoLibre() {
  const s = net.createServer();
  s.listen(0, "127.0.0.1");
  await once(s, "listening");
  const { port } = s.address();
  s.close();
  await once(s, "close");
  return port;
}

function lanzar(orden, args, opciones, salida = "pipe") {
  const p = spawn(orden, args, { stdio: ["ignore", salida, "pipe"], ...opciones });
  procesos.push(p);
  let salidaError = "";
  p.stderr.on("data", (d) => {
    salidaError = (salidaError + d).slice(-1024 * 1024);
  });
  p.salidaError = () => salidaError;
  return p;
}

// El servicio TPV de pruebas; su primera línea es {"puerto","url","token","codigo"}.
async function servicio() {
  const p = lanzar("python3", [path.join(raiz, "pruebas/servicio_tpv.py"), "0", "--vigilar-padre"], {});
  const lineas = readline.createInterface({ input: p.stdout });
  const primera = await Promise.race([
    once(lineas, "line").then(([l]) => l),
    once(p, "exit").then(() => null),
    new Promise((r) => setTimeout(() => r(null), plazo)),
  ]);
  if (!primera) throw new Error("el servicio de pruebas no arrancó: " + p.salidaError());
  return JSON.parse(primera);
}

async function esperarQue(pred, mensaje, ms = plazo) {
  const fin = Date.now() + ms;
  for (;;) {
    try {
      if (await pred()) return;
    } catch {
      // aún no
    }
    if (Date.now() > fin) throw new Error("plazo vencido: " + mensaje);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// El agente de impresión con su propio HOME, ajustes, impresora de archivo y puerto.
async function agente() {
  const home = carpetaTemporal("bv-nav-");
  const bin = path.join(home, "bin");
  fs.mkdirSync(bin);
  // xdg-open de mentira: el agente abre la página al arrancar y no debe salir ningún navegador.
  fs.writeFileSync(path.join(bin, "xdg-open"), "#!/bin/sh\nexit 0\n", { mode: 0o755 });
  const puerto = String(await puertoLibre());
  const impresora = path.join(home, "impresora.bin");
  const p = lanzar(binario, [], {
    cwd: home,
    env: {
      HOME: home,
      PATH: `${bin}:/usr/bin:/bin`,
      LANG: "C.UTF-8",
      TZ: process.env.TZ || "Europe/Madrid",
      BV_NO_INSTALAR: "1",
      BV_PUERTO: puerto,
      BV_CONFIG: path.join(home, "config.json"),
      BV_IMPRESORA_ARCHIVO: impresora,
      BV_ANCHO: "80",
    },
  }, "ignore");
  const base = `http://127.0.0.1:${puerto}/`;
  await esperarQue(async () => (await fetch(base)).ok, "el agente no sirve su página");
  return { p, puerto, base, impresora, leerImpresora: () => (fs.existsSync(impresora) ? fs.readFileSync(impresora) : Buffer.alloc(0)) };
}

const pruebas = [];
function prueba(nombre, fn) {
  pruebas.push({ nombre, fn });
}
function afirmar(cond, mensaje) {
  if (!cond) throw new Error(mensaje);
}

let ctx, svc, otro, ag;

prueba("un código roto muestra el aviso de error en la misma respuesta", async () => {
  const pag = await ctx.newPage();
  await pag.goto(ag.base);
  await pag.fill('input[name="codigo"]', "BV1:roto");
  await Promise.all([pag.waitForLoadState("load"), pag.click('button:has-text("Conectar")')]);
  const aviso = pag.locator('[role="status"]');
  await aviso.waitFor({ timeout: plazo });
  afirmar((await aviso.textContent()) === "el código no es válido: cópialo entero", "aviso: " + (await aviso.textContent()));
  afirmar((await aviso.getAttribute("class")).includes("error"), "el aviso no es de error");
  await pag.goto(ag.base);
  afirmar((await pag.locator('[role="status"]').count()) === 0, "el aviso se repite");
  await pag.close();
});

prueba("un código bueno conecta y el bucle llega al servicio", async () => {
  const pag = await ctx.newPage();
  await pag.goto(ag.base);
  await pag.fill('input[name="codigo"]', svc.codigo);
  await pag.click('button:has-text("Conectar")');
  await pag.waitForURL(ag.base);
  const aviso = await pag.locator('[role="status"]').textContent();
  afirmar(aviso === `Conectado con ${svc.url}. Los tickets saldrán solos.`, "aviso: " + aviso);
  // El bucle empieza a pasar en 2 segundos como mucho y la tarjeta de estado lo refleja.
  let visto = "";
  await esperarQue(async () => {
    await pag.goto(ag.base);
    visto = await pag.locator("section").first().locator("p").first().textContent();
    return visto === `Conectado con ${svc.url}`;
  }, "la página no llega a decir «Conectado con …»", 2 * plazo).catch((e) => {
    throw new Error(`${e.message}; dice «${visto}»`);
  });
  await pag.close();
});

prueba("el ticket de prueba sale por la impresora de archivo", async () => {
  const antes = ag.leerImpresora().length;
  const pag = await ctx.newPage();
  await pag.goto(ag.base);
  await pag.click('tr:has-text("Archivo") button:has-text("Imprimir prueba")');
  await pag.waitForURL(ag.base);
  const aviso = await pag.locator('[role="status"]').textContent();
  afirmar(aviso === "Prueba enviada a Archivo.", "aviso: " + aviso);
  const nuevo = ag.leerImpresora().subarray(antes).toString("latin1");
  afirmar(nuevo.startsWith("\x1b@\x1ba\x01\x1bE\x01PRUEBA\x1bE\x00\nArchivo\n"), "bytes: " + JSON.stringify(nuevo));
  afirmar(/\n\d\d-\d\d-\d{4} \d\d:\d\d\nBolvarte\n\x1bd\x04\x1dVB\x00$/.test(nuevo), "final: " + JSON.stringify(nuevo));
  await pag.close();
});

prueba("la página del TPV imprime por /directo desde su origen", async () => {
  const antes = ag.leerImpresora().length;
  const pag = await ctx.newPage();
  await pag.goto(`${svc.url}/_prueba/directo.html?agente=${ag.puerto}&texto=Directo%20%C3%B1`);
  await pag.click("#estado");
  await pag.waitForFunction(() => document.getElementById("resultado").dataset.estado !== "nada");
  const estado = await pag.textContent("#resultado");
  afirmar(estado === "Predeterminada: Archivo · versión 2026.09.29", "estado: " + estado);

  await pag.click("#imprimir");
  await pag.waitForFunction(() => document.getElementById("resultado").dataset.estado !== "estado");
  const r = await pag.textContent("#resultado");
  afirmar(r === "Ticket impreso.", "resultado: " + r);
  const nuevo = ag.leerImpresora().subarray(antes);
  afirmar(nuevo.equals(Buffer.from("\x1b@Directo ñ\n\x1bd\x04\x1dVB\x00", "utf8")), "bytes: " + JSON.stringify(nuevo.toString("latin1")));
  await pag.goto(ag.base);
  const fila = await pag.locator("tbody tr", { hasText: "sin conexión" }).first().textContent();
  afirmar(fila.includes("Archivo") && fila.includes("Impreso"), "registro: " + fila);
  await pag.close();
});

prueba("el navegador no deja a otro origen usar /directo", async () => {
  const antes = ag.leerImpresora().length;
  const pag = await ctx.newPage();
  await pag.goto(`${otro.url}/_prueba/directo.html?agente=${ag.puerto}`);
  for (const boton of ["#estado", "#imprimir"]) {
    await pag.evaluate(() => (document.getElementById("resultado").dataset.estado = "nada"));
    await pag.click(boton);
    await pag.waitForFunction(() => document.getElementById("resultado").dataset.estado !== "nada");
    const estado = await pag.getAttribute("#resultado", "data-estado");
    afirmar(estado === "bloqueado", `${boton}: ${estado}: ${await pag.textContent("#resultado")}`);
  }
  afirmar(ag.leerImpresora().length === antes, "se imprimió algo");
  await pag.close();
});

prueba("capturas en claro y oscuro, móvil y escritorio", async () => {
  fs.mkdirSync(artefactos, { recursive: true });
  const pag = await ctx.newPage();
  // Un aviso y un trabajo fallido para que la captura enseñe todas las piezas.
  await pag.goto(ag.base);
  await pag.click('button:has-text("Volver a buscar impresoras")');
  await pag.waitForURL(ag.base);
  for (const esquema of ["light", "dark"]) {
    for (const ancho of [390, 1280]) {
      await pag.emulateMedia({ colorScheme: esquema });
      await pag.setViewportSize({ width: ancho, height: 900 });
      const fondo = await pag.evaluate(() => getComputedStyle(document.body).backgroundColor);
      const esperado = esquema === "light" ? "rgb(245, 245, 247)" : "rgb(17, 17, 19)";
      afirmar(fondo === esperado, `${esquema}: fondo ${fondo}`);
      const desborda = await pag.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
      afirmar(!desborda, `${esquema} ${ancho}: la página desborda a lo ancho`);
      await pag.screenshot({ path: path.join(artefactos, `estado-${esquema}-${ancho}.png`), fullPage: true });
    }
  }
  await pag.close();
});

prueba("el agente no avisa de carreras ni de fallos de memoria", async () => {
  // En las compilaciones con sanitizadores, sus informes salen por la salida de error del agente.
  const err = ag.p.salidaError();
  afirmar(!/ThreadSanitizer|AddressSanitizer|LeakSanitizer|runtime error:/.test(err), err.slice(0, 4000));
});

async function principal() {
  if (!binario || !fs.existsSync(binario)) throw new Error("falta BV_BIN_IMPRESION");
  svc = await servicio();
  otro = await servicio();
  ag = await agente();
  const perfil = carpetaTemporal("bv-chromium-");
  ctx = await chromium.launchPersistentContext(perfil, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
    viewport: { width: 1280, height: 900 },
  });
  ctx.setDefaultTimeout(plazo);
}

let pasadas = 0;
let fallidas = 0;
try {
  await principal();
  for (const { nombre, fn } of pruebas) {
    try {
      await fn();
      pasadas++;
      console.log(`ok - ${nombre}`);
    } catch (e) {
      fallidas++;
      console.log(`FALLO - ${nombre}: ${e && e.stack ? e.stack : e}`);
    }
  }
} catch (e) {
  fallidas++;
  console.log(`FALLO - montaje: ${e && e.stack ? e.stack : e}`);
  for (const p of procesos) if (p.exitCode !== null) console.log(`  ${p.spawnfile} salió con ${p.exitCode}: ${p.salidaError().slice(-4000)}`);
} finally {
  if (ctx) await ctx.close().catch(() => {});
  for (const p of procesos) if (p.exitCode === null) p.kill("SIGKILL");
  for (const c of carpetas) fs.rmSync(c, { recursive: true, force: true });
}
console.log(`${pasadas} passed, ${fallidas} failed`);
process.exit(fallidas ? 1 : 0);
