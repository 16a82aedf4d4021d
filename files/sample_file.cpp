// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/sample_file.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "engine/ordered_ring.h"
#include "engine/shortest_double.h"
#include "engine/shown_text.h"
#include "engine/text_numbers.h"
#include "engine/thread_pool.h"
#include "engine/user_error.h"
#include "files/platform_file.h"

namespace varento {

namespace {

constexpr std::size_t kBlockSize = std::size_t{1} << 20;
// No number needs more characters than this; a longer value is not one.
constexpr std::size_t kMaxValueLength = 1024;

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

// A value that is not a number but starts with one and ';' (within as much of it as a number could
// take) was most likely meant as several values, separated the wrong way.
std::string SemicolonNote(std::string_view text) {
  const std::size_t semicolon = text.substr(0, kMaxValueLength + 1).find(';');
  if (semicolon == std::string_view::npos || !ParseFieldDouble(text.substr(0, semicolon), '.')) return {};
  return ": los valores se separan con saltos de línea o con comas, no con «;»";
}

std::string NotANumberMessage(std::string_view text) {
  const std::string note = SemicolonNote(text);
  return Quoted(text, 40) + (note.empty() ? " no es un número" : note);
}

std::string TooLongMessage(std::string_view text) {
  const std::string note = SemicolonNote(text);
  return note.empty() ? "la línea es demasiado larga para contener un número" : Quoted(text, 40) + note;
}

// Parses values from [p, end) until `limit` values in all, a bad value, or a value that may go
// on past `end` (unless `atEnd`), and returns where it stopped. put(index, value) stores a value.
template <class Put>
const char* ParseValues(const char* p, const char* end, bool atEnd, std::int64_t limit, Progress& progress, Put put) {
  auto reject = [&](std::string what) {
    progress.bad = BadValue{progress.count, progress.line, std::move(what)};
    return p;
  };
  while (progress.count < limit && p < end) {
    // Fast path: a plain number right up to its line end or comma.
    double value = 0;
    const auto [stop, ec] = std::from_chars(p, end, value);
    if (ec == std::errc() && std::isfinite(value) && end - stop >= 2 &&
        stop - p <= static_cast<std::ptrdiff_t>(kMaxValueLength)) {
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
    if (text.size() > kMaxValueLength) return reject(TooLongMessage(text));
    // Blanks, a leading '+', an underflow to zero; never "inf" or "nan".
    const std::optional<double> parsed = ParseFieldDouble(text, '.');
    if (!parsed) return reject(NotANumberMessage(text));
    put(progress.count++, *parsed);
    if (close < end && *close == '\n') ++progress.line;
    p = close == end ? close : close + 1;
  }
  return p;
}

// The file is read in blocks this large, each parsed in chunks on all threads while the next is read.
constexpr std::size_t kReadBlock = std::size_t{4} << 20;
// Blocks smaller than this, or that hold far more than the values still wanted, are one chunk.
constexpr std::size_t kSplitAt = std::size_t{256} << 10;
// Room before a block for the start of a value that the block before cut: at most the longest
// value and its CR.
constexpr std::size_t kCarryRoom = kMaxValueLength + 1;

bool EndsValue(char c) { return c == '\n' || c == ','; }

// One block of the file, after room for the start of a value carried over from the block before.
struct Block {
  std::unique_ptr<char[]> storage{new char[kCarryRoom + kReadBlock]};
  std::size_t size = 0;  // bytes read into it
  bool atEnd = false;    // the file ends after them
  int error = 0;         // why the read failed; only when it read nothing
  char* Data() const { return storage.get() + kCarryRoom; }
};

// Reads the next block of the file: until it is full, the file ends, or a read fails. A failure
// after some bytes is left to the next read, so that they are parsed first.
void Fill(InputFile& file, Block& block) noexcept {
  block.size = 0;
  block.atEnd = false;
  block.error = 0;
  while (block.size < kReadBlock) {
    int error = 0;
    const std::ptrdiff_t got = file.Read(block.Data() + block.size, kReadBlock - block.size, error);
    if (got < 0) {
      if (block.size == 0) block.error = error;
      return;
    }
    if (got == 0) {
      block.atEnd = true;
      return;
    }
    block.size += static_cast<std::size_t>(got);
  }
}

// Where the last whole value of [begin, end) ends: after its '\n' or ',' (begin when there is none).
const char* AfterLastValueEnd(const char* begin, const char* end) {
  while (end > begin && !EndsValue(end[-1])) --end;
  return end;
}

// A run of whole values of one block, parsed by one task.
struct Chunk {
  const char* begin;
  const char* end;
  std::int64_t values = 0;  // value ends in it
  std::int64_t lines = 0;   // line ends in it
  std::int64_t base = 0;    // index of its first value in the file
  std::int64_t line = 0;    // line ends before it in the file
  Progress progress = {};   // of its parse, counted from base and line
  std::exception_ptr failure = nullptr;
};

// Cuts [begin, end), whole values but for the last at the end of the file, into about `parts`
// chunks of equal size, each ending after a '\n' or ','.
std::vector<Chunk> SplitIntoChunks(const char* begin, const char* end, std::size_t parts) {
  std::vector<Chunk> chunks;
  const char* from = begin;
  for (std::size_t k = 1; k < parts && from < end; ++k) {
    const char* cut =
        std::max(from, begin + (end - begin) * static_cast<std::ptrdiff_t>(k) / static_cast<std::ptrdiff_t>(parts));
    while (cut < end && !EndsValue(*cut)) ++cut;
    if (cut + 1 >= end) break;
    chunks.push_back(Chunk{from, cut + 1});
    from = cut + 1;
  }
  if (from < end) chunks.push_back(Chunk{from, end});
  return chunks;
}

// Counts the values that end in a chunk (at a '\n' or a ',') and its line ends. The bytes go
// in rounds through lanes of one-byte counters, a loop that compilers turn into vector code.
void CountValueEnds(Chunk& chunk) {
  constexpr std::size_t kLanes = 32;
  constexpr std::size_t kRound = 255 * kLanes;  // no lane counts past 255 in a round
  std::int64_t lines = 0;
  std::int64_t commas = 0;
  const char* p = chunk.begin;
  while (static_cast<std::size_t>(chunk.end - p) >= kLanes) {
    const std::size_t size = std::min(static_cast<std::size_t>(chunk.end - p), kRound) / kLanes * kLanes;
    std::array<std::uint8_t, kLanes> lineLanes{};
    std::array<std::uint8_t, kLanes> commaLanes{};
    for (std::size_t i = 0; i < size; i += kLanes) {
      for (std::size_t j = 0; j < kLanes; ++j) {
        lineLanes[j] = static_cast<std::uint8_t>(lineLanes[j] + (p[i + j] == '\n'));
        commaLanes[j] = static_cast<std::uint8_t>(commaLanes[j] + (p[i + j] == ','));
      }
    }
    for (std::size_t j = 0; j < kLanes; ++j) {
      lines += lineLanes[j];
      commas += commaLanes[j];
    }
    p += size;
  }
  for (; p < chunk.end; ++p) {
    lines += *p == '\n';
    commas += *p == ',';
  }
  chunk.values = lines + commas;
  chunk.lines = lines;
}

// Parses the chunks on all threads, each into put(index, value) from the index that the values
// of the chunks before it reach, up to `wanted` values in all; runs `alongside` (when given) as
// one more task meanwhile. chunks[0].base and .line start the count.
template <class Put>
void ParseChunks(ThreadPool& pool, std::vector<Chunk>& chunks, std::int64_t wanted, const Put& put,
                 const std::function<void()>& alongside) {
  auto step = [&](std::size_t k) {
    if (k + 1 == chunks.size()) return;
    chunks[k + 1].base = chunks[k].base + chunks[k].values;
    chunks[k + 1].line = chunks[k].line + chunks[k].lines;
  };
  OrderedRing stage(chunks.size(), step);
  const std::size_t first = alongside ? 1 : 0;
  stage.ParallelFor(pool, first + chunks.size(), [&](std::size_t task) {
    if (task < first) return alongside();
    const std::size_t k = task - first;
    Chunk& chunk = chunks[k];
    if (k + 1 < chunks.size()) CountValueEnds(chunk);
    stage.Ready(k);
    if (k > 0) stage.WaitFor(k - 1);
    if (chunk.base >= wanted) return;
    try {
      ParseValues(chunk.begin, chunk.end, true, wanted - chunk.base, chunk.progress,
                  [&](std::int64_t index, double value) { put(chunk.base + index, value); });
    } catch (...) {
      chunk.failure = std::current_exception();
    }
  });
}

// Adds what the chunks parsed to `done`, in file order: their values and lines, up to `wanted`
// values or the first bad value, which it reports with its index and line in the file.
void MergeChunks(const std::vector<Chunk>& chunks, std::int64_t wanted, Progress& done) {
  for (const Chunk& chunk : chunks) {
    if (chunk.base >= wanted) return;
    if (chunk.failure) std::rethrow_exception(chunk.failure);
    if (const std::optional<BadValue>& bad = chunk.progress.bad) {
      done.bad = BadValue{chunk.base + bad->index, chunk.line + bad->line, bad->what};
      return;
    }
    assert(chunk.base + chunk.progress.count == wanted || &chunk == &chunks.back() ||
           chunk.progress.count == chunk.values);
    done.count = chunk.base + chunk.progress.count;
    done.line = chunk.line + chunk.progress.line;
  }
}

// Tells a file written with decimal commas ("2,5" for 2.5) from one of two values a line. The file
// is refused when its first line, and every line that the reader takes values from (the last one as
// far as it takes it), is digits, one comma and digits, with no blank; a '-' may lead. Any other
// first line turns the check off, so that it costs a usual file nothing.
class DecimalCommaCheck {
 public:
  // `data` holds the start of the file, the whole file when `atEnd`.
  DecimalCommaCheck(const char* data, std::size_t size, bool atEnd) {
    const std::size_t room = std::min(size, 2 * kMaxValueLength + 4);  // a pair, its comma and CR LF
    const auto* lineEnd = static_cast<const char*>(std::memchr(data, '\n', room));
    if (lineEnd == nullptr && !(atEnd && size == room)) return;
    std::string_view line(data, lineEnd == nullptr ? size : static_cast<std::size_t>(lineEnd - data));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!IsPair(line)) return;
    firstLine_ = line;
    state_ = State::LineStart;
  }

  bool On() const { return state_ != State::Off; }

  // Follows the bytes [p, end) next in the file, until `wanted` values have ended in all or a line
  // breaks the pattern; `atEnd` when the file ends at `end`.
  void Follow(const char* p, const char* end, bool atEnd, std::int64_t wanted) {
    auto isDigit = [](char c) { return static_cast<unsigned char>(c - '0') < 10; };
    for (; p < end && values_ < wanted && state_ != State::Off; ++p) {
      if (state_ == State::First || state_ == State::Second) {
        while (p < end && isDigit(*p)) ++p;
        if (p == end) break;
      }
      const char c = *p;
      const bool digit = isDigit(c);
      switch (state_) {
        case State::LineStart: state_ = c == '-' ? State::Sign : digit ? State::First : State::Off; break;
        case State::Sign: state_ = digit ? State::First : State::Off; break;
        case State::First:
          if (c == ',') {
            ++values_;
            state_ = State::AfterComma;
          } else if (!digit) {
            state_ = State::Off;
          }
          break;
        case State::AfterComma: state_ = digit ? State::Second : State::Off; break;
        case State::Second:
          if (c == '\n') {
            ++values_;
            state_ = State::LineStart;
          } else if (c == '\r') {
            state_ = State::Cr;
          } else if (!digit) {
            state_ = State::Off;
          }
          break;
        case State::Cr:
          if (c == '\n') ++values_;
          state_ = c == '\n' ? State::LineStart : State::Off;
          break;
        case State::Off: break;
      }
    }
    if (atEnd && p == end && values_ < wanted) {  // the last line ends with the file
      if (state_ == State::Second || state_ == State::Cr) {
        ++values_;
        state_ = State::LineStart;
      } else if (state_ != State::LineStart) {
        state_ = State::Off;
      }
    }
  }

  std::int64_t Values() const { return values_; }

  std::string Message() const {
    std::string period(firstLine_);
    std::replace(period.begin(), period.end(), ',', '.');
    return Quoted(firstLine_) +
           ", como cada línea leída, son dos valores separados por una coma: ¿coma decimal? Los ficheros de "
           "muestras usan el punto: " +
           period;
  }

 private:
  enum class State { Off, LineStart, Sign, First, AfterComma, Second, Cr };

  static bool IsPair(std::string_view line) {
    const std::size_t comma = line.find(',');
    if (comma == std::string_view::npos) return false;
    std::string_view first = line.substr(0, comma);
    const std::string_view second = line.substr(comma + 1);
    if (!first.empty() && first[0] == '-') first.remove_prefix(1);
    auto digits = [](std::string_view text) {
      return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
    };
    return digits(first) && digits(second);
  }

  State state_ = State::Off;
  std::int64_t values_ = 0;  // value ends passed
  std::string firstLine_;
};

// Reads the values of an open file in blocks, each parsed in chunks on all threads while the next is
// read, into put(index, value) until `wanted` values or the end of the file, and returns how far it
// got. room(count) comes before put stores any index below count. Throws UserError naming the
// file (shown) and the line of a bad value, a value too long to be a number, or a read that fails.
template <class Put, class Room>
Progress ReadValues(InputFile& file, const std::string& shown, ThreadPool& pool, std::int64_t wanted, const Put& put,
                    const Room& room) {
  auto fail = [&](std::int64_t line, const std::string& what) {
    throw UserError("Fichero " + shown + ", línea " + std::to_string(line) + ": " + what);
  };
  auto failToRead = [&](int error) {
    throw UserError("No se puede leer el fichero " + shown + ": " + ErrorReason(error));
  };

  Block current;
  Block next;
  Fill(file, current);
  if (current.error != 0) failToRead(current.error);
  // A UTF-8 byte-order mark, as Notepad writes, is the file's encoding, not a value.
  if (current.size >= 3 && std::memcmp(current.Data(), "\xEF\xBB\xBF", 3) == 0) {
    current.size -= 3;
    std::memmove(current.Data(), current.Data() + 3, current.size);
  }
  DecimalCommaCheck commas(current.Data(), current.size, current.atEnd);
  std::size_t carried = 0;  // bytes of an unfinished value before current.Data()
  Progress done;            // over the whole file
  for (;;) {
    const char* const begin = current.Data() - carried;
    const char* const end = current.Data() + current.size;
    const char* const whole = current.atEnd ? end : AfterLastValueEnd(begin, end);
    const auto bytes = static_cast<std::size_t>(whole - begin);
    // Every value takes two bytes at least, with its line end or comma; the last one may take one.
    room(std::min(wanted, done.count + static_cast<std::int64_t>(bytes / 2) + 1));
    // A block that cannot hold the rest is read past at once.
    const bool readAhead = !current.atEnd && wanted - done.count > static_cast<std::int64_t>(bytes / 2);
    const bool split = bytes >= kSplitAt && wanted - done.count > static_cast<std::int64_t>(bytes / 64);
    const auto threads = static_cast<std::size_t>(pool.ThreadCount());
    std::vector<Chunk> chunks = SplitIntoChunks(begin, whole, split && threads > 1 ? 4 * threads : 1);
    if (!chunks.empty()) {
      chunks.front().base = done.count;
      chunks.front().line = done.line;
    }
    ParseChunks(pool, chunks, wanted, put, readAhead ? std::function<void()>([&] { Fill(file, next); }) : nullptr);
    MergeChunks(chunks, wanted, done);
    if (done.bad) fail(done.bad->line + 1, done.bad->what);
    if (commas.On()) commas.Follow(begin, whole, current.atEnd, wanted);
    if (done.count == wanted || current.atEnd) {
      if (commas.On()) {
        assert(commas.Values() == done.count);
        fail(1, commas.Message());
      }
      return done;
    }
    // What is left is the start of a value; its line end may be a CR still to be followed by LF.
    carried = static_cast<std::size_t>(end - whole);
    if (carried > kMaxValueLength + (carried > 0 && end[-1] == '\r' ? 1 : 0)) {
      fail(done.line + 1, TooLongMessage(std::string_view(whole, carried)));
    }
    if (!readAhead) Fill(file, next);
    if (next.error != 0) failToRead(next.error);
    std::memcpy(next.Data() - carried, whole, carried);
    std::swap(current, next);
  }
}

}  // namespace

void ReadSampleFile(const std::string& path, double& central, std::span<double> samples, ThreadPool& pool) {
  InputFile file(path);
  const std::string shown = Quoted(path);
  const auto wanted = static_cast<std::int64_t>(samples.size()) + 1;  // the central value and the samples
  auto put = [&](std::int64_t index, double value) {
    if (index == 0) central = value;
    else samples[static_cast<std::size_t>(index - 1)] = value;
  };
  const Progress done = ReadValues(file, shown, pool, wanted, put, [](std::int64_t) {});
  if (done.count < wanted) {
    throw UserError("Fichero " + shown + ", línea " + std::to_string(done.line + 1) + ": el fichero termina tras " +
                    std::to_string(done.count) + " valores, y se necesitan " + std::to_string(wanted) +
                    " (el valor central y " + std::to_string(wanted - 1) + " muestras)");
  }
}

std::vector<double> ReadValueFile(const std::string& path, std::int64_t limit, ThreadPool& pool) {
  InputFile file(path);
  const std::string shown = Quoted(path);
  std::vector<double> values;
  // One value past the limit tells that the file holds more, however long it is or grows.
  const Progress done = ReadValues(
      file, shown, pool, limit + 1,
      [&](std::int64_t index, double value) { values[static_cast<std::size_t>(index)] = value; },
      [&](std::int64_t count) {
        if (static_cast<std::size_t>(count) > values.size()) values.resize(static_cast<std::size_t>(count));
      });
  if (done.count > limit) {
    throw UserError("El fichero " + shown + " tiene más de " + std::to_string(limit) + " valores");
  }
  values.resize(static_cast<std::size_t>(done.count));
  return values;
}

namespace {

// Values formatted by one task of the parallel write.
constexpr std::int64_t kChunkValues = 16384;
// Room WriteShortest gets for one value and its CR LF: the shortest form of a double has at most 24
// characters ("-2.2250738585072014e-308").
constexpr std::size_t kValueRoom = 32;

// Writes the line of finite `value` at `out` and moves `out` past it; false, writing nothing, for a
// value that is not finite.
bool FormatOne(double value, char*& out) {
  if (!std::isfinite(value)) [[unlikely]]
    return false;
  out = WriteShortest(out, value);
  std::memcpy(out, "\r\n", 2);
  out += 2;
  return true;
}

// Value i of a result file: first, then the values formed from the samples in order.
class ResultSource {
 public:
  ResultSource(double first, std::span<const double> samples, ResultValues form)
      : first_(first), samples_(samples.data()), count_(static_cast<std::int64_t>(samples.size()) + 1), form_(form) {}

