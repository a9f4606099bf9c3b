// --list-ports on Windows: the ports the system's serial drivers registered
// (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM), each with the name Device Manager shows for it
// (SetupAPI's friendly name, "USB Serial Port (COM3)") and its maker, where the device
// has them.
#include <windows.h>

#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "cli/Ports.h"

namespace cli {

namespace {

// Converts in two calls: the first, given no buffer, only measures, the second fills a string of
// that size. The length is passed explicitly, so no terminating null is counted or written. Empty
// input returns early because the API fails on a length of zero.
std::string Utf8(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                          nullptr, nullptr);
    std::string text(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), bytes, nullptr,
                        nullptr);
    return text;
}

// The number of "COMn", 0 for any other name (sorted last).
unsigned Number(const std::string& name) {
    if (name.size() < 4 || name.compare(0, 3, "COM") != 0) return 0;
    unsigned n = 0;
    // "COM12" gives 1, then 1 * 10 + 2 = 12. One character that is not a digit makes the whole
    // name count as unnumbered, so "COM3a" gives 0.
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return 0;
        n = n * 10 + static_cast<unsigned>(name[i] - '0');
    }
    return n;
}

// What is known of a port beyond its name, which is the key of the map. The description stays
// empty when only the device map knows the port.
struct Port {
    std::string description; // friendly name, maker
};

// Every value of SERIALCOMM is one port: its data is the port's name.
void FromDeviceMap(std::map<std::string, Port>& ports) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return;
    for (DWORD i = 0;; ++i) {
        wchar_t value[256];
        // Set anew in each round, because the call overwrites both lengths with what it stored.
        // This one counts characters, dataBytes counts bytes.
        DWORD valueLength = 256;
        wchar_t data[256] = {};
        // Registry strings need not end in a null. Holding back one wchar_t of the zeroed array
        // (510 of 512 bytes offered) keeps the text terminated.
        DWORD dataBytes = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        const LONG r = RegEnumValueW(key, i, value, &valueLength, nullptr, &type,
                                     reinterpret_cast<BYTE*>(data), &dataBytes);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r != ERROR_SUCCESS || type != REG_SZ) continue;
        // Adds the name with an empty description and leaves an entry that already exists as it
        // is.
        ports.try_emplace(Utf8(data));
    }
    RegCloseKey(key);
}

// Returns an empty string when the device lacks the property, when its type is not a string, or
// when it does not fit in the 1022 bytes offered, so callers need only test for empty.
std::wstring Property(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
    wchar_t text[512] = {};
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, reinterpret_cast<BYTE*>(text),
                                           sizeof text - sizeof(wchar_t), nullptr) ||
        (type != REG_SZ && type != REG_MULTI_SZ))
        return {};
    return text; // the first string of a REG_MULTI_SZ
}

// The ports class of Device Manager: each device's port name is in its own registry key.
void FromSetupApi(std::map<std::string, Port>& ports) {
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return;
    SP_DEVINFO_DATA device{};
    // SetupAPI checks this size and fails the enumeration if it is not set.
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE) continue;
        wchar_t name[64] = {};
        DWORD bytes = sizeof name - sizeof(wchar_t);
        DWORD type = 0;
        const bool named = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name),
                                            &bytes) == ERROR_SUCCESS &&
                           type == REG_SZ;
        // Closed before the result is tested, so that a device without a port name does not leak
        // its key.
        RegCloseKey(key);
        if (!named) continue;
        std::string description = Utf8(Property(set, device, SPDRP_FRIENDLYNAME));
        if (description.empty()) description = Utf8(Property(set, device, SPDRP_DEVICEDESC));
        const std::string maker = Utf8(Property(set, device, SPDRP_MFG));
        const std::string hardware = Utf8(Property(set, device, SPDRP_HARDWAREID));
        // A maker that begins with a parenthesis, such as "(Standard port types)", is left out.
        // The comma is added only after an existing description.
        if (!maker.empty() && maker.find('(') != 0) description += (description.empty() ? "" : ", ") + maker;
        if (!hardware.empty()) description += " [" + hardware + "]";
        // Fills in the entry from the device map, or creates one for a port that is missing there.
        ports[Utf8(name)].description = description;
    }
    SetupDiDestroyDeviceInfoList(set);
}

} // namespace

void ListPorts(std::ostream& out, const std::filesystem::path&) {
    std::map<std::string, Port> ports;
    FromDeviceMap(ports);
    FromSetupApi(ports);
    // The map orders names as text, which puts COM10 before COM3, so the entries are copied out
    // and sorted by number.
    std::vector<std::pair<std::string, Port>> sorted(ports.begin(), ports.end());
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        const unsigned na = Number(a.first), nb = Number(b.first);
        // Exactly one of the two has a number: that one comes first. Two names without a number
        // both compare as 0 and fall through to text order.
        if ((na == 0) != (nb == 0)) return na != 0;
        return na != nb ? na < nb : a.first < b.first;
    });
    if (sorted.empty()) {
        out << "no serial ports found (Windows lists none in HARDWARE\\DEVICEMAP\\SERIALCOMM)\n";
        return;
    }
    for (const auto& [name, port] : sorted) {
        out << name;
        if (!port.description.empty()) out << "  " << port.description;
        out << '\n';
    }
}

} // namespace cli
