/*
 * Turns the kernel's USB device folder into sorted device records, instance ids, and a text that
 * callers can compare to notice a change. The records and the ids share one listing step, which
 * drops interface nodes and root hubs and sorts the names, and both then read each node's
 * attribute files. The signature takes a path of its own: it lists the folder directly, reads two
 * numbers per node and stats the matching device file. No state is kept between calls, so each
 * result reflects the tree as it was while being read.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <optional>
#include <string_view>

#include "platform/fs.hpp"
#include "platform/usb_list.hpp"

namespace qvx::usb {
namespace {

// The first line of a small attribute file, trimmed; absent when it cannot be read.
std::optional<std::string> read_attribute(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string line;
    std::getline(in, line);
    const auto begin = line.find_first_not_of(" \t\r\n");
    // A blank or empty file yields an empty string, not nullopt, so callers can tell it from a
    // file that would not open.
    if (begin == std::string::npos)
        return std::string();
    const auto end = line.find_last_not_of(" \t\r\n");
    return line.substr(begin, end - begin + 1);
}

bool is_hex4(std::string_view s) {
    return s.size() == 4 &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// A serial can stand as an instance component only when it is plain printable text without
// the id's separators.
bool usable_serial(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) {
        return c > 0x20 && c < 0x7F && c != '\\' && c != '#' && c != '&';
    });
}

// Works on ASCII ranges only, so the result does not depend on the locale and bytes above 0x7F
// pass through unchanged.
std::string upper_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// The device nodes under `root`: interface nodes and root hubs are no devices of their own.
// Nothing when the folder cannot be read.
std::optional<std::vector<std::string>> device_node_names(const std::filesystem::path& root) {
    auto entries = fs::list_dir(root);
    if (!entries)
        return std::nullopt;
    std::vector<std::string> names;
    for (const auto& e : *entries) {
        if (e.name.find(':') != std::string::npos || e.name.starts_with("usb"))
            continue;
        names.push_back(e.name);
    }
    // The order is by text, not by number: "1-10" comes before "1-2".
    std::sort(names.begin(), names.end());
    return names;
}

int small_number(const std::optional<std::string>& text) {
    // The digit and length checks keep std::stoi from throwing or overflowing: "12" gives 12,
    // while "", "12a" and "1234" all give 0.
    if (!text || text->empty() || text->size() > 3 ||
        !std::all_of(text->begin(), text->end(),
                     [](unsigned char c) { return c >= '0' && c <= '9'; }))
        return 0;
    return std::stoi(*text);
}

std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// A small decimal attribute read with one open and one read (this runs on every watch tick).
std::optional<unsigned> decimal_attribute(const std::filesystem::path& path) {
    // O_NOFOLLOW makes the open fail if the attribute itself is a symbolic link, and O_NONBLOCK
    // keeps it from waiting on something like a FIFO.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    char buf[32];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n <= 0)
        return std::nullopt;
    unsigned value = 0;
    // The buffer has no terminator, so the parse is bounded by n. It stops at the first non-digit:
    // "12\n" gives 12, and a value too large for unsigned gives nullopt.
    const auto [p, ec] = std::from_chars(buf, buf + n, value);
    if (ec != std::errc() || p == buf)
        return std::nullopt;
    return value;
}

// "003", as /dev/bus/usb names buses and devices.
std::string three_digits(unsigned n) {
    std::string s = std::to_string(n);
    return s.size() < 3 ? std::string(3 - s.size(), '0') + s : s;
}

}  // namespace

std::string device_signature(const std::filesystem::path& root,
                             const std::filesystem::path& dev_root) {
    auto entries = fs::list_dir(root);
    if (!entries)
        return {};
    std::vector<std::string> parts;
    for (const auto& e : *entries) {
        // Only interface nodes are dropped here; root hubs stay in the signature, unlike in the
        // device lists.
        if (e.name.find(':') != std::string::npos)
            continue;
        const auto node = root / e.name;
        const auto bus = decimal_attribute(node / "busnum");
        const auto dev = decimal_attribute(node / "devnum");
        std::string part = e.name;
        // A node that vanishes between the listing and these reads contributes its bare name,
        // which still differs from its full entry.
        if (bus && dev) {
            part += '@' + std::to_string(*bus) + '.' + std::to_string(*dev);
            struct stat st {};
            const auto dev_node = dev_root / three_digits(*bus) / three_digits(*dev);
            if (::stat(dev_node.c_str(), &st) == 0)
                part += '/' + std::to_string(st.st_mode) + '.' + std::to_string(st.st_uid) + '.' +
                        std::to_string(st.st_gid) + '.' + std::to_string(st.st_ctim.tv_sec) + '.' +
                        std::to_string(st.st_ctim.tv_nsec);
        }
        parts.push_back(std::move(part));
    }
    // Sorting makes the text depend on the entries alone, not on the order in which the folder
    // returned them.
    std::sort(parts.begin(), parts.end());
    std::string out;
    for (const auto& p : parts) {
        out += p;
        out += ';';
    }
    return out;
}

std::optional<std::vector<UsbNode>> read_nodes(const std::filesystem::path& root) {
    const auto names = device_node_names(root);
    if (!names)
        return std::nullopt;
    std::vector<UsbNode> out;
    for (const auto& name : *names) {
        const auto node = root / name;
        const auto vendor = read_attribute(node / "idVendor");
        // A node needs a vendor id of exactly four hex digits to be listed; a bad product id only
        // leaves that field empty.
        if (!vendor || !is_hex4(*vendor))
            continue;
        const auto product = read_attribute(node / "idProduct");
        out.push_back({.node = name,
                       .vendor_id = lower_ascii(*vendor),
                       .product_id = product && is_hex4(*product) ? lower_ascii(*product) : "",
                       .manufacturer = read_attribute(node / "manufacturer").value_or(""),
                       .product = read_attribute(node / "product").value_or(""),
                       .bus = small_number(read_attribute(node / "busnum")),
                       .device = small_number(read_attribute(node / "devnum"))});
    }
    return out;
}

std::vector<UsbNode> list_nodes(const std::filesystem::path& root) {
    return read_nodes(root).value_or(std::vector<UsbNode>{});
}

std::vector<std::string> list_instance_ids(const std::filesystem::path& root) {
    std::vector<std::string> ids;
    for (const auto& name : device_node_names(root).value_or(std::vector<std::string>{})) {
        const auto node = root / name;
        const auto vendor = read_attribute(node / "idVendor");
        if (!vendor || !is_hex4(*vendor))
            continue;
        std::string id = "USB\\VID_" + *vendor;
        const auto product = read_attribute(node / "idProduct");
        if (product && is_hex4(*product))
            id += "&PID_" + *product;
        const auto serial = read_attribute(node / "serial");
        id += '\\';
        // The node name stands in for a missing or unusable serial: vendor 05ac, product 12a8 at
        // node "1-2" gives "USB\VID_05AC&PID_12A8\0&1-2". Such an id follows the port, not the
        // device.
        id += serial && usable_serial(*serial) ? *serial : "0&" + name;
        // Upper-casing covers the whole id, so a serial's own letters change too: "ab12" becomes
        // "AB12".
        ids.push_back(upper_ascii(std::move(id)));
    }
    return ids;
}

}  // namespace qvx::usb