  std::int64_t Count() const { return count_; }

  /// Writes values [begin, end) into `out`, each followed by CR LF, and returns the end of the
  /// text; stops before a value that is not finite, with `bad` set.
  char* Format(std::int64_t begin, std::int64_t end, char* out, bool& bad) const {
    bad = true;
    if (begin == 0) {
      if (!FormatOne(first_, out)) return out;
      begin = 1;
    }
    // Value i (from 1) is formed from the sample at i - 1.
    const double* const to = samples_ + (end - 1);
    if (form_ == ResultValues::DeviationsFromFirst) {
      for (const double* p = samples_ + (begin - 1); p < to; ++p) {
        if (!FormatOne(first_ - *p, out)) return out;
      }
    } else {
      for (const double* p = samples_ + (begin - 1); p < to; ++p) {
        if (!FormatOne(*p, out)) return out;
      }
    }
    bad = false;
    return out;
  }

 private:
  double first_;
  const double* samples_;
  std::int64_t count_;
  ResultValues form_;
};

std::string NotFiniteMessage(const std::string& path) {
  return "No se pudo escribir el fichero " + Quoted(path) + ": un valor excede el rango de los números reales";
}

// Where the parallel write stopped: at the text of chunk `chunk`, which began `position` bytes
// into the file, `pending` bytes after the end of a piece; with the failed write, or without one
// when the chunk holds a value that is not finite.
struct WriteStop {
  std::int64_t chunk;
  std::int64_t position;
  std::size_t pending;
  std::exception_ptr writeFailure;
  std::int64_t accepted;  // the bytes the file had taken when the write failed
};

// How much of `text`, whole lines, belongs to the piece in progress when `room` bytes are left
// before it reaches kBlockSize: up to the first line end at or past `room`, or all of it.
std::size_t PieceEnd(std::string_view text, std::size_t room) {
  if (room > text.size()) return text.size();
  const void* const end = std::memchr(text.data() + room - 1, '\n', text.size() - (room - 1));
  return end == nullptr ? text.size() : static_cast<std::size_t>(static_cast<const char*>(end) - text.data()) + 1;
}

// The sequential step of the parallel write: takes each chunk's text in order and follows the
// pieces a writer with one buffer of kBlockSize bytes would give the file, each ending at the first
// line end at or past kBlockSize bytes. A device or a pipe gets those pieces, so that it holds the
// same bytes when a value turns out not to be finite; a regular file is written elsewhere, each
// chunk at its position. Never throws.
class PieceWriter {
 public:
  PieceWriter(ResultOutput& file, bool direct) : file_(file), direct_(direct) {
    if (direct_) staged_.resize(kBlockSize + kValueRoom);
  }

