#include "files/sample_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cassert>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/text_numbers.h"
#include "engine/user_error.h"

namespace varento {

namespace {

constexpr std::size_t kBlockSize = std::size_t{1} << 20;
// No number needs more characters than this; a longer value is not one.
constexpr std::size_t kMaxValueLength = 1024;

std::string Reason(int error) {
  switch (error) {
    case ENOENT: return "no existe";
    case EACCES:
    case EPERM: return "permiso denegado";
    case ENOSPC: return "no queda espacio en el disco";
    case EFBIG: return "el fichero excede el tamaño permitido";
    case EDQUOT: return "se ha superado la cuota de disco";
    case EISDIR: return "es una carpeta";
    case ENOTDIR: return "la ruta no es una carpeta";
    case EROFS: return "el sistema de ficheros es de solo lectura";
    case EIO: return "error de entrada/salida";
    default: return std::strerror(error);
  }
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The value of one field of the file; the fast path is a bare from_chars.
std::optional<double> ParseValue(std::string_view text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc() && end == text.data() + text.size() && std::isfinite(value)) return value;
  // Blanks, a leading '+', an underflow to zero; never "inf" or "nan".
  return ParseFieldDouble(text, '.');
}

std::string Quoted(std::string_view text) {
  std::string shown;
  for (char c : text.substr(0, 40)) {
    shown += (static_cast<unsigned char>(c) < 32) ? '?' : c;
  }
  if (text.size() > 40) shown += "...";
  return "«" + shown + "»";
}

}  // namespace

void ReadSampleFile(const std::string& path, std::int32_t n, double& central, double* values) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) throw UserError("No se puede abrir el fichero «" + path + "»: " + Reason(errno));

  const std::int64_t wanted = std::int64_t{std::max(n, 0)} + 1;
  std::int64_t count = 0;  // values read so far; the first is the central value
  std::int64_t line = 1;
  std::vector<char> buffer(kBlockSize + kMaxValueLength + 1);
  std::size_t filled = 0;
  bool atEnd = false;

  auto fail = [&](const std::string& what) {
    throw UserError("Fichero «" + path + "», línea " + std::to_string(line) + ": " + what);
  };
  auto store = [&](double value) {
    if (count == 0) central = value;
    else values[count] = value;
    ++count;
  };

  while (count < wanted) {
    if (!atEnd) {
      const ssize_t got = ::read(file.get(), buffer.data() + filled, kBlockSize);
      if (got < 0) {
        if (errno == EINTR) continue;
        throw UserError("No se puede leer el fichero «" + path + "»: " + Reason(errno));
      }
      atEnd = got == 0;
      filled += static_cast<std::size_t>(got);
    }
    const char* p = buffer.data();
    const char* const end = buffer.data() + filled;
    while (count < wanted && p < end) {
      // Fast path: a plain number right up to its line end or comma.
      double value = 0;
      const auto [stop, ec] = std::from_chars(p, end, value);
      if (ec == std::errc() && std::isfinite(value) && end - stop >= 2) {
        if (*stop == '\n' || *stop == ',') {
          store(value);
          if (*stop == '\n') ++line;
          p = stop + 1;
          continue;
        }
        if (stop[0] == '\r' && stop[1] == '\n') {
          store(value);
          ++line;
          p = stop + 2;
          continue;
        }
      }
      // Anything else is settled on the whole value: find where it ends.
      const char* close = p;
      while (close < end && *close != '\n' && *close != ',') ++close;
      if (close == end && !atEnd) break;  // the value goes on in the next block
      std::string_view text(p, static_cast<std::size_t>(close - p));
      if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
      if (text.empty()) fail(close == end ? "el fichero termina con una línea sin valor" : "línea vacía o valor vacío");
      if (text.size() > kMaxValueLength) fail("la línea es demasiado larga para contener un número");
      const std::optional<double> parsed = ParseValue(text);
      if (!parsed) fail(Quoted(text) + " no es un número");
      store(*parsed);
      if (close < end && *close == '\n') ++line;
      p = close == end ? close : close + 1;
    }
    if (count == wanted) break;
    if (atEnd && p == end) {
      fail("el fichero termina tras " + std::to_string(count) + " valores, y se necesitan " +
           std::to_string(wanted) + " (el valor central y " + std::to_string(wanted - 1) + " muestras)");
    }
    filled = static_cast<std::size_t>(end - p);
    if (filled > kMaxValueLength) fail("la línea es demasiado larga para contener un número");
    std::memmove(buffer.data(), p, filled);
  }
}

namespace {

// The mode a replaced file keeps, or the one a new file gets under the current umask.
mode_t ModeFor(const std::string& target) {
  struct stat info {};
  if (::stat(target.c_str(), &info) == 0) return info.st_mode & 07777;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Writes to a temporary file beside the target and renames it over the target only when the
// whole content is on disk.
class AtomicFile {
 public:
  explicit AtomicFile(const std::string& path) : path_(path) {
    // A symbolic link keeps pointing where it did: the file it names is the one replaced.
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
      target_ = resolved;
      std::free(resolved);
    } else {
      target_ = path;
    }
    const std::size_t slash = target_.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    temporary_ = folder + "." + base + ".XXXXXX";
    fd_ = ::mkostemp(temporary_.data(), O_CLOEXEC);
    if (fd_ < 0) throw UserError("No se puede crear el fichero «" + path_ + "»: " + Reason(errno));
  }
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile() {
    if (fd_ >= 0) {
      ::close(fd_);
      ::unlink(temporary_.c_str());
    }
  }

  void Write(const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t done = ::write(fd_, data, size);
      if (done < 0) {
        if (errno == EINTR) continue;
        Fail();
      }
      data += done;
      size -= static_cast<std::size_t>(done);
    }
  }

  void Commit() {
    if (::fchmod(fd_, ModeFor(target_)) != 0 || ::fsync(fd_) != 0) Fail();
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 || ::rename(temporary_.c_str(), target_.c_str()) != 0) {
      const int error = errno;
      ::unlink(temporary_.c_str());
      throw UserError("No se pudo escribir el fichero «" + path_ + "»: " + Reason(error));
    }
  }

 private:
  [[noreturn]] void Fail() {
    throw UserError("No se pudo escribir el fichero «" + path_ + "»: " + Reason(errno));
  }

  std::string path_;
  std::string target_;
  std::string temporary_;
  int fd_ = -1;
};

}  // namespace

void WriteResultFile(const std::string& path, double first, const double* samples, std::int32_t n,
                     ResultValues form) {
  AtomicFile file(path);
  std::vector<char> buffer(kBlockSize + 64);
  char* out = buffer.data();
  char* const flushAt = buffer.data() + kBlockSize;
  auto put = [&](double value) {
    if (!std::isfinite(value)) [[unlikely]] {
      throw UserError("No se pudo escribir el fichero «" + path + "»: un valor excede el rango de los números reales");
    }
    out = std::to_chars(out, out + 32, value).ptr;
    *out++ = '\r';
    *out++ = '\n';
    if (out >= flushAt) {
      file.Write(buffer.data(), static_cast<std::size_t>(out - buffer.data()));
      out = buffer.data();
    }
  };
  put(first);
  if (form == ResultValues::DeviationsFromFirst) {
    for (std::int32_t i = 1; i <= n; ++i) put(first - samples[i]);
  } else {
    for (std::int32_t i = 1; i <= n; ++i) put(samples[i]);
  }
  file.Write(buffer.data(), static_cast<std::size_t>(out - buffer.data()));
  file.Commit();
}

}  // namespace varento
