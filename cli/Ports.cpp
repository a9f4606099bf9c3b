#include "cli/Ports.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace cli {

namespace fs = std::filesystem;

namespace {

// One line of a sysfs attribute, without the trailing blanks; empty when it cannot be read.
std::string Attribute(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ' || line.back() == '\r'))
        line.pop_back();
    return line;
}

// "ttyUSB12" -> prefix "ttyUSB", number 12; false for names that are not prefix + digits.
bool Split(const std::string& name, const std::string& prefix, unsigned long& number) {
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string digits = name.substr(prefix.size());
    if (digits.size() > 6 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    number = std::stoul(digits);
    return true;
}

const char* UartName(int type) {
    switch (type) {
    case PORT_8250: return "8250";
    case PORT_16450: return "16450";
    case PORT_16550: return "16550";
    case PORT_16550A: return "16550A";
    case PORT_16650: return "16650";
    case PORT_16750: return "16750";
    default: return nullptr;
    }
}

// The UART type of an on-board port: sysfs first (readable by everyone), else the driver's
// own answer when the device can be opened. PORT_UNKNOWN: no UART answers at that address.
int UartType(const fs::path& root, const std::string& name) {
    const std::string fromSysfs = Attribute(root / "sys/class/tty" / name / "type");
    if (!fromSysfs.empty()) return std::atoi(fromSysfs.c_str());
    const int fd = ::open((root / "dev" / name).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return PORT_UNKNOWN;
    serial_struct info{};
    const int type = ::ioctl(fd, TIOCGSERIAL, &info) == 0 ? info.type : PORT_UNKNOWN;
    ::close(fd);
    return type;
}

// Vendor, product and serial number of the USB device behind a tty: the nearest folder up
// from its sysfs device that has an idVendor.
std::string UsbDescription(const fs::path& root, const std::string& name) {
    std::error_code ec;
    const fs::path sys = fs::weakly_canonical(root / "sys", ec);
    fs::path dir = fs::canonical(root / "sys/class/tty" / name / "device", ec);
    if (ec) return {};
    for (; !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
        if (dir == sys) break;
        if (!fs::exists(dir / "idVendor", ec)) continue;
        std::string text = "USB " + Attribute(dir / "idVendor") + ":" + Attribute(dir / "idProduct");
        for (const char* attr : {"manufacturer", "product"})
            if (const std::string v = Attribute(dir / attr); !v.empty()) text += " " + v;
        if (const std::string serial = Attribute(dir / "serial"); !serial.empty())
            text += ", serial " + serial;
        return text;
    }
    return {};
}

// What keeps the user from the device, if anything: the group to join, where joining one
// gives the device (not root's group, which would give far more and usually not the device).
std::string Access(const fs::path& device) {
    if (::access(device.c_str(), R_OK | W_OK) == 0) return {};
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0) return {};
    const group* g = ::getgrgid(st.st_gid);
    if (g != nullptr && st.st_gid != 0 && (st.st_mode & S_IWGRP) != 0)
        return std::string("no access for you: the device belongs to group ") + g->gr_name;
    return "no access for you: only root may open it; an administrator can give it to group dialout";
}

struct Port {
    int kind; // order of the prefixes
    unsigned long number;
    std::string name, description;
    std::vector<std::string> byId;
};

} // namespace

void ListPorts(std::ostream& out, const fs::path& root) {
    static const char* const prefixes[] = {"ttyUSB", "ttyACM", "ttyS"};
    std::vector<Port> ports;
    std::error_code ec;
    for (fs::directory_iterator it(root / "dev", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        for (int kind = 0; kind < 3; ++kind) {
            unsigned long number = 0;
            if (!Split(name, prefixes[kind], number)) continue;
            Port p{kind, number, name, {}, {}};
            if (kind == 2) {
                const int type = UartType(root, name);
                if (type == PORT_UNKNOWN) break;
                const char* uart = UartName(type);
                p.description =
                    std::string("on-board UART ") + (uart ? uart : "type " + std::to_string(type));
            } else {
                p.description = UsbDescription(root, name);
                if (p.description.empty())
                    p.description = kind == 0 ? "USB serial adapter" : "USB modem (CDC ACM)";
            }
            ports.push_back(std::move(p));
            break;
        }
    }
    std::sort(ports.begin(), ports.end(), [](const Port& a, const Port& b) {
        return std::tie(a.kind, a.number) < std::tie(b.kind, b.number);
    });
    // The stable names: each link in /dev/serial/by-id resolves to one of the devices.
    for (fs::directory_iterator it(root / "dev/serial/by-id", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e;
        const fs::path target = fs::canonical(it->path(), e);
        if (e) continue;
        for (auto& p : ports)
            if (fs::equivalent(target, root / "dev" / p.name, e))
                p.byId.push_back("/dev/serial/by-id/" + it->path().filename().string());
    }
    if (ports.empty()) {
        out << "no serial ports found (/dev/ttyUSB*, /dev/ttyACM*, /dev/ttyS* with a UART)\n";
        return;
    }
    for (auto& p : ports) {
        out << "/dev/" << p.name << "  " << p.description;
        if (const std::string access = Access(root / "dev" / p.name); !access.empty())
            out << "  (" << access << ")";
        out << '\n';
        std::sort(p.byId.begin(), p.byId.end());
        for (const auto& id : p.byId) out << "    " << id << '\n';
    }
}

} // namespace cli