  void Take(std::int64_t chunk, std::string_view text, bool stopsAtBad) {
    if (stop_) return;
    const std::int64_t position = position_;
    const std::size_t pending = pending_;
    try {
      Advance(text);
    } catch (...) {
      stop_ = WriteStop{chunk, position, pending, std::current_exception(), file_.Written()};
      return;
    }
    if (stopsAtBad) stop_ = WriteStop{chunk, position, pending, nullptr, 0};
  }

  const std::optional<WriteStop>& Stop() const { return stop_; }
  /// The bytes of text taken, and of them those since the last piece ended.
  std::int64_t Position() const { return position_; }
  std::size_t Pending() const { return pending_; }

  /// Writes what is staged for a device or a pipe: the last piece.
  void Finish() {
    if (direct_) file_.Write(staged_.data(), pending_);
  }

 private:
  // Follows `text` through the pieces, and for a device or a pipe writes each piece it completes.
  void Advance(std::string_view text) {
    while (!text.empty()) {
      const std::size_t taken = PieceEnd(text, kBlockSize - pending_);
      if (direct_) std::memcpy(staged_.data() + pending_, text.data(), taken);
      pending_ += taken;
      position_ += static_cast<std::int64_t>(taken);
      text.remove_prefix(taken);
      if (pending_ >= kBlockSize) {
        if (direct_) file_.Write(staged_.data(), pending_);
        pending_ = 0;
      }
    }
  }

