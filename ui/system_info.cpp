// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/system_info.h"

#include <array>

#ifdef _WIN32
#include <windows.h>
#endif

namespace varento {

namespace {

// Looks for the path of the system-information program in two registry places and starts what it
// finds. StartSysInfo() drives the search and reads each value through GetKeyValue(), which opens
// the key, queries it into a fixed buffer and closes it again. Both work on the RegistryApi they
// are given; SystemRegistry() chooses the one for the platform.
constexpr std::string_view kMsInfoKey = "SOFTWARE\\Microsoft\\Shared Tools\\MSINFO";
constexpr std::string_view kMsInfoValue = "PATH";
constexpr std::string_view kSharedToolsKey = "SOFTWARE\\Microsoft\\Shared Tools Location";
constexpr std::string_view kSharedToolsValue = "MSINFO";
constexpr std::string_view kMsInfoProgram = "\\MSINFO32.EXE";

constexpr long kFileNotFound = 2;  // ERROR_FILE_NOT_FOUND

#ifdef _WIN32
// Only reads values, so KEY_READ is all it asks for.
class Advapi32Registry final : public RegistryApi {
 public:
  long OpenKey(Key root, const std::string& subKey, Key& opened) override {
    HKEY key = nullptr;
    const LONG result = RegOpenKeyExA(reinterpret_cast<HKEY>(root), subKey.c_str(), 0, KEY_READ, &key);
    opened = reinterpret_cast<Key>(key);
    return result;
  }
  long QueryValue(Key key, const std::string& valueName, unsigned long& type, unsigned char* data,
                  unsigned long& size) override {
    DWORD valueType = 0;
    DWORD bytes = size;
    const LONG result =
        RegQueryValueExA(reinterpret_cast<HKEY>(key), valueName.c_str(), nullptr, &valueType, data, &bytes);
    type = valueType;
    size = bytes;
    return result;
  }
  void CloseKey(Key key) override { RegCloseKey(reinterpret_cast<HKEY>(key)); }
};
#else
class EmptyRegistry final : public RegistryApi {
 public:
  // With this failure GetKeyValue() returns at its first step, so StartSysInfo() finds neither
  // value and starts nothing.
  long OpenKey(Key, const std::string&, Key& opened) override {
    opened = 0;
    return kFileNotFound;
  }
  long QueryValue(Key, const std::string&, unsigned long&, unsigned char*, unsigned long& size) override {
    size = 0;
    return kFileNotFound;
  }
  void CloseKey(Key) override {}
};
#endif

}  // namespace

bool GetKeyValue(RegistryApi& registry, RegistryApi::Key root, std::string_view keyName, std::string_view valueName,
                 std::string& text) {
  text.clear();
  RegistryApi::Key key = 0;
  if (registry.OpenKey(root, std::string(keyName), key) != 0) return false;

  std::array<unsigned char, kRegistryBufferSize> buffer{};
  unsigned long type = 0;
  unsigned long size = static_cast<unsigned long>(buffer.size());
  // From here on the key is open, so both ways out close it.
  if (registry.QueryValue(key, std::string(valueName), type, buffer.data(), size) != 0 || size > buffer.size()) {
    registry.CloseKey(key);
    return false;
  }
  std::size_t length = size;
  // Registry strings may be stored with or without their final zero: the five bytes "C:\a" plus
  // zero give length 4, and the same four bytes without it also give 4.
  if (length > 0 && buffer[length - 1] == 0) --length;
  if (type == RegistryApi::kStringType) text.assign(reinterpret_cast<const char*>(buffer.data()), length);
  registry.CloseKey(key);
  return true;
}

bool StartSysInfo(RegistryApi& registry, ProgramStarter& starter) {
  std::string path;
  // Once this value can be read it decides the result: an empty path or a failed start does not
  // lead on to the second place.
  if (GetKeyValue(registry, RegistryApi::kLocalMachine, kMsInfoKey, kMsInfoValue, path)) {
    return !path.empty() && starter.Start(path);
  }
  if (GetKeyValue(registry, RegistryApi::kLocalMachine, kSharedToolsKey, kSharedToolsValue, path)) {
    // This value is a folder, so the program's name is appended: "C:\Tools" gives
    // "C:\Tools\MSINFO32.EXE". An empty folder is refused, as the name alone would point to the
    // root of the current drive.
    const std::string program = path + std::string(kMsInfoProgram);
    if (!path.empty() && starter.FileExists(program)) return starter.Start(program);
  }
  return false;
}

std::unique_ptr<RegistryApi> SystemRegistry() {
#ifdef _WIN32
  return std::make_unique<Advapi32Registry>();
#else
  return std::make_unique<EmptyRegistry>();
#endif
}

}  // namespace varento
