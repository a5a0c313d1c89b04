/*
 * Thin wrappers over Linux calls: hex tokens from getrandom, probing for a listenable TCP port,
 * path normalisation and comparison with ICU case folding, whole-file reads and creating directory
 * chains. Only mismaRuta combines pieces, calling rutaAbsoluta and then plegar on both sides.
 * System failures come back as Error::delSistema with the operation and path.
 */
#include "comun/sistema.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace bv {

// getrandom can return fewer bytes than asked, so the loop keeps filling from the offset reached
// and retries on EINTR. Each byte becomes two hex digits, high nibble first, so n=3 gives 6
// characters.
std::string aleatorio(std::size_t n) {
  std::vector<unsigned char> buf(n);
  std::size_t hecho = 0;
  while (hecho < n) {
    ssize_t r = ::getrandom(buf.data() + hecho, n - hecho, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      std::abort();  // sin azar del sistema no hay nada seguro que hacer
    }
    hecho += std::size_t(r);
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string s;
  s.reserve(2 * n);
  for (unsigned char c : buf) {
    s += hex[c >> 4];
    s += hex[c & 15];
  }
  return s;
}

// Each port gets a fresh socket, dual-stack IPv6 unless no IPv6 socket can be made. The port is
// free only if both bind and listen succeed. If no socket can be created at all, 0 comes back at
// once.
int puertoLibre(int desde) {
  for (int p = desde; p < 65000; ++p) {
    if (p <= 0) continue;
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool seis = fd >= 0;
    if (!seis) fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    int uno = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &uno, sizeof uno);
    int r;
    if (seis) {
      int cero = 0;  // doble pila: también ocupa IPv4
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &cero, sizeof cero);
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_any;
      a.sin6_port = htons(uint16_t(p));
      r = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_ANY);
      a.sin_port = htons(uint16_t(p));
      r = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (r == 0) r = ::listen(fd, 1);
    ::close(fd);
    if (r == 0) return p;
  }
  return 0;
}

namespace {

// Plegado simple de mayúsculas de Unicode, punto de código a punto de código.
// Bytes que no son UTF-8 válido se comparan tal cual.
std::u32string plegar(std::string_view s) {
  std::u32string r;
  r.reserve(s.size());
  int32_t i = 0, n = int32_t(s.size());
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  while (i < n) {
    UChar32 c;
    int32_t antes = i;
    U8_NEXT(p, i, n, c);
    // U8_NEXT sets c negative on an invalid sequence. The byte where it started is mapped above
    // U+10FFFF, so it can never equal a folded valid character.
    if (c < 0) {
      r += char32_t(0x110000 + p[antes]);  // byte suelto, fuera del rango de Unicode
      continue;
    }
    r += char32_t(u_foldCase(c, U_FOLD_CASE_DEFAULT));
  }
  return r;
}

}  // namespace

// If the current directory can't be read, the path stays relative. Trailing slashes are dropped
// except for a lone "/", so "a/b/../" run from /x becomes "/x/a".
std::string rutaAbsoluta(std::string_view p) {
  std::error_code ec;
  std::filesystem::path ruta(p);
  if (ruta.is_relative()) {
    auto actual = std::filesystem::current_path(ec);
    if (!ec) ruta = actual / ruta;
  }
  std::string r = ruta.lexically_normal().string();
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  return r;
}

bool mismaRuta(std::string_view a, std::string_view b) {
  return plegar(rutaAbsoluta(a)) == plegar(rutaAbsoluta(b));
}

std::string rutaPropia() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "";
  return p.string();
}

std::string entorno(const char* nombre) {
  const char* v = std::getenv(nombre);
  return v ? v : "";
}

// Reads in 64 KiB chunks until read returns 0. The descriptor is closed on both the error and
// success paths.
Resultado<std::string> leerArchivo(const std::string& ruta) {
  int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::delSistema("open " + ruta, errno);
  std::string datos;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return Error::delSistema("read " + ruta, e);
    }
    if (n == 0) break;
    datos.append(buf, std::size_t(n));
  }
  ::close(fd);
  return datos;
}

// Runs mkdir on each prefix ending before a '/', then on the whole path, accepting EEXIST. Empty
// prefixes from a leading or doubled '/' are skipped. EEXIST also covers a non-directory, so the
// final stat reports ENOTDIR for it.
Error crearCarpetas(const std::string& ruta, mode_t modo) {
  if (ruta.empty()) return Error();
  std::string parcial;
  std::size_t i = 0;
  while (i <= ruta.size()) {
    auto p = ruta.find('/', i);
    if (p == std::string::npos) p = ruta.size();
    parcial = ruta.substr(0, p);
    i = p + 1;
    if (parcial.empty()) continue;
    if (::mkdir(parcial.c_str(), modo) != 0 && errno != EEXIST) return Error::delSistema("mkdir " + parcial, errno);
  }
  struct stat st {};
  if (::stat(ruta.c_str(), &st) != 0) return Error::delSistema("mkdir " + ruta, errno);
  if (!S_ISDIR(st.st_mode)) return Error::delSistema("mkdir " + ruta, ENOTDIR);
  return Error();
}

}  // namespace bv
