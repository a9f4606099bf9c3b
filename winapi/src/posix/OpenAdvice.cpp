// What a user can do about a device that would not open, for the failures whose system text
// says only what went wrong ("Inappropriate ioctl for device", "Device or resource busy").
#include <grp.h>
#include <sys/stat.h>

#include <cerrno>

#include "../LastError.h"

namespace winapi::detail {

std::string OpenFailureAdvice(int err, const std::string& device) {
    switch (err) {
    case ENOTTY:
        return "not a serial port: name the serial adapter's device (such as /dev/ttyUSB0; "
               "h8prog-cli --list-ports lists them)";
    case EBUSY:
        // The lock of another writer, or a terminal held exclusively.
        return "in use by another program (a terminal program, ModemManager, another h8prog): close it, "
               "then try again";
    case EACCES:
    case EPERM: {
        struct stat st {};
        const group* g = ::stat(device.c_str(), &st) == 0 ? ::getgrgid(st.st_gid) : nullptr;
        // Joining root's group would give far more than the port, and usually not the port.
        if (g != nullptr && st.st_gid != 0 && (st.st_mode & S_IWGRP) != 0) {
            return std::string("no permission to open it: join its group ") + g->gr_name +
                   " (sudo usermod -aG " + g->gr_name + " $USER, then log in again)";
        }
        return "no permission to open it, and only root may: ask the administrator to give the device to "
               "group dialout (a udev rule)";
    }
    default: return {};
    }
}

} // namespace winapi::detail