  ResultOutput& file_;
  bool direct_;
  std::vector<char> staged_;
  std::int64_t position_ = 0;  // bytes of text taken
  std::size_t pending_ = 0;    // of them, bytes since the last piece ended
  std::optional<WriteStop> stop_;
};

// Settles which failure a sequential writer meets first, walking on from where the parallel
// write stopped: a value that is not finite, or the write that failed, in the piece that holds
// the first byte the file did not take.
[[noreturn]] void ThrowFirstFailure(const WriteStop& stop, const ResultSource& source, const std::string& path) {
  std::int64_t position = stop.position;
  std::size_t pending = stop.pending;
  char text[kValueRoom];
  for (std::int64_t i = stop.chunk * kChunkValues; i < source.Count(); ++i) {
    bool bad = false;
    const std::size_t size = static_cast<std::size_t>(source.Format(i, i + 1, text, bad) - text);
    if (bad) throw UserError(NotFiniteMessage(path));
    position += static_cast<std::int64_t>(size);
    pending += size;
    if (pending >= kBlockSize) {
      if (stop.writeFailure && stop.accepted < position) std::rethrow_exception(stop.writeFailure);
      pending = 0;
    }
  }
  assert(stop.writeFailure);
  std::rethrow_exception(stop.writeFailure);
}

// For a device or a pipe: formats the values in chunks on all threads, into a ring of buffers
// that a chunk reuses once the step has written the chunk that used it before, and writes them in
// order.
void WriteInOrder(ThreadPool& pool, const ResultSource& source, ResultOutput& file, const std::string& path) {
  const std::int64_t chunks = (source.Count() + kChunkValues - 1) / kChunkValues;
  const std::size_t ring = static_cast<std::size_t>(std::min<std::int64_t>(chunks, 2 * pool.ThreadCount()));
  const std::size_t room = static_cast<std::size_t>(std::min(source.Count(), kChunkValues)) * kValueRoom;
  struct Slot {
    std::unique_ptr<char[]> text;
    std::size_t size = 0;
    bool stopsAtBad = false;
  };
  std::vector<Slot> slots(ring);
  for (Slot& slot : slots) slot.text.reset(new char[room]);

  PieceWriter writer(file, true);
  std::atomic<bool> stopped{false};
  auto step = [&](std::size_t chunk) {
    const Slot& slot = slots[chunk % ring];
    writer.Take(static_cast<std::int64_t>(chunk), std::string_view(slot.text.get(), slot.size), slot.stopsAtBad);
    if (writer.Stop()) stopped.store(true, std::memory_order_relaxed);
  };
  OrderedRing stage(static_cast<std::size_t>(chunks), step);
  stage.ParallelFor(pool, static_cast<std::size_t>(chunks), [&](std::size_t chunk) {
    if (chunk >= ring) stage.WaitFor(chunk - ring);
    Slot& slot = slots[chunk % ring];
    slot.size = 0;
    slot.stopsAtBad = false;
    if (!stopped.load(std::memory_order_relaxed)) {
      const auto begin = static_cast<std::int64_t>(chunk) * kChunkValues;
      const std::int64_t end = std::min(begin + kChunkValues, source.Count());
      slot.size =
          static_cast<std::size_t>(source.Format(begin, end, slot.text.get(), slot.stopsAtBad) - slot.text.get());
    }
    stage.Ready(chunk);
  });
  if (writer.Stop()) ThrowFirstFailure(*writer.Stop(), source, path);
  writer.Finish();
}

// One chunk of a regular file's parallel write.
struct PlacedChunk {
  const char* text = nullptr;  // in the buffer of the thread that formats and writes it
  std::size_t size = 0;
  bool needed = false;  // formatted: no chunk before it had stopped the write
  bool stopsAtBad = false;
  bool positioned = false;    // the step has passed it
  std::int64_t position = 0;  // where it goes in the file, once the step has passed it
  std::size_t pending = 0;    // bytes since the end of the last piece before it
  std::exception_ptr writeFailure;
  std::int64_t accepted = 0;  // the bytes before the first one the file did not take
  std::atomic<int> written{kUnwritten};

