// --list-ports: the serial devices a user may name with --port.
#pragma once

#include <filesystem>
#include <ostream>

namespace cli {

// Lists /dev/ttyUSB*, /dev/ttyACM* and the /dev/ttyS* that have a UART behind them, each
// with its /dev/serial/by-id names and, for USB adapters, vendor, product and serial number
// from sysfs. `root` stands for "/" (a folder holding dev/ and sys/ for the tests); the
// names printed are always from "/". On Windows: the ports Windows knows, with the names
// Device Manager shows (`root` unused).
void ListPorts(std::ostream& out, const std::filesystem::path& root = "/");

} // namespace cli
