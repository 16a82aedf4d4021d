// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/platform_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <string_view>
#include <system_error>
#include <utility>

#include "engine/shown_text.h"
#include "engine/user_error.h"

namespace varento {

namespace {

std::string Reason(int error) {
  // EAGAIN and EWOULDBLOCK, EOPNOTSUPP and ENOTSUP may be one number: they cannot be two cases.
  if (error == EAGAIN || error == EWOULDBLOCK) return "el recurso no está disponible por ahora";
  if (error == EOPNOTSUPP || error == ENOTSUP) return "el sistema de ficheros no admite la operación";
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
    case ENAMETOOLONG: return "el nombre del fichero es demasiado largo";
    case ELOOP: return "demasiados enlaces simbólicos encadenados";
    case EPIPE: return "el programa que leía la tubería la ha cerrado";
    case EEXIST: return "ya existe";
    case EXDEV: return "está en otro sistema de ficheros";
    case EMFILE: return "el programa tiene abiertos demasiados ficheros";
    case ENFILE: return "el sistema tiene abiertos demasiados ficheros";
    case EBUSY: return "el fichero o el dispositivo está ocupado";
    case ETXTBSY: return "es un programa que se está ejecutando";
    case EINVAL: return "la operación no es válida para este fichero";
    case EINTR: return "la operación fue interrumpida por una señal";
    case ENXIO: return "no existe el dispositivo o la dirección";
    case ENODEV: return "no existe el dispositivo";
    case EMLINK: return "demasiados enlaces al fichero";
    case ENOMEM: return "no hay memoria suficiente";
    case EOVERFLOW: return "el fichero es demasiado grande";
    case ESTALE: return "el fichero remoto ya no está disponible";
    case ECONNRESET: return "la conexión se ha cerrado";
    case ENOSYS: return "el sistema no admite la operación";
    default: return "error del sistema " + std::to_string(error);
  }
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Why `path` could not be opened or created; for a missing file, whether its folder is missing.
std::string MissingReason(const std::string& path, int error) {
  const std::string folder = FolderOf(path);
  struct stat info {};
  if (error == ENOENT && ::stat(folder.c_str(), &info) != 0 && errno == ENOENT) {
    return "la carpeta " + Quoted(folder) + " no existe";
  }
  return Reason(error);
}

// What a path that is not a regular file is, for a message.
std::string KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "es una carpeta";
  if (S_ISFIFO(mode)) return "es una tubería (FIFO)";
  if (S_ISSOCK(mode)) return "es un socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "es un dispositivo";
  return "no es un fichero normal";
}

// The links of a chain that are followed before it counts as a loop, as the kernel counts them.
constexpr int kLinkHops = 40;

// Where a link to nothing yet points: through a chain of links, each relative to its own folder,
// to the name that does not exist.
std::string FollowDanglingLinks(const std::string& path) {
  std::string target = path;
  for (int hop = 0; hop <= kLinkHops; ++hop) {
    struct stat entry {};
    if (::lstat(target.c_str(), &entry) != 0 || !S_ISLNK(entry.st_mode)) return target;
    char to[PATH_MAX];
    const ssize_t size = ::readlink(target.c_str(), to, sizeof to);
    if (size <= 0 || static_cast<std::size_t>(size) == sizeof to) return target;  // opening it tells why
    const std::size_t slash = target.rfind('/');
    const std::string folder = to[0] == '/' || slash == std::string::npos ? "" : target.substr(0, slash + 1);
    target = folder + std::string(to, static_cast<std::size_t>(size));
  }
  throw UserError("No se puede escribir el fichero " + Quoted(path) + ": " + Reason(ELOOP));
}

// The name a result file at `path` is written under: the path itself, or for a link the user
// chose (TargetLink::Follow) that points to nothing yet, where it points. A link to something
// that exists is left to the kernel to follow (/dev/stdout is one).
std::string WrittenName(const std::string& path, TargetLink link) {
  struct stat entry {};
  if (link == TargetLink::Replace || ::lstat(path.c_str(), &entry) != 0 || !S_ISLNK(entry.st_mode)) return path;
  if (::stat(path.c_str(), &entry) == 0 || (errno != ENOENT && errno != ELOOP)) return path;
  return FollowDanglingLinks(path);
}

// Which file a written name is: the file itself when there is one (a link replaced itself counts
// as its folder's entry), else the entry of that name in its folder.
struct TargetIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::string entry;  // empty when it is the file itself
  bool operator==(const TargetIdentity&) const = default;
};

