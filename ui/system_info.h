// SPDX-License-Identifier: GPL-3.0-or-later
// "System Info. " of the About window: finds the system-information tool through the Windows
// registry and starts it. The registry and the starter are interfaces so that the steps can be
// driven without Windows; elsewhere the registry finds nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace varento {

inline constexpr std::string_view kSysInfoUnavailable = "La información del sistema no está disponible en este momento";

/// The three advapi32 calls that reading one value needs, with their Windows result codes
/// (0 is success) and narrow texts in the system's code page.
class RegistryApi {
 public:
  using Key = std::uintptr_t;
  static constexpr Key kLocalMachine = 0x80000002;  // HKEY_LOCAL_MACHINE
  static constexpr unsigned long kStringType = 1;   // REG_SZ

  virtual ~RegistryApi() = default;
  /// RegOpenKeyExA for reading: query values only.
  virtual long OpenKey(Key root, const std::string& subKey, Key& opened) = 0;
  /// RegQueryValueExA: `size` is the buffer's size on entry and the bytes of data on return.
  virtual long QueryValue(Key key, const std::string& valueName, unsigned long& type, unsigned char* data,
                          unsigned long& size) = 0;
  virtual void CloseKey(Key key) = 0;
};

/// Starting a program and testing for a file.
class ProgramStarter {
 public:
  virtual ~ProgramStarter() = default;
  /// Starts the program at `path` in a normal window that takes the focus; false when it fails.
  virtual bool Start(const std::string& path) = 0;
  virtual bool FileExists(const std::string& path) = 0;
};

inline constexpr std::size_t kRegistryBufferSize = 1024;

/// Reads the value `valueName` of `root`\`keyName` into `text`. False (and `text` empty) when the
/// key does not open or the value cannot be read into the 1024-byte buffer. A value that is not
/// a string is read but yields an empty text.
bool GetKeyValue(RegistryApi& registry, RegistryApi::Key root, std::string_view keyName, std::string_view valueName,
                 std::string& text);

/// Finds and starts the system-information tool; false when the user must be told that it is
/// not available (kSysInfoUnavailable).
bool StartSysInfo(RegistryApi& registry, ProgramStarter& starter);

/// The system's registry: advapi32 on Windows, one that holds no keys elsewhere.
std::unique_ptr<RegistryApi> SystemRegistry();

}  // namespace varento
