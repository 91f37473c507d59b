// The system's text for a Windows error code, as the driver library's lines
// give it: "The system cannot find the file specified (error 2)".
#ifndef PORT_DRIVER_WINDOWS_REASON_H
#define PORT_DRIVER_WINDOWS_REASON_H

#include <string>

namespace portio {

std::string windows_reason(unsigned long error);

}  // namespace portio

#endif