std::optional<TargetIdentity> IdentityOf(const std::string& name, TargetLink link) {
  struct stat info {};
  const bool replacedLink = link == TargetLink::Replace && ::lstat(name.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
  if (!replacedLink && ::stat(name.c_str(), &info) == 0) return TargetIdentity{info.st_dev, info.st_ino, ""};
  if (::stat(FolderOf(name).c_str(), &info) != 0) return std::nullopt;
  const std::size_t slash = name.rfind('/');
  return TargetIdentity{info.st_dev, info.st_ino, slash == std::string::npos ? name : name.substr(slash + 1)};
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int release() { return std::exchange(fd_, -1); }
  /// Closes it and reports whether the close succeeded (errno tells why not).
  bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

// Opens a sample file for reading. Anything but a regular file is refused before it is opened
// (a pipe would wait for a writer, a device could go on for ever) and again once it is open.
FileDescriptor OpenSampleFile(const std::string& path) {
  const std::string shown = Quoted(path);
  auto refuse = [&](mode_t mode) {
    throw UserError("No se puede leer el fichero " + shown + ": " + KindOf(mode) + ", no un fichero de muestras");
  };
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) refuse(info.st_mode);
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0) {
    const int error = errno;
    throw UserError("No se puede abrir el fichero " + shown + ": " + MissingReason(path, error));
  }
  if (::fstat(file.get(), &info) != 0) {
    const int error = errno;
    throw UserError("No se puede leer el fichero " + shown + ": " + Reason(error));
  }
  if (!S_ISREG(info.st_mode)) refuse(info.st_mode);
  return file;
}

// The temporary files of the writes in progress, for the signal handler: a signal that ends the
// process during a write removes them first. Each slot has one owner at a time; the handler reads
// a slot's name only while it is armed, and its owner writes the name only while it is not.
enum class SlotState : unsigned char { kFree, kOwned, kArmed };
static_assert(std::atomic<SlotState>::is_always_lock_free, "the signal handler reads the slots");

struct TemporarySlot {
  std::atomic<SlotState> state{SlotState::kFree};
  char name[PATH_MAX + 64];
};

constexpr std::size_t kTemporaryNameSize = sizeof TemporarySlot::name;
std::array<TemporarySlot, 8> g_temporaries;

// While outputs are being put in place together: how many are at it (from bit 8 up) and the
// ending signal that came meanwhile (the low byte), which waits until they are done.
std::atomic<unsigned> g_placing{0};
constexpr unsigned kPlacer = 256;
constexpr unsigned kSignalBits = kPlacer - 1;
static_assert(std::atomic<unsigned>::is_always_lock_free, "the signal handler reads it");

extern "C" void RemoveTemporariesAndEnd(int signal) {
  unsigned placing = g_placing.load(std::memory_order_acquire);
  while (placing >= kPlacer) {
    if ((placing & kSignalBits) != 0 ||
        g_placing.compare_exchange_weak(placing, placing | static_cast<unsigned>(signal), std::memory_order_acq_rel)) {
      return;
    }
  }
  for (TemporarySlot& slot : g_temporaries) {
    if (slot.state.load(std::memory_order_acquire) == SlotState::kArmed) {
      std::atomic_signal_fence(std::memory_order_acquire);
      ::unlink(slot.name);
    }
  }
  std::signal(signal, SIG_DFL);
  std::raise(signal);  // delivered with its default action once the handler returns
}

// The name of one output's temporary file. While it names a file of ours, the signal handler
// knows it through a slot of its own; when every slot is taken (more outputs open at once than
// there are slots), an ending signal leaves that one file behind.
class TemporaryName {
 public:
  TemporaryName() = default;
  TemporaryName(const TemporaryName&) = delete;
  TemporaryName& operator=(const TemporaryName&) = delete;
  ~TemporaryName() {
    if (slot_ != nullptr) slot_->state.store(SlotState::kFree, std::memory_order_release);
  }

