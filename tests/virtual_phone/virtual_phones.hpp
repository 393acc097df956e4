// Several virtual phones at once, each in a socket of its own on the virtual USB bus 250, with a
// stand-in of the system's USB device tree (/sys/bus/usb/devices) that describes them as the
// kernel would: one node per plugged phone, named after its socket ("250-1"), holding its bus
// and device numbers and its descriptor strings. Unplugging a phone takes its node away;
// plugging it back gives it the next device number in the same socket, as a real re-plug does.
//
// Each phone has its own control file (see virtual_phone.hpp, and the driver's own block of
// keys for several phones: `refuse_claim=1` refuses the USB claim as when another program holds
// the phone); all of them name one journal in which the phone's port driver notes the loads of
// libgphoto2's port list ("list") and any two threads inside the driver at once while
// libgphoto2 loads modules ("overlap").
//
// Points this process's libgphoto2 at the phones (IOLIBS, QVX_VIRTUAL_PHONE) while it lives.
// Not thread-safe: one test thread drives it.
#pragma once

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/virtual_phone/virtual_phone.hpp"
#include "tests/virtual_phone/virtual_phone_ids.hpp"

namespace qvx::vphone {

class VirtualPhones {
  public:
    struct Spec {
        std::string kind = "android";
        std::string serial;  // empty: the phone has no USB serial
        std::string lines;   // more control lines: files, behaviours
        bool plugged = true;
    };

    static constexpr int kBus = 250;

    VirtualPhones(const std::filesystem::path& folder, std::vector<Spec> phones)
        : folder_(folder), specs_(std::move(phones)), devnums_(specs_.size(), 0) {
        std::filesystem::create_directories(usb_root());
        std::string paths;
        for (std::size_t i = 0; i < specs_.size(); ++i) {
            const auto control = control_of(i);
            const auto& s = specs_[i];
            std::ofstream(control, std::ios::binary | std::ios::trunc)
                << "kind=" << s.kind << "\nserial=" << s.serial
                << "\njournal=" << journal_path().string() << "\npresent=0\n"
                << s.lines << "\n";
            if (s.plugged)
                plug(i);
            paths += (paths.empty() ? "" : ":") + control.string();
        }
        if (const char* dir = iolibs())
            ::setenv("IOLIBS", dir, 1);
        ::setenv("QVX_VIRTUAL_PHONE", paths.c_str(), 1);
    }
    ~VirtualPhones() {
        ::unsetenv("QVX_VIRTUAL_PHONE");
        ::unsetenv("IOLIBS");
    }
    VirtualPhones(const VirtualPhones&) = delete;
    VirtualPhones& operator=(const VirtualPhones&) = delete;

    // The stand-in of /sys/bus/usb/devices, and of /dev/bus/usb (empty: no access rules).
    std::filesystem::path usb_root() const { return folder_ / "sys-bus-usb-devices"; }
    std::filesystem::path dev_root() const { return folder_ / "dev-bus-usb"; }

    // The libgphoto2 port of a plugged phone ("usb:250,003"), and its device node.
    std::string port(std::size_t i) const { return fmt::format("usb:{},{:03}", kBus, devnums_[i]); }
    std::string device_node(std::size_t i) const {
        return fmt::format("/dev/bus/usb/{:03}/{:03}", kBus, devnums_[i]);
    }

    // Takes the phone out of its socket.
    void unplug(std::size_t i) {
        set(i, "present=0");
        std::filesystem::remove_all(node_of(i));
    }

    // Puts the phone into its socket, at the bus's next device number.
    void plug(std::size_t i) {
        devnums_[i] = ++last_devnum_;
        const auto node = node_of(i);
        std::filesystem::create_directories(node);
        const auto ids = phone_ids(specs_[i].kind);
        const auto attribute = [&](const char* name, const std::string& value) {
            std::ofstream(node / name, std::ios::binary | std::ios::trunc) << value << "\n";
        };
        attribute("busnum", std::to_string(kBus));
        attribute("devnum", std::to_string(devnums_[i]));
        attribute("idVendor", fmt::format("{:04x}", ids.vendor));
        attribute("idProduct", fmt::format("{:04x}", ids.product));
        attribute("manufacturer", ids.manufacturer);
        attribute("product", ids.model);
        if (!specs_[i].serial.empty())
            attribute("serial", specs_[i].serial);
        set(i, fmt::format("address={},{:03}\npresent=1", kBus, devnums_[i]));
    }

    // Changes a phone: "refuse_claim=0", ...
    void set(std::size_t i, const std::string& line) const {
        std::ofstream(control_of(i), std::ios::binary | std::ios::app) << line << "\n";
    }

    // How many times the driver noted `event` so far.
    std::size_t journal_count(std::string_view event) const {
        std::ifstream in(journal_path(), std::ios::binary);
        std::size_t n = 0;
        for (std::string line; std::getline(in, line);)
            n += line == event;
        return n;
    }

  private:
    std::filesystem::path control_of(std::size_t i) const {
        return folder_ / ("phone-" + std::to_string(i + 1) + ".conf");
    }
    std::filesystem::path node_of(std::size_t i) const {
        return usb_root() / fmt::format("{}-{}", kBus, i + 1);
    }
    std::filesystem::path journal_path() const { return folder_ / "phones.journal"; }

    std::filesystem::path folder_;
    std::vector<Spec> specs_;
    std::vector<int> devnums_;
    int last_devnum_ = 0;
};

}  // namespace qvx::vphone
