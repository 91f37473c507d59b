// The driver library's system calls on Windows (see driver_system.h). There
// is no parallel port here (reaching one needs a kernel driver): the library
// serves a serial trigger box on a COM port, or a file standing for the port
// space.
#include <windows.h>

#include <cctype>

#include "port/driver/driver_system.h"
#include "port/driver/port_file.h"
#include "port/driver/serial_port.h"
#include "port/driver/windows_reason.h"

namespace portio {
namespace {

constexpr char device_fix[] =
    "set PORTIO_DEVICE to the trigger box's COM port (COM3, or \\\\.\\COM12; Device Manager under \"Ports (COM & "
    "LPT)\", or mode in a console, lists them) or to a port space file";

// A device (COM3, \\.\COM12, LPT1, NUL) looks like a file to
// GetFileAttributes; the system's list of device names tells them apart.
bool is_regular_file(const std::string& path) {
  char target[MAX_PATH];
  if (path.rfind("\\\\.\\", 0) == 0 || QueryDosDeviceA(path.c_str(), target, sizeof target) != 0) return false;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}

// LPT1 to LPT9, with or without the device prefix.
bool names_a_parallel_port(const std::string& device) {
  std::string name = device.rfind("\\\\.\\", 0) == 0 ? device.substr(4) : device;
  for (char& letter : name) letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  return name.size() == 4 && name.compare(0, 3, "LPT") == 0 && std::isdigit(static_cast<unsigned char>(name[3]));
}

}  // namespace

std::string windows_reason(unsigned long error) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
      MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&text), 0, nullptr);
  std::string reason = length > 0 && text ? std::string(text, length) : "unknown error";
  LocalFree(text);
  // The system's sentence ends with a full stop and a line break; the line goes on after it.
  while (!reason.empty() && (std::isspace(static_cast<unsigned char>(reason.back())) || reason.back() == '.'))
    reason.pop_back();
  return reason + " (error " + std::to_string(error) + ")";
}

std::string environment_variable(const char* name) {
  // The process's own block, which the host's setenv changes, not a copy
  // that a C runtime took at start-up.
  char small[512];
  const DWORD length = GetEnvironmentVariableA(name, small, sizeof small);
  if (length < sizeof small) return std::string(small, length);
  std::string value(length, '\0');
  const DWORD copied = GetEnvironmentVariableA(name, value.data(), length);
  value.resize(copied < length ? copied : 0);
  return value;
}

ChosenPorts open_system_ports(const std::string& device, const std::string& baud) {
  const auto refused = [](std::string line) {
    ChosenPorts none;
    none.failures.push_back(std::move(line));
    return none;
  };
  if (device.empty())
    return refused(device_failure("find", "a port", "PORTIO_DEVICE is not set, and this library reaches no parallel "
                                  "port on Windows", device_fix));
  if (names_a_parallel_port(device))
    return refused(device_failure("use", device, "this library reaches no parallel port on Windows (that needs a "
                                  "kernel driver)", device_fix));
  OpenedBackend opened = is_regular_file(device) ? open_port_space(device, device_fix)
                                                 : open_serial_port(device, baud);
  if (!opened.backend) return refused(std::move(opened.failure));
  std::vector<std::unique_ptr<PortBackend>> backends;
  backends.push_back(std::move(opened.backend));
  return {Ports(std::move(backends)), {}};
}

void keep_library_loaded() {
  HMODULE library = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<const char*>(&keep_library_loaded), &library);
}

long long monotonic_microseconds() {
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  // Whole seconds first: the count times a million could overflow.
  const long long per_second = frequency.QuadPart;
  return count.QuadPart / per_second * 1000000 + count.QuadPart % per_second * 1000000 / per_second;
}

// Appending only, shared with readers and other writers; a file of another
// kind (a pipe, a console, a COM port) is closed again at once, before any
// write.
TraceFile::Opening TraceFile::open(const std::string& path) {
  close();
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)))
    return {true, {}};
  const HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {false, windows_reason(GetLastError())};
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return {true, {}};
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
  return {};
}

void TraceFile::close() {
  if (is_open()) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = closed;
}

// FILE_APPEND_DATA alone puts every write at the end of the file.
void TraceFile::append(const char* line, std::size_t length) {
  DWORD written = 0;
  WriteFile(reinterpret_cast<HANDLE>(handle_), line, static_cast<DWORD>(length), &written, nullptr);
}

}  // namespace portio