  /// Names `name` (shorter than kTemporaryNameSize), for the handler as well.
  void Arm(const std::string& name) {
    Disarm();
    name_ = name;
    live_ = true;
    for (auto candidate = g_temporaries.begin(); slot_ == nullptr && candidate != g_temporaries.end(); ++candidate) {
      SlotState free = SlotState::kFree;
      if (candidate->state.compare_exchange_strong(free, SlotState::kOwned, std::memory_order_acq_rel)) {
        slot_ = &*candidate;
      }
    }
    if (slot_ == nullptr) return;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(slot_->name, name.c_str(), name.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slot_->state.store(SlotState::kArmed, std::memory_order_release);
  }
  /// It no longer names a file of ours.
  void Disarm() {
    live_ = false;
    if (slot_ != nullptr) slot_->state.store(SlotState::kOwned, std::memory_order_seq_cst);
  }
  bool Live() const { return live_; }
  const char* c_str() const { return name_.c_str(); }

 private:
  TemporarySlot* slot_ = nullptr;
  std::string name_;
  bool live_ = false;
};

// While it lives, an ending signal waits; the last one to end delivers it.
class DeferredEndingSignals {
 public:
  DeferredEndingSignals() { g_placing.fetch_add(kPlacer, std::memory_order_acq_rel); }
  DeferredEndingSignals(const DeferredEndingSignals&) = delete;
  DeferredEndingSignals& operator=(const DeferredEndingSignals&) = delete;
  ~DeferredEndingSignals() {
    if (g_placing.fetch_sub(kPlacer, std::memory_order_acq_rel) - kPlacer >= kPlacer) return;
    const unsigned signal = g_placing.fetch_and(~kSignalBits, std::memory_order_acq_rel) & kSignalBits;
    if (signal != 0) std::raise(static_cast<int>(signal));
  }
};

// While any output is open: SIGINT, SIGTERM and SIGHUP remove the temporary files before they
// end the process (where nobody else handles them), and SIGXFSZ and SIGPIPE are ignored, so that
// a file-size limit or a reader that went away makes the write fail with EFBIG or EPIPE. The
// first output open sets them, the last one closed puts back what was there.
class WriteSignals {
 public:
  WriteSignals() {
    const std::lock_guard lock(mutex_);
    if (users_++ > 0) return;
    struct sigaction ending {};
    ending.sa_handler = RemoveTemporariesAndEnd;
    sigemptyset(&ending.sa_mask);
    for (const int signal : kEnding) sigaddset(&ending.sa_mask, signal);
    for (std::size_t k = 0; k < kEnding.size(); ++k) {
      ::sigaction(kEnding[k], nullptr, &previous_[k]);
      installed_[k] = (previous_[k].sa_flags & SA_SIGINFO) == 0 && previous_[k].sa_handler == SIG_DFL;
      if (installed_[k]) ::sigaction(kEnding[k], &ending, nullptr);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, &previousFileSize_);
    ::sigaction(SIGPIPE, &ignore, &previousPipe_);
  }
  WriteSignals(const WriteSignals&) = delete;
  WriteSignals& operator=(const WriteSignals&) = delete;
  ~WriteSignals() {
    const std::lock_guard lock(mutex_);
    if (--users_ > 0) return;
    ::sigaction(SIGPIPE, &previousPipe_, nullptr);
    ::sigaction(SIGXFSZ, &previousFileSize_, nullptr);
    for (std::size_t k = 0; k < kEnding.size(); ++k) {
      if (installed_[k]) ::sigaction(kEnding[k], &previous_[k], nullptr);
    }
  }

 private:
  static constexpr std::array<int, 3> kEnding{SIGINT, SIGTERM, SIGHUP};
  static inline std::mutex mutex_;
  static inline int users_ = 0;
  static inline std::array<struct sigaction, 3> previous_{};
  static inline std::array<bool, 3> installed_{};
  static inline struct sigaction previousFileSize_ {};
  static inline struct sigaction previousPipe_ {};
};

// A temporary file is handed to the disk every this many bytes.
constexpr std::int64_t kWritebackEvery = std::int64_t{8} << 20;
// The disk space of a temporary file written at offsets is claimed this much at a time.
constexpr std::int64_t kReserveStep = std::int64_t{32} << 20;

}  // namespace