  static constexpr int kUnwritten = 0;
  static constexpr int kWhole = 1;  // all of the chunk's values are in the file
  static constexpr int kShort = 2;  // it stopped the write, or was not needed
};

// The chunks of a regular file written through, in order: tells the file each advance of the
// prefix written without a gap, for its writeback.
class WrittenPrefix {
 public:
  WrittenPrefix(ResultOutput& file, std::vector<PlacedChunk>& chunks) : file_(file), chunks_(chunks) {}

  /// Chunk k is written (`whole`) or will not be.
  void Mark(std::size_t k, bool whole) {
    chunks_[k].written.store(whole ? PlacedChunk::kWhole : PlacedChunk::kShort);
    // As OrderedRing::Ready: a chunk marked while another thread advances is seen after it lets go.
    for (;;) {
      if (advancing_.exchange(true)) return;
      std::size_t next = next_;
      std::int64_t end = -1;
      while (next < chunks_.size() && chunks_[next].written.load() == PlacedChunk::kWhole) {
        end = chunks_[next].position + static_cast<std::int64_t>(chunks_[next].size);
        ++next;
      }
      next_ = next;
      if (end >= 0) file_.WrittenThrough(end);
      advancing_.store(false);
      if (next == chunks_.size() || chunks_[next].written.load() != PlacedChunk::kWhole) return;
    }
  }

