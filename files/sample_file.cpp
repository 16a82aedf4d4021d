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
#include <thread>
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

std::string Quoted(std::string_view text) {
  std::string shown;
  for (char c : text.substr(0, 40)) {
    shown += (static_cast<unsigned char>(c) < 32) ? '?' : c;
  }
  if (text.size() > 40) shown += "...";
  return "«" + shown + "»";
}

}  // namespace

namespace {

// Where a parse stopped with a value that is not a number: its index among the values parsed, its
// line (counted from the line the parse started on), and what is wrong with it.
struct BadValue {
  std::int64_t index;
  std::int64_t line;
  std::string what;
};

struct Progress {
  std::int64_t count = 0;  // values parsed; the next one gets this index
  std::int64_t line = 0;   // line ends passed
  std::optional<BadValue> bad;
};

// Parses values from [p, end) until `limit` values in all, a bad value, or a value that may go
// on past `end` (unless `atEnd`), and returns where it stopped. put(index, value) stores a value.
template <class Put>
const char* ParseValues(const char* p, const char* end, bool atEnd, std::int64_t limit, Progress& progress,
                        Put put) {
  auto reject = [&](std::string what) {
    progress.bad = BadValue{progress.count, progress.line, std::move(what)};
    return p;
  };
  while (progress.count < limit && p < end) {
    // Fast path: a plain number right up to its line end or comma.
    double value = 0;
    const auto [stop, ec] = std::from_chars(p, end, value);
    if (ec == std::errc() && std::isfinite(value) && end - stop >= 2) {
      if (*stop == '\n' || *stop == ',') {
        put(progress.count++, value);
        progress.line += *stop == '\n';
        p = stop + 1;
        continue;
      }
      if (stop[0] == '\r' && stop[1] == '\n') {
        put(progress.count++, value);
        ++progress.line;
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
    if (text.empty()) return reject("línea vacía o valor vacío");
    if (text.size() > kMaxValueLength) return reject("la línea es demasiado larga para contener un número");
    // Blanks, a leading '+', an underflow to zero; never "inf" or "nan".
    const std::optional<double> parsed = ParseFieldDouble(text, '.');
    if (!parsed) return reject(Quoted(text) + " no es un número");
    put(progress.count++, *parsed);
    if (close < end && *close == '\n') ++progress.line;
    p = close == end ? close : close + 1;
  }
  return p;
}

// Blocks this large are parsed in two halves at once, the second into a scratch array.
constexpr std::size_t kSplitAt = std::size_t{256} << 10;
// The most values half a block can hold: each takes at least two characters.
constexpr std::size_t kScratchValues = kBlockSize / 4 + 1;

}  // namespace

void ReadSampleFile(const std::string& path, std::int32_t n, double& central, double* values) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) throw UserError("No se puede abrir el fichero «" + path + "»: " + Reason(errno));

  const std::int64_t wanted = std::int64_t{std::max(n, 0)} + 1;  // the central value and n samples
  auto put = [&](std::int64_t index, double value) {
    if (index == 0) central = value;
    else values[index] = value;
  };
  auto fail = [&](std::int64_t line, const std::string& what) {
    throw UserError("Fichero «" + path + "», línea " + std::to_string(line) + ": " + what);
  };

  std::vector<char> buffer(kBlockSize + kMaxValueLength + 1);
  std::vector<double> scratch;
  std::size_t filled = 0;
  bool atEnd = false;
  Progress done;  // over the whole file
  while (done.count < wanted) {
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

    // The second half starts after the line end nearest the middle.
    const char* middle = nullptr;
    if (filled >= kSplitAt && wanted - done.count > static_cast<std::int64_t>(filled / 64)) {
      middle = static_cast<const char*>(std::memchr(p + filled / 2, '\n', filled - filled / 2));
      if (middle != nullptr) ++middle;
    }
    const char* stop;
    if (middle == nullptr || middle == end) {
      stop = ParseValues(p, end, atEnd, wanted, done, put);
    } else {
      if (scratch.empty()) scratch.resize(kScratchValues);
      Progress second;
      const char* secondStop = nullptr;
      std::thread worker([&] {
        secondStop = ParseValues(middle, end, atEnd, static_cast<std::int64_t>(scratch.size()), second,
                                 [&](std::int64_t index, double value) { scratch[index] = value; });
      });
      const char* firstStop = ParseValues(p, middle, true, wanted, done, put);
      worker.join();
      if (done.bad || done.count == wanted) {
        stop = firstStop;
      } else {
        // The first half ended at a line end, so the second half's values follow on directly.
        const std::int64_t room = wanted - done.count;
        const std::int64_t taken = std::min(second.count, room);
        std::memcpy(values + done.count, scratch.data(), sizeof(double) * static_cast<std::size_t>(taken));
        if (second.bad && second.bad->index < room) {
          done.bad = BadValue{done.count + second.bad->index, done.line + second.bad->line, second.bad->what};
        }
        done.count += taken;
        done.line += second.line;
        stop = secondStop;
      }
    }
    if (done.bad) fail(done.bad->line + 1, done.bad->what);
    if (done.count == wanted) break;
    if (atEnd) {
      fail(done.line + 1, "el fichero termina tras " + std::to_string(done.count) + " valores, y se necesitan " +
                              std::to_string(wanted) + " (el valor central y " + std::to_string(wanted - 1) +
                              " muestras)");
    }
    filled = static_cast<std::size_t>(end - stop);
    if (filled > kMaxValueLength) fail(done.line + 1, "la línea es demasiado larga para contener un número");
    std::memmove(buffer.data(), stop, filled);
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