class ResultOutput::Impl {
 public:
  Impl(const std::string& path, TargetLink link) : path_(path), shown_(Quoted(path)) {
    std::string target = WrittenName(path, link);
    std::optional<mode_t> mode;
    struct stat entry {};
    const bool replaceLink =
        link == TargetLink::Replace && ::lstat(path.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode);
    struct stat info {};
    if (!replaceLink && ::stat(target.c_str(), &info) == 0) {
      if (S_ISDIR(info.st_mode)) throw UserError("No se puede escribir el fichero " + shown_ + ": es una carpeta");
      if (!S_ISREG(info.st_mode) && OpenDirectly(info.st_mode)) return;
      const int error = ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
      if (error == EACCES || error == EPERM || error == EROFS) {
        throw UserError("El fichero " + shown_ + " no se puede reemplazar: " + Reason(error));
      }
      mode = info.st_mode & 07777;
      // A link the user chose keeps pointing where it did: the file it names is the one replaced.
      if (::lstat(target.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode)) {
        if (char* resolved = ::realpath(target.c_str(), nullptr)) {
          target = resolved;
          std::free(resolved);
        }
      }
    }
    CreateTemporary(target, mode);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    fd_.reset();
    if (temporary_.Live()) {
      ::unlink(temporary_.c_str());
      temporary_.Disarm();
    }
  }

  void Write(const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t done = ::write(fd_.get(), data, size);
      if (done < 0) {
        if (errno == EINTR) continue;
        Fail(errno);
      }
      data += done;
      size -= static_cast<std::size_t>(done);
      written_ += done;
    }
    StartWriteback();
  }

  void WriteAt(std::int64_t offset, const char* data, std::size_t size, std::size_t& taken) const {
    assert(!direct_);
    taken = 0;
    while (taken < size) {
      const ssize_t done =
          ::pwrite(fd_.get(), data + taken, size - taken, static_cast<off_t>(offset) + static_cast<off_t>(taken));
      if (done < 0) {
        if (errno == EINTR) continue;
        Fail(errno);
      }
      taken += static_cast<std::size_t>(done);
    }
  }

  void WrittenThrough(std::int64_t end) {
    assert(end >= written_);
    written_ = end;
    StartWriteback();
  }

  void Reserve(std::int64_t end) {
#ifdef __linux__
    if (direct_ || unreservable_ || end <= reserved_) return;
    const std::int64_t size = std::max(end - reserved_, kReserveStep);
    if (::fallocate(fd_.get(), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(reserved_), static_cast<off_t>(size)) == 0) {
      reserved_ += size;
    } else {
      unreservable_ = true;
    }
#else
    (void)end;
#endif
  }

  /// Whether it is a device or a pipe, written into directly.
  bool Direct() const { return direct_; }

  /// The bytes the file has taken so far.
  std::int64_t Written() const { return written_; }

  /// Makes the content whole: a device or a pipe closed, a temporary file given its mode, synced
  /// and closed.
  void Complete() {
    if (direct_) {
      if (!fd_.close()) Fail(errno);
      return;
    }
    // Space claimed past the end goes: a truncation to the file's own size releases it.
    struct stat written {};
    if (reserved_ > 0 && (::fstat(fd_.get(), &written) != 0 || ::ftruncate(fd_.get(), written.st_size) != 0)) {
      Fail(errno);
    }
    if ((mode_ && ::fchmod(fd_.get(), *mode_) != 0) || ::fsync(fd_.get()) != 0 || !fd_.close()) Fail(errno);
  }

  /// Puts the temporary file in place of the target: 0, or why not. When `undoable`, an earlier
  /// file is exchanged with it where the system can, so that Undo can bring it back.
  int Place(bool undoable) {
    if (direct_) return 0;
#ifdef __linux__
    if (undoable && mode_) {
      if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) == 0) {
        swapped_ = true;
        return 0;
      }
      if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != ENOENT) return errno;
    }