 private:
  ResultOutput& file_;
  std::vector<PlacedChunk>& chunks_;
  std::atomic<bool> advancing_{false};
  std::size_t next_ = 0;  // read and written only by the thread that holds advancing_
};

// For a regular file: formats the values in chunks on all threads, each into a buffer of its
// thread, and has each thread write its chunk at its position, which the step settles in order
// from the lengths of the chunks before it. A thread writes its chunk once it has formatted its
// next one, so that the chunks after it need not wait for its write to learn their positions. The
// first chunk that holds a value that is not finite or whose write fails stops the write: the
// chunks after it are no longer formatted. The chunks go in ranges one after the other, so that
// the values of a later range may still be in the making while an earlier one is written.
// A thread's two buffers: one for the chunk it formats, one for the chunk it has still to write.
struct ChunkWorker {
  std::array<std::unique_ptr<char[]>, 2> buffers;
  std::size_t next = 0;                  // the buffer the next chunk is formatted into
  std::optional<std::size_t> unwritten;  // the chunk it has formatted but not written

  char* Buffer(std::size_t room) {
    std::unique_ptr<char[]>& buffer = buffers[next];
    next ^= 1;
    if (!buffer) buffer.reset(new char[room]);
    return buffer.get();
  }
};

class ChunkPlacement {
 public:
  ChunkPlacement(ResultOutput& file, std::size_t chunks)
      : file_(file),
        placed_(chunks),
        prefix_(file, placed_),
        pieces_(file, false),
        firstStop_(static_cast<std::int64_t>(chunks)) {}

  /// Chunk k's text, which format(buffer, bad) writes into `buffer` (room bytes, one of the
  /// worker's) and returns the end of, with `bad` set for a value that is not finite; none when a
  /// chunk before it has stopped the write.
  template <class Format>
  void Formatted(ChunkWorker& worker, std::size_t k, std::size_t room, Format&& format) {
    PlacedChunk& chunk = placed_[k];
    // Every chunk up to the first that stops the write is needed; firstStop only comes down.
    chunk.needed = static_cast<std::int64_t>(k) <= firstStop_.load();
    if (!chunk.needed) return;
    char* const buffer = worker.Buffer(room);
    chunk.text = buffer;
    chunk.size = static_cast<std::size_t>(format(buffer, chunk.stopsAtBad) - buffer);
    if (chunk.stopsAtBad) StopAt(static_cast<std::int64_t>(k));
  }

  /// The ordered step on chunk k, once on every chunk before it: its place in the file.
  void Position(std::size_t k) {
    PlacedChunk& chunk = placed_[k];
    chunk.position = pieces_.Position();
    chunk.pending = pieces_.Pending();
    pieces_.Take(static_cast<std::int64_t>(k), std::string_view(chunk.text, chunk.size), chunk.stopsAtBad);
    file_.Reserve(chunk.position + static_cast<std::int64_t>(chunk.size));
    chunk.positioned = true;
  }

