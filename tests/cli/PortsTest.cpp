// --list-ports over a made-up /dev and /sys: which devices are listed, in which order, with
// which names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/Ports.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

class FakeRoot {
public:
    void File(const std::string& path, const std::string& text = "") {
        fs::create_directories((root_ / path).parent_path());
        std::ofstream(root_ / path) << text;
    }
    void Link(const std::string& path, const std::string& target) {
        fs::create_directories((root_ / path).parent_path());
        fs::create_symlink(target, root_ / path);
    }
    std::string List() const {
        std::ostringstream out;
        cli::ListPorts(out, root_);
        return out.str();
    }

private:
    h8test::TempDir tmp_{"h8ports"};
    fs::path root_ = tmp_.path();
};

TEST(ListPorts, UsbAdaptersTheirStableNamesAndRealUartsOnly) {
    FakeRoot r;
    for (const char* dev :
         {"ttyUSB1", "ttyUSB0", "ttyACM0", "ttyS0", "ttyS1", "ttyS10", "ttyS2", "ttyUSBx", "tty0"})
        r.File(std::string("dev/") + dev);
    // An FTDI adapter: the tty under the interface under the USB device.
    const std::string usb = "sys/devices/pci0000:00/usb1/1-1";
    r.File(usb + "/idVendor", "0403\n");
    r.File(usb + "/idProduct", "6001\n");
    r.File(usb + "/manufacturer", "FTDI\n");
    r.File(usb + "/product", "FT232R USB UART\n");
    r.File(usb + "/serial", "A50285BI\n");
    r.File(usb + "/1-1:1.0/ttyUSB0/uevent");
    r.Link("sys/class/tty/ttyUSB0/device", "../../../devices/pci0000:00/usb1/1-1/1-1:1.0/ttyUSB0");
    // A second adapter without strings, and an ACM device whose sysfs tells nothing.
    r.File("sys/devices/pci0000:00/usb2/2-1/idVendor", "10c4\n");
    r.File("sys/devices/pci0000:00/usb2/2-1/idProduct", "ea60\n");
    r.File("sys/devices/pci0000:00/usb2/2-1/2-1:1.0/ttyUSB1/uevent");
    r.Link("sys/class/tty/ttyUSB1/device", "../../../devices/pci0000:00/usb2/2-1/2-1:1.0/ttyUSB1");
    // On-board ports: ttyS0 and ttyS10 have a UART, ttyS1 none (type 0), ttyS2 no sysfs entry.
    r.File("sys/class/tty/ttyS0/type", "4\n");
    r.File("sys/class/tty/ttyS1/type", "0\n");
    r.File("sys/class/tty/ttyS10/type", "4\n");
    r.Link("dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "../../ttyUSB0");
    r.Link("dev/serial/by-id/usb-Silicon_Labs-if00-port0", "../../ttyUSB1");
    r.Link("dev/serial/by-id/usb-gone-if00", "../../ttyUSB7");
    EXPECT_EQ(r.List(), "/dev/ttyUSB0  USB 0403:6001 FTDI FT232R USB UART, serial A50285BI\n"
                        "    /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n"
                        "/dev/ttyUSB1  USB 10c4:ea60\n"
                        "    /dev/serial/by-id/usb-Silicon_Labs-if00-port0\n"
                        "/dev/ttyACM0  USB modem (CDC ACM)\n"
                        "/dev/ttyS0  on-board UART 16550A\n"
                        "/dev/ttyS10  on-board UART 16550A\n");
}

TEST(ListPorts, SaysSoWhenThereIsNone) {
    FakeRoot r;
    r.File("dev/ttyS0");
    r.File("sys/class/tty/ttyS0/type", "0\n");
    EXPECT_EQ(r.List(), "no serial ports found (/dev/ttyUSB*, /dev/ttyACM*, /dev/ttyS* with a UART)\n");
}

} // namespace