#endif
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) return errno;
    temporary_.Disarm();
    placed_ = true;
    return 0;
  }

  /// Brings back what was at the target before Place; an empty text when it could, else what is
  /// left, for a message.
  std::string Undo() {
    if (swapped_) {
      if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) != 0) {
        // The earlier content stays under the temporary name rather than be lost.
        temporary_.Disarm();
        return shown_ + " ya tiene su contenido nuevo y el anterior quedó en " + Quoted(temporary_.c_str());
      }
      swapped_ = false;
      return {};
    }
    if (!placed_) return {};
    if (mode_) return shown_ + " ya tiene su contenido nuevo: el anterior no se pudo conservar";
    return ::unlink(target_.c_str()) == 0 ? std::string() : shown_ + " ya tiene su contenido nuevo";
  }

  /// After every output of a commit is in place: the earlier file that was exchanged goes.
  void Finish() {
    if (swapped_) {
      ::unlink(temporary_.c_str());
      temporary_.Disarm();
    }
  }

  /// The new name itself must reach the disk, or a power cut could bring the old file back.
  void SyncFolder() const {
    if (direct_) return;
    const int folder = ::open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
      const bool synced = ::fsync(folder) == 0 || errno == EINVAL;
      const int error = errno;
      ::close(folder);
      if (!synced) Fail(error);
    }
  }

  /// The message of a failure to write it.
  std::string FailureMessage(int error) const {
    return "No se pudo escribir el fichero " + shown_ + ": " + Reason(error);
  }

 private:
  [[noreturn]] void Fail(int error) const { throw UserError(FailureMessage(error)); }

  // Lets the disk start on every few MB a temporary file has taken, so that the fsync of the
  // commit finds little left to do.
  void StartWriteback() {
#ifdef __linux__
    if (!direct_ && written_ - synced_ >= kWritebackEvery) {
      ::sync_file_range(fd_.get(), synced_, written_ - synced_, SYNC_FILE_RANGE_WRITE);
      synced_ = written_;
    }
#endif
  }

  // Opens a device or a pipe for writing. False when the name turned out to be a regular file
  // after all (it was replaced meanwhile); then it is written as one.
  bool OpenDirectly(mode_t mode) {
    // Without O_NONBLOCK a pipe that nobody reads would block here for ever.
    fd_.reset(::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (fd_.get() < 0) {
      const int error = errno;
      std::string why = Reason(error);
      if (error == ENXIO && S_ISFIFO(mode)) why = "es una tubería (FIFO) de la que no lee ningún programa";
      if (error == ENXIO && S_ISSOCK(mode)) why = "es un socket, en el que no se escribe como en un fichero";
      throw UserError("No se puede escribir en " + shown_ + ": " + why);
    }
    struct stat opened {};
    if (::fstat(fd_.get(), &opened) != 0) Fail(errno);
    if (S_ISREG(opened.st_mode)) {
      fd_.reset();
      return false;
    }
    if (S_ISDIR(opened.st_mode)) throw UserError("No se puede escribir en " + shown_ + ": " + KindOf(opened.st_mode));
    const int flags = ::fcntl(fd_.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd_.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) Fail(errno);
    direct_ = true;
    return true;
  }

  // The temporary file beside the target. A new file is created as open() creates one, under the
  // process's umask; a replaced one takes the mode of the file it replaces at the commit.
  void CreateTemporary(const std::string& target, std::optional<mode_t> mode) {
    target_ = target;
    mode_ = mode;
    // A name of its own length, whatever the target's, so that the longest names can be written.
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    // A name its folder cannot take is refused before anything is written, not at the rename.
    const long longest = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    if (longest > 0 && target.size() - folder.size() > static_cast<std::size_t>(longest)) {
      throw UserError("No se puede crear el fichero " + shown_ + ": " + Reason(ENAMETOOLONG));
    }
    const std::string stem = folder + ".varento-";
    constexpr std::string_view kExtension = ".tmp";
    constexpr std::size_t kSuffix = 6;
    if (stem.size() + kSuffix + kExtension.size() >= kTemporaryNameSize) {
      throw UserError("No se puede crear el fichero " + shown_ + ": " + Reason(ENAMETOOLONG));
    }
    constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = stem;
      for (std::uint64_t bits = (std::uint64_t{random()} << 32) | random(); name.size() < stem.size() + kSuffix;
           bits /= 62) {
        name += kLetters[bits % 62];
      }
      name += kExtension;
      // The handler may see the name from here on; until open() creates it, it names nothing of ours.
      temporary_.Arm(name);
      fd_.reset(::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
      if (fd_.get() >= 0) return;
      const int error = errno;
      temporary_.Disarm();
      if (error != EEXIST) {
        throw UserError("No se puede crear el fichero " + shown_ + ": " + MissingReason(target, error));
      }
    }
    throw UserError("No se puede crear el fichero " + shown_ + ": " + Reason(EEXIST));
  }

  // First, so that it outlives the file: a signal may still come while the temporary one goes.
  WriteSignals signals_;
  TemporaryName temporary_;
  std::string path_;
  std::string shown_;
  std::string target_;
  std::optional<mode_t> mode_;
  FileDescriptor fd_;
  bool direct_ = false;
  bool swapped_ = false;  // the earlier file is under the temporary name
  bool placed_ = false;   // renamed over the target, with no way back to an earlier file
  std::int64_t written_ = 0;
  std::int64_t synced_ = 0;    // bytes already handed to the disk
  std::int64_t reserved_ = 0;  // disk space claimed for the bytes before it
  bool unreservable_ = false;  // a claim failed: no further one
};