  /// Writes chunk k, which the step has passed or never will.
  void Write(std::size_t k) {
    PlacedChunk& chunk = placed_[k];
    const bool placed = chunk.needed && chunk.positioned;
    bool whole = placed && !chunk.stopsAtBad;
    if (placed && chunk.size > 0) {
      std::size_t taken = 0;
      try {
        file_.WriteAt(chunk.position, chunk.text, chunk.size, taken);
      } catch (...) {
        chunk.writeFailure = std::current_exception();
        chunk.accepted = chunk.position + static_cast<std::int64_t>(taken);
        whole = false;
        StopAt(static_cast<std::int64_t>(k));
      }
    }
    prefix_.Mark(k, whole);
  }

  /// Formats and writes chunks [begin, end) of `source` on `pool`, the chunks before `begin`
  /// placed already. A thread writes its chunk once it has formatted its next one.
  void Place(ThreadPool& pool, const ResultSource& source, std::size_t begin, std::size_t end) {
    assert(begin <= end && end <= placed_.size());
    const std::size_t room = static_cast<std::size_t>(std::min(source.Count(), kChunkValues)) * kValueRoom;
    std::vector<ChunkWorker> workers(static_cast<std::size_t>(pool.ThreadCount()));
    OrderedRing stage(end - begin, [&](std::size_t i) { Position(begin + i); });
    stage.ParallelFor(pool, end - begin, [&](std::size_t i) {
      const std::size_t k = begin + i;
      ChunkWorker& worker = workers[static_cast<std::size_t>(pool.WorkerIndex())];
      Formatted(worker, k, room, [&](char* out, bool& bad) {
        const auto from = static_cast<std::int64_t>(k) * kChunkValues;
        return source.Format(from, std::min(from + kChunkValues, source.Count()), out, bad);
      });
      stage.Ready(i);
      if (const std::optional<std::size_t> before = std::exchange(worker.unwritten, k)) {
        stage.WaitFor(*before - begin);
        Write(*before);
      }
    });
    // The last chunk of each thread; the step has passed every chunk.
    for (ChunkWorker& worker : workers) {
      if (worker.unwritten) Write(*worker.unwritten);
    }
  }

  /// Where the write stopped, if it did.
  std::optional<WriteStop> Stop() const {
    const std::int64_t stop = firstStop_.load();
    if (stop == static_cast<std::int64_t>(placed_.size())) return std::nullopt;
    const PlacedChunk& chunk = placed_[static_cast<std::size_t>(stop)];
    return WriteStop{stop, chunk.position, chunk.pending, chunk.writeFailure, chunk.accepted};
  }

 private:
  void StopAt(std::int64_t chunk) {
    std::int64_t now = firstStop_.load();
    while (chunk < now && !firstStop_.compare_exchange_weak(now, chunk)) {
    }
  }

  ResultOutput& file_;
  std::vector<PlacedChunk> placed_;
  WrittenPrefix prefix_;
  PieceWriter pieces_;
  std::atomic<std::int64_t> firstStop_;
};

std::size_t ChunkCount(std::int64_t values) {
  return static_cast<std::size_t>((values + kChunkValues - 1) / kChunkValues);
}

void WriteInPlace(ThreadPool& pool, const ResultSource& source, ResultOutput& file, const std::string& path) {
  const std::size_t chunks = ChunkCount(source.Count());
  ChunkPlacement placement(file, chunks);
  placement.Place(pool, source, 0, chunks);
  if (const std::optional<WriteStop> stop = placement.Stop()) ThrowFirstFailure(*stop, source, path);
}

void WriteValues(ThreadPool& pool, const ResultSource& source, ResultOutput& file, const std::string& path) {
  if (file.Direct()) WriteInOrder(pool, source, file, path);
  else WriteInPlace(pool, source, file, path);
}

}  // namespace

// The parallel write of WriteInPlace, with the pass's tasks and ordered step as its own.
struct StreamedResultFile::Writing {
  Writing(const std::string& path, TargetLink link, ThreadPool& threads) : file(path, link), pool(threads) {}

  ChunkWorker& Worker() { return workers[static_cast<std::size_t>(pool.WorkerIndex())]; }