ResultOutput::ResultOutput(const std::string& path, TargetLink link) : impl_(std::make_unique<Impl>(path, link)) {}
ResultOutput::~ResultOutput() = default;
void ResultOutput::Write(const char* data, std::size_t size) { impl_->Write(data, size); }
void ResultOutput::Commit() {
  ResultOutput* const self = this;
  CommitTogether(std::span(&self, 1));
}

void ResultOutput::CommitTogether(std::span<ResultOutput* const> outputs) {
  for (ResultOutput* const output : outputs) output->impl_->Complete();
  // The last one has nothing after it whose failure could undo it.
  std::size_t last = outputs.size();
  for (std::size_t k = 0; k < outputs.size(); ++k) {
    if (!outputs[k]->Direct()) last = k;
  }
  std::optional<std::string> failure;
  {
    const DeferredEndingSignals deferred;
    for (std::size_t k = 0; k < outputs.size() && !failure; ++k) {
      if (const int error = outputs[k]->impl_->Place(k != last)) {
        failure = outputs[k]->impl_->FailureMessage(error);
        for (std::size_t j = k; j-- > 0;) {
          if (const std::string left = outputs[j]->impl_->Undo(); !left.empty()) *failure += "; " + left;
        }
      }
    }
    if (!failure) {
      for (ResultOutput* const output : outputs) output->impl_->Finish();
    }
  }
  if (failure) throw UserError(*failure);
  for (ResultOutput* const output : outputs) output->impl_->SyncFolder();
}
void ResultOutput::WriteAt(std::int64_t offset, const char* data, std::size_t size, std::size_t& taken) {
  impl_->WriteAt(offset, data, size, taken);
}
void ResultOutput::WrittenThrough(std::int64_t end) { impl_->WrittenThrough(end); }
void ResultOutput::Reserve(std::int64_t end) { impl_->Reserve(end); }
bool ResultOutput::Direct() const { return impl_->Direct(); }
std::int64_t ResultOutput::Written() const { return impl_->Written(); }

std::string ErrorReason(int error) { return Reason(error); }

bool SameTarget(const std::string& a, const std::string& b, TargetLink link) {
  if (a == b) return true;
  const std::optional<TargetIdentity> first = IdentityOf(WrittenName(a, link), link);
  return first && first == IdentityOf(WrittenName(b, link), link);
}

CachedPagesDrop::CachedPagesDrop(std::string path) {
  try {
    thread_ = std::thread([path = std::move(path)] {
      // Without O_NONBLOCK a pipe of that name would wait here for a writer.
      const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) return;
      struct stat status {};
      if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
      ::close(fd);
    });
  } catch (const std::system_error&) {
    // Without a thread the pages go when the file is replaced, as they would anyway.
  }
}

CachedPagesDrop::~CachedPagesDrop() {
  if (thread_.joinable()) thread_.join();
}

InputFile::InputFile(const std::string& path) : fd_(OpenSampleFile(path).release()) {}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::ptrdiff_t InputFile::Read(char* into, std::size_t size, int& error) noexcept {
  for (;;) {
    const ssize_t got = ::read(fd_, into, size);
    if (got >= 0) return got;
    if (errno != EINTR) {
      error = errno;
      return -1;
    }
  }
}

}  // namespace varento