  ResultOutput file;
  ThreadPool& pool;
  double first = 0;
  std::vector<ChunkWorker> workers;
  // None for a device or a pipe, which takes its bytes in order: WriteResultFile writes it.
  std::optional<ChunkPlacement> placement;
  bool complete = false;
};

StreamedResultFile::StreamedResultFile(const std::string& path, TargetLink link, ThreadPool& pool)
    : writing_(std::make_unique<Writing>(path, link, pool)) {}

StreamedResultFile::~StreamedResultFile() = default;

void StreamedResultFile::Start(double q0, std::int32_t n) {
  assert(n >= 1);
  Writing& w = *writing_;
  w.first = q0;
  w.workers = std::vector<ChunkWorker>(static_cast<std::size_t>(w.pool.ThreadCount()));
  if (!w.file.Direct()) w.placement.emplace(w.file, static_cast<std::size_t>((n + kFillBlock - 1) / kFillBlock));
}

void StreamedResultFile::Computed(std::size_t k, std::span<const double> values) {
  Writing& w = *writing_;
  if (!w.placement) return;
  constexpr auto kRoom = static_cast<std::size_t>(kFillBlock + 1) * kValueRoom;
  w.placement->Formatted(w.Worker(), k, kRoom, [&](char* out, bool& bad) {
    bad = k == 0 && !FormatOne(w.first, out);
    for (std::size_t j = 0; !bad && j < values.size(); ++j) bad = !FormatOne(w.first - values[j], out);
    return out;
  });
}

void StreamedResultFile::Passed(std::size_t k) {
  if (writing_->placement) writing_->placement->Position(k);
}

void StreamedResultFile::Released(std::size_t k, const std::function<void(std::size_t)>& wait) {
  Writing& w = *writing_;
  if (!w.placement) return;
  if (const std::optional<std::size_t> before = std::exchange(w.Worker().unwritten, k)) {
    wait(*before);
    w.placement->Write(*before);
  }
}

void StreamedResultFile::Finished() {
  Writing& w = *writing_;
  if (!w.placement) return;
  for (ChunkWorker& worker : w.workers) {
    if (worker.unwritten) w.placement->Write(*std::exchange(worker.unwritten, std::nullopt));
  }
  w.complete = !w.placement->Stop();
}

bool StreamedResultFile::Complete() const { return writing_->complete; }

void StreamedResultFile::Commit() {
  assert(writing_->complete);
  writing_->file.Commit();
}

// The writer thread of a GrowingResultFile: it places each range of whole chunks as the values
// in it become final, and the last chunk once the count is told final.
struct GrowingResultFile::Writing {
  Writing(const std::string& path, TargetLink link, ResultValues values, std::int64_t most, int threads)
      : file(path, link), pool(threads), form(values), chunks(ChunkCount(most + 1)), placement(file, chunks) {
    if (!file.Direct()) thread = std::thread([this] { Run(); });
  }

  ~Writing() {
    {
      const std::lock_guard lock(mutex);
      abandoned = true;
    }
    changed.notify_all();
    if (thread.joinable()) thread.join();
  }

  void Run() {
    std::size_t placed = 0;
    try {
      for (;;) {
        std::unique_lock lock(mutex);
        // Whole chunks of the values final so far, or every chunk once the count is settled.
        auto ready = [&] {
          return settled ? ChunkCount(count + 1) : static_cast<std::size_t>((count + 1) / kChunkValues);
        };
        changed.wait(lock, [&] { return abandoned || ready() > placed || settled; });
        if (abandoned) return;
        const std::size_t to = ready();
        const bool last = settled;
        const ResultSource source(first, std::span<const double>(samples, static_cast<std::size_t>(count)), form);
        lock.unlock();
        if (to > placed) placement.Place(pool, source, placed, to);
        placed = to;
        if (placement.Stop()) break;
        if (last) {
          complete = true;
          break;
        }
      }
    } catch (...) {
      // Whatever it was, the caller's WriteResultFile meets it again, or writes the file.
    }
    const std::lock_guard lock(mutex);
    done = true;
    changed.notify_all();
  }

  ResultOutput file;
  ThreadPool pool;
  ResultValues form;
  std::size_t chunks;
  ChunkPlacement placement;
  std::mutex mutex;
  std::condition_variable changed;
  double first = 0;
  const double* samples = nullptr;
  std::int64_t count = -1;  // the samples final so far; -1 before the first
  bool settled = false;     // count is the last
  bool abandoned = false;
  bool done = false;
  bool complete = false;  // written by the thread before done, read once done
  std::thread thread;
};

GrowingResultFile::GrowingResultFile(const std::string& path, TargetLink link, ResultValues form, std::int64_t most,
                                     int threads)
    : writing_(std::make_unique<Writing>(path, link, form, most, threads)) {}

GrowingResultFile::~GrowingResultFile() = default;

void GrowingResultFile::Final(double first, const double* samples, std::int64_t count) {
  Writing& w = *writing_;
  {
    const std::lock_guard lock(w.mutex);
    assert(count >= w.count && count + 1 <= static_cast<std::int64_t>(w.chunks) * kChunkValues);
    w.first = first;
    w.samples = samples;
    w.count = count;
  }
  w.changed.notify_all();
}

bool GrowingResultFile::Finish(std::int64_t count) {
  Writing& w = *writing_;
  if (!w.thread.joinable()) return false;
  std::unique_lock lock(w.mutex);
  assert(count == w.count);
  w.settled = true;
  w.changed.notify_all();
  w.changed.wait(lock, [&] { return w.done; });
  return w.complete;
}

void GrowingResultFile::Commit() {
  assert(writing_->complete);
  writing_->file.Commit();
}

void WriteResultFile(const std::string& path, double first, std::span<const double> samples, ResultValues form,
                     TargetLink link, ThreadPool& pool) {
  ResultOutput file(path, link);
  WriteValues(pool, ResultSource(first, samples, form), file, path);
  file.Commit();
}

void WriteResultFiles(std::span<const ResultFileContent> files, ThreadPool& pool) {
  std::vector<std::unique_ptr<ResultOutput>> outputs;
  for (const ResultFileContent& file : files)
    outputs.push_back(std::make_unique<ResultOutput>(file.path, TargetLink::Follow));
  std::vector<ResultOutput*> together;
  for (std::size_t k = 0; k < files.size(); ++k) {
    WriteValues(pool, ResultSource(files[k].first, files[k].samples, ResultValues::AsStored), *outputs[k],
                files[k].path);
    together.push_back(outputs[k].get());
  }
  ResultOutput::CommitTogether(together);
}

}  // namespace varento
