// A libgphoto2 port driver that is a phone: it answers the PTP/MTP requests of libgphoto2's own
// ptp2 camera driver as an Android phone or an iPhone would, over a USB-type port, so tests and
// benchmarks run the real library's PTP code against phones that misbehave on demand.
//
// Loaded by libgphoto2 from the folder named by IOLIBS. What the phone is and holds is read
// from the control file named by QVX_VIRTUAL_PHONE (see virtual_phone.hpp for its lines); the
// file is read again whenever it changes, so a test changes the phone (trust it, unlock it,
// unplug it) by appending a line. The phone writes to it too: the deletions it accepted and its
// own unplugging, so that they hold across sessions and processes.
//
// Test-only: never part of the product.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <gphoto2/gphoto2-port-info-list.h>
#include <gphoto2/gphoto2-port-result.h>
#include <gphoto2/gphoto2-port.h>
// The C header names a parameter `class`; everything it includes is already in.
#define class port_class
#include <gphoto2/gphoto2-port-library.h>
#undef class
}

#include "tests/virtual_phone/virtual_phone_content.hpp"
#include "tests/virtual_phone/virtual_phone_ids.hpp"

namespace {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

// PTP codes used here.
constexpr u16 kOpGetDeviceInfo = 0x1001, kOpOpenSession = 0x1002, kOpCloseSession = 0x1003,
              kOpGetStorageIds = 0x1004, kOpGetStorageInfo = 0x1005, kOpGetObjectHandles = 0x1007,
              kOpGetObjectInfo = 0x1008, kOpGetObject = 0x1009, kOpGetThumb = 0x100A,
              kOpDeleteObject = 0x100B, kOpGetPartialObject = 0x101B,
              kOpGetObjectPropsSupported = 0x9801, kOpGetObjPropList = 0x9805,
              kOpGetPartialObject64 = 0x95C1;
constexpr u16 kRcOk = 0x2001, kRcGeneralError = 0x2002, kRcOperationNotSupported = 0x2005,
              kRcInvalidStorageId = 0x2008, kRcInvalidObjectHandle = 0x2009,
              kRcAccessDenied = 0x200F, kRcStoreNotAvailable = 0x2013,
              kRcSessionAlreadyOpen = 0x201E;
constexpr u16 kFormatAssociation = 0x3001, kFormatUndefined = 0x3000, kFormatJpeg = 0x3801,
              kFormatMp4 = 0xB982;
constexpr u32 kUntrustedStorage = 0xfeedface;

// ---- the phone's description, from the control file --------------------------------------

struct FileSpec {
    int storage = 1;
    std::string path;  // "/DCIM/Camera/IMG_0001.JPG"
    u64 size = 0;      // the real length of the content
    bool report_zero = false;
    std::string src;  // content from this local file, else generated
    // Names given verbatim (`rawfile=`): the folders from the storage's root down, then the
    // file's own name; `path` is then the key of the chain.
    std::vector<std::string> raw;
};

// What the phone does on the USB side beside PTP (parsed by `parse_usb_side`).
struct UsbSide {
    bool refuse_claim = false;
    std::string journal;
};

struct Phone {
    std::string kind = "android";  // android | android-broken-proplist | iphone
    bool present = true;
    std::string address = "250,001";  // a bus no real machine has
    std::string serial = "VPHONE0001";
    bool locked = false;
    bool trusted = true;
    bool refuse_delete = false;
    bool stall = false;
    bool read_only = false;
    bool partial = true;
    long long unplug_after = -1;
    std::vector<FileSpec> files;
    std::set<std::string> deleted;  // "storage|path"
    UsbSide usb;
    // Session faults (parsed by `parse_session_faults`).
    std::map<u16, u16> answers;            // operation -> response code that replaces its own
    std::map<std::string, u64> truncated;  // path -> bytes the phone sends of its content
    long long stall_after = -1;            // stops answering after this many content bytes
    bool report_close = false;             // appends "closed=1" when a session closes
    long long note_after = -1;             // appends "noted=1" once N objects were answered
    long long stall_after_objects = -1;    // stops answering once N objects were answered
    long long port_timeout_ms = -1;        // a stalled phone's wait, when shorter than the port's
    long long work_after_objects = -1;     // the asking thread works once N objects were answered
    bool work = false;                     // ... until work=0
};

bool yes(const std::string& v) {
    return v == "1" || v == "true" || v == "yes";
}

// ---- several phones on one bus, the USB claim, and the driver's journal --------------------
// QVX_VIRTUAL_PHONE names one control file per phone, separated by ':', each with its own
// `address=` and `serial=`. Keys:
//   refuse_claim=1   the USB claim is refused (GP_ERROR_IO_USB_CLAIM), as when another program
//                    holds the phone's interface, until refuse_claim=0
//   journal=<path>   the driver appends "list" to that file for each load of the port list
//                    and "overlap" whenever two threads are inside the entry points that run
//                    while libgphoto2 loads or unloads modules (the port list, a port's set-up,
//                    opening, probing, closing and release)
bool parse_usb_side(UsbSide& u, const std::string& k, const std::string& v) {
    if (k == "refuse_claim")
        u.refuse_claim = yes(v);
    else if (k == "journal")
        u.journal = v;
    else
        return false;
    return true;
}

// ---- names given verbatim ------------------------------------------------------------------
// Names a phone reports that a path split on '/' cannot express ("a/b.jpg", "..", "", bytes
// that are not UTF-8), each given as the hex of its bytes:
//   rawfile=<storage>|<size>|<hex of a folder name>|...|<hex of the file's name>
// Each line is an object of its own: two lines naming the same file are two files of one name
// (the second one's key ends in "#1", the next "#2", ...).
// A name goes over the wire as UTF-16 from its UTF-8; a byte that is not UTF-8 goes as the lone
// surrogate 0xDC00 + byte, and a name is cut to the 254 code units a PTP string holds.
std::string from_hex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    return out;
}

bool parse_raw_names(std::vector<FileSpec>& files, const std::string& k, const std::string& v) {
    if (k != "rawfile")
        return false;
    std::vector<std::string> f;
    std::string cur;
    for (char c : v + "|") {
        if (c != '|') {
            cur += c;
            continue;
        }
        f.push_back(cur);
        cur.clear();
    }
    if (f.size() < 3)
        return true;
    FileSpec spec;
    spec.storage = std::atoi(f[0].c_str());
    spec.size = std::strtoull(f[1].c_str(), nullptr, 10);
    spec.path = "raw:";
    for (std::size_t i = 2; i < f.size(); ++i) {
        spec.raw.push_back(from_hex(f[i]));
        spec.path += (i == 2 ? "" : "/") + f[i];
    }
    // A second file of the same names gets a key of its own (its content and its deletion).
    const auto same = std::count_if(files.begin(), files.end(),
                                    [&](const FileSpec& o) { return o.raw == spec.raw; });
    if (same > 0)
        spec.path += "#" + std::to_string(same);
    files.push_back(spec);
    return true;
}

// The UTF-16 code units a name goes over the wire as (see above).
std::vector<std::uint16_t> wire_units(const std::string& name) {
    std::vector<std::uint16_t> out;
    const auto* b = reinterpret_cast<const unsigned char*>(name.data());
    const std::size_t n = name.size();
    for (std::size_t i = 0; i < n && out.size() < 254;) {
        const unsigned c = b[i];
        const std::size_t len = c < 0x80         ? 1
                                : (c >> 5) == 6  ? 2
                                : (c >> 4) == 14 ? 3
                                : (c >> 3) == 30 ? 4
                                                 : 0;
        bool ok = len > 0 && i + len <= n;
        std::uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1f : len == 3 ? c & 0x0f : c & 0x07;
        for (std::size_t j = 1; ok && j < len; ++j) {
            ok = (b[i + j] & 0xc0) == 0x80;
            cp = cp << 6 | (b[i + j] & 0x3f);
        }
        if (!ok || (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) ||
            (len == 4 && (cp < 0x10000 || cp > 0x10ffff)) || (cp >= 0xd800 && cp <= 0xdfff)) {
            out.push_back(static_cast<std::uint16_t>(0xdc00 | c));
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            if (out.size() + 2 > 254)
                break;
            out.push_back(static_cast<std::uint16_t>(0xd800 | ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<std::uint16_t>(0xdc00 | ((cp - 0x10000) & 0x3ff)));
        } else {
            out.push_back(static_cast<std::uint16_t>(cp));
        }
        i += len;
    }
    return out;
}

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

u64 file_length(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<u64>(st.st_size) : 0;
}

// "file=<storage>|<path>|<size or empty for the source's>|<flags>|<source>"
// "many=<storage>|<folder>|<count>|<size>|<source>"
void add_files(Phone& p, const std::string& key, const std::string& value) {
    auto f = split(value, '|');
    f.resize(5);
    FileSpec spec;
    spec.storage = std::atoi(f[0].c_str());
    spec.src = f[4];
    spec.size = f[2].empty() ? file_length(spec.src) : std::strtoull(f[2].c_str(), nullptr, 10);
    if (key == "file") {
        spec.path = f[1];
        spec.report_zero = f[3].find("zero") != std::string::npos;
        p.files.push_back(spec);
        return;
    }
    const long count = std::atol(f[2].c_str());
    spec.size = std::strtoull(f[3].c_str(), nullptr, 10);
    if (spec.size == 0 && !spec.src.empty())
        spec.size = file_length(spec.src);
    for (long i = 1; i <= count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/IMG_%05ld.JPG", i);
        spec.path = f[1] + name;
        p.files.push_back(spec);
    }
}

// ---- session faults: unusual answers, cut files, a phone that stops mid-file -----------------
//   answer=<operation>|<response code>   e.g. "answer=GetObject|0x2002": that operation is
//       answered with the code instead of its own answer (GetObject, GetPartialObject and
//       GetPartialObject64 name the content reads, GetThumb, DeleteObject, GetStorageInfo,
//       OpenSession, GetObjectInfo, GetObjectHandles, GetStorageIDs, GetObjPropList)
//   truncate=<path>|<bytes>   the file's content reads announce its whole length but send only
//       its first <bytes> bytes, then the response: the file was cut while it was read
//   stall_after=N   once N content bytes were sent the phone stops answering (it appends
//       stall=1, so it stays so until the test writes stall=0); once per session
//   note_after_objects=N   the phone appends "noted=1" once it answered N object information
//       or property-list requests in a session (a test knows the driver is mid-folder)
//   stall_after_objects=N   once the phone answered N object information or property-list
//       requests in a session it stops answering at the next request (it appends stall=1, so
//       it stays so until the test writes stall=0): a listing stops mid-folder at a point the
//       test chose, however fast or slow the machine. Each new N is a new stop, so a test
//       steps a listing along with "stall_after_objects=M" then "stall=0"
//   work_after_objects=N   once the phone answered N object information or property-list
//       requests in a session, the thread that sends the next request works before its answer
//       (it spends its own processor time, saying nothing to the port) until the test writes
//       work=0; the phone appends work=1 when it begins and "worked=1" after each 20 ms of that
//       thread's processor time. To the one waiting for the driver this is the library working
//       through a large folder in silence, slowed on purpose by as much as the test wants
//   report_close=1   the phone appends "closed=1" when a session closes (a test knows that a
//       session it left to end on its own has ended)
//   port_timeout_ms=N   a stalled phone keeps the driver waiting at most N ms, when that is
//       shorter than the time-out the driver gave the port, and then the port times out; 0
//       ends each stalled read with the port's time-out at once. Without it a stalled phone
//       keeps the driver waiting until stall=0, however long that takes: no test depends on
//       how fast the machine reaches a time-out
// Whenever a request finds the phone stalled it appends "stalling=1" (once per stall), so a
// test can wait until the driver really waits on the phone, and "stall_timed_out=1" when the
// port's time-out ended such a wait (the driver was not left to wait for ever).

u16 operation_code(const std::string& name) {
    static const std::map<std::string, u16> ops = {
        {"OpenSession", kOpOpenSession},
        {"GetStorageIDs", kOpGetStorageIds},
        {"GetStorageInfo", kOpGetStorageInfo},
        {"GetObjectHandles", kOpGetObjectHandles},
        {"GetObjectInfo", kOpGetObjectInfo},
        {"GetObject", kOpGetObject},
        {"GetThumb", kOpGetThumb},
        {"DeleteObject", kOpDeleteObject},
        {"GetPartialObject", kOpGetPartialObject},
        {"GetPartialObject64", kOpGetPartialObject64},
        {"GetObjPropList", kOpGetObjPropList},
    };
    const auto it = ops.find(name);
    return it == ops.end() ? 0 : it->second;
}

void parse_session_faults(Phone& p, const std::string& k, const std::string& v) {
    if (k == "answer") {
        const auto f = split(v, '|');
        if (f.size() != 2)
            return;
        const u16 op = operation_code(f[0]);
        const auto code = static_cast<u16>(std::strtoul(f[1].c_str(), nullptr, 0));
        if (op == 0)
            return;
        if (code == 0)
            p.answers.erase(op);
        else
            p.answers[op] = code;
        // A content read is a content read, whichever operation the driver picked.
        if (op == kOpGetObject) {
            for (u16 read : {kOpGetPartialObject, kOpGetPartialObject64})
                code == 0 ? void(p.answers.erase(read)) : void(p.answers[read] = code);
        }
    } else if (k == "truncate") {
        const auto f = split(v, '|');
        if (f.size() == 2)
            p.truncated[f[0]] = std::strtoull(f[1].c_str(), nullptr, 10);
    } else if (k == "stall_after") {
        p.stall_after = std::atoll(v.c_str());
    } else if (k == "report_close") {
        p.report_close = yes(v);
    } else if (k == "note_after_objects") {
        p.note_after = std::atoll(v.c_str());
    } else if (k == "stall_after_objects") {
        p.stall_after_objects = std::atoll(v.c_str());
    } else if (k == "port_timeout_ms") {
        p.port_timeout_ms = std::atoll(v.c_str());
    } else if (k == "work_after_objects") {
        p.work_after_objects = std::atoll(v.c_str());
    } else if (k == "work") {
        p.work = yes(v);
    }
}

Phone parse(const std::string& text) {
    Phone p;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string k = line.substr(0, eq), v = line.substr(eq + 1);
        if (parse_usb_side(p.usb, k, v) || parse_raw_names(p.files, k, v))
            continue;
        if (k == "kind")
            p.kind = v;
        else if (k == "present")
            p.present = yes(v);
        else if (k == "address")
            p.address = v;
        else if (k == "serial")
            p.serial = v;
        else if (k == "locked")
            p.locked = yes(v);
        else if (k == "trusted")
            p.trusted = yes(v);
        else if (k == "refuse_delete")
            p.refuse_delete = yes(v);
        else if (k == "stall")
            p.stall = yes(v);
        else if (k == "read_only")
            p.read_only = yes(v);
        else if (k == "partial")
            p.partial = yes(v);
        else if (k == "unplug_after")
            p.unplug_after = std::atoll(v.c_str());
        else if (k == "file" || k == "many")
            add_files(p, k, v);
        else if (k == "deleted")
            p.deleted.insert(v);
        else
            parse_session_faults(p, k, v);
    }
    return p;
}

// The control files, one per phone.
std::vector<std::string> control_paths() {
    std::vector<std::string> out;
    if (const char* all = std::getenv("QVX_VIRTUAL_PHONE"))
        for (auto& path : split(all, ':'))
            if (!path.empty())
                out.push_back(std::move(path));
    return out;
}

// The phone as its control file says now; read again only when the file changed.
struct Control {
    std::string path;  // empty: no phone
    Phone phone;
    timespec mtime{};
    off_t size = -1;
    unsigned generation = 0;  // counts the readings

    const Phone& current() {
        struct stat st {};
        if (path.empty() || ::stat(path.c_str(), &st) != 0) {
            if (size != -1 || generation == 0)
                ++generation;
            phone = Phone{};
            phone.present = false;
            size = -1;
            return phone;
        }
        if (st.st_size != size || st.st_mtim.tv_sec != mtime.tv_sec ||
            st.st_mtim.tv_nsec != mtime.tv_nsec) {
            std::ifstream in(path, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            phone = parse(text.str());
            size = st.st_size;
            mtime = st.st_mtim;
            ++generation;
        }
        return phone;
    }
};

void append_line(const std::string& path, const std::string& line) {
    if (path.empty())
        return;
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return;
    const std::string text = line + "\n";
    if (::write(fd, text.data(), text.size()) < 0) {
    }
    ::close(fd);
}

// The phones of every control file, as they are now.
std::vector<Control> all_phones() {
    std::vector<Control> out;
    for (auto& path : control_paths()) {
        out.emplace_back();
        out.back().path = std::move(path);
        out.back().current();
    }
    return out;
}

// Appends `event` to every journal the phones name.
void note(const std::vector<Control>& phones, const std::string& event) {
    std::set<std::string> journals;
    for (const auto& c : phones)
        if (!c.phone.usb.journal.empty() && journals.insert(c.phone.usb.journal).second) {
            const int fd = ::open(c.phone.usb.journal.c_str(),
                                  O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0)
                continue;
            const std::string text = event + "\n";
            if (::write(fd, text.data(), text.size()) < 0) {
            }
            ::close(fd);
        }
}

// Marks a stretch of an entry point that libgphoto2 calls while it loads or unloads modules:
// a second thread inside one at the same time is noted as an overlap. The count lives in this
// module, which stays loaded while any thread is inside it.
std::atomic<int> threads_inside{0};
class LoadingEntry {
  public:
    LoadingEntry() {
        if (threads_inside.fetch_add(1) > 0)
            note(all_phones(), "overlap");
    }
    ~LoadingEntry() { threads_inside.fetch_sub(1); }
    LoadingEntry(const LoadingEntry&) = delete;
    LoadingEntry& operator=(const LoadingEntry&) = delete;
};

// The control file of the phone at a port's path ("usb:250,001"): the present phone there,
// else any phone there; with a single control file, that one whatever its address.
std::string control_at(GPPort* dev) {
    auto phones = all_phones();
    if (phones.size() == 1)
        return phones[0].path;
    GPPortInfo info = nullptr;
    char* where = nullptr;
    if (gp_port_get_info(dev, &info) < GP_OK || gp_port_info_get_path(info, &where) < GP_OK ||
        !where)
        return {};
    std::string found;
    for (const auto& c : phones) {
        if ("usb:" + c.phone.address != where)
            continue;
        if (c.phone.present)
            return c.path;
        if (found.empty())
            found = c.path;
    }
    return found;
}

struct Ids {
    u16 vendor, product;
    const char* manufacturer;
    const char* model;
};

Ids ids_of(const Phone& p) {
    const auto ids = qvx::vphone::phone_ids(p.kind);
    return {ids.vendor, ids.product, ids.manufacturer, ids.model};
}

bool is_android(const Phone& p) {
    return p.kind != "iphone";
}

// ---- the object tree ------------------------------------------------------------------------

struct Object {
    u32 handle = 0;
    u32 storage = 0;
    u32 parent = 0;  // 0: the storage's root
    bool folder = false;
    std::string name;
    std::string path;  // storage-relative, "/DCIM/Camera/IMG_1.JPG"
    const FileSpec* spec = nullptr;
    u64 index = 0;  // for the modification date
};

u32 storage_id(int index) {
    return static_cast<u32>(index) << 16 | 1u;
}

struct Tree {
    std::vector<Object> objects;  // handle = position + 1
    std::map<std::string, u32> by_key;

    const Object* find(u32 handle) const {
        return handle >= 1 && handle <= objects.size() ? &objects[handle - 1] : nullptr;
    }
};

// Handles follow the order of the control file, deleted files included, so they stay the same
// while the file grows.
Tree build_tree(const Phone& p) {
    Tree t;
    // The folder known under `key`, or a new one named `name` in `parent`.
    auto folder = [&](const std::string& key, int storage, u32 parent, const std::string& name,
                      const std::string& path) -> u32 {
        if (auto it = t.by_key.find(key); it != t.by_key.end())
            return it->second;
        Object o;
        o.handle = static_cast<u32>(t.objects.size() + 1);
        o.storage = storage_id(storage);
        o.parent = parent;
        o.folder = true;
        o.name = name;
        o.path = path;
        t.objects.push_back(o);
        t.by_key[key] = o.handle;
        return o.handle;
    };
    auto folder_of = [&](int storage, const std::string& path) -> u32 {
        u32 parent = 0;
        std::string sofar;
        for (const auto& part : split(path, '/')) {
            if (part.empty())
                continue;
            sofar += "/" + part;
            parent = folder(std::to_string(storage) + "|" + sofar, storage, parent, part, sofar);
        }
        return parent;
    };
    // A chain of verbatim names: folders keyed by their names' hex, so no two names meet.
    auto raw_folder_of = [&](const FileSpec& f, std::size_t count) -> u32 {
        u32 parent = 0;
        std::string key = std::to_string(f.storage) + "|raw:";
        for (std::size_t i = 0; i < count; ++i) {
            key += qvx::vphone::hex_of(f.raw[i]) + "/";
            parent = folder(key, f.storage, parent, f.raw[i], key);
        }
        return parent;
    };
    u64 index = 0;
    for (const auto& f : p.files) {
        if (!f.raw.empty()) {
            const u32 parent = raw_folder_of(f, f.raw.size() - 1);
            Object o;
            o.handle = static_cast<u32>(t.objects.size() + 1);
            o.storage = storage_id(f.storage);
            o.parent = parent;
            o.name = f.raw.back();
            o.path = f.path;
            o.spec = &f;
            o.index = index++;
            t.objects.push_back(o);
            continue;
        }
        const auto slash = f.path.rfind('/');
        const u32 parent = folder_of(f.storage, f.path.substr(0, slash));
        Object o;
        o.handle = static_cast<u32>(t.objects.size() + 1);
        o.storage = storage_id(f.storage);
        o.parent = parent;
        o.name = f.path.substr(slash + 1);
        o.path = f.path;
        o.spec = &f;
        o.index = index++;
        t.objects.push_back(o);
        t.by_key[std::to_string(f.storage) + "|" + f.path] = o.handle;
    }
    return t;
}

bool gone(const Phone& p, const Object& o) {
    return !o.folder && p.deleted.contains(std::to_string(o.storage >> 16) + "|" + o.path);
}

std::vector<u32> storages_of(const Phone& p) {
    if (p.locked)
        return {};
    if (!is_android(p))
        return {p.trusted ? storage_id(1) : kUntrustedStorage};
    return {storage_id(1), storage_id(2)};
}

bool storage_open(const Phone& p, u32 sid) {
    const auto s = storages_of(p);
    return sid != kUntrustedStorage && std::find(s.begin(), s.end(), sid) != s.end();
}

// ---- PTP data packing -----------------------------------------------------------------------

struct Packer {
    std::vector<u8> b;
    void u8v(u8 v) { b.push_back(v); }
    void u16v(u16 v) {
        b.push_back(v & 0xff);
        b.push_back(v >> 8);
    }
    void u32v(u32 v) {
        for (int i = 0; i < 4; ++i)
            b.push_back((v >> (8 * i)) & 0xff);
    }
    void u64v(u64 v) {
        for (int i = 0; i < 8; ++i)
            b.push_back((v >> (8 * i)) & 0xff);
    }
    void str(const std::string& s) {  // ASCII only here
        if (s.empty()) {
            u8v(0);
            return;
        }
        u8v(static_cast<u8>(s.size() + 1));
        for (char c : s)
            u16v(static_cast<u8>(c));
        u16v(0);
    }
    void units(const std::vector<u16>& v) {  // a PTP string of UTF-16 code units
        if (v.empty()) {
            u8v(0);
            return;
        }
        u8v(static_cast<u8>(v.size() + 1));
        for (auto x : v)
            u16v(x);
        u16v(0);
    }
    void u16s(const std::vector<u16>& v) {
        u32v(static_cast<u32>(v.size()));
        for (auto x : v)
            u16v(x);
    }
    void u32s(const std::vector<u32>& v) {
        u32v(static_cast<u32>(v.size()));
        for (auto x : v)
            u32v(x);
    }
};

std::string date_of(const Object& o) {
    // 2024-05-01 08:00:00 plus one minute per file.
    std::tm tm{};
    tm.tm_year = 124;
    tm.tm_mon = 4;
    tm.tm_mday = 1;
    tm.tm_hour = 8;
    tm.tm_min = static_cast<int>(o.index);
    const time_t t = timegm(&tm);
    std::tm out{};
    gmtime_r(&t, &out);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &out);
    return text;
}

u16 format_of(const Object& o) {
    if (o.folder)
        return kFormatAssociation;
    std::string ext = o.name.substr(o.name.rfind('.') + 1);
    for (auto& c : ext)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (ext == "JPG" || ext == "JPEG")
        return kFormatJpeg;
    if (ext == "MP4")
        return kFormatMp4;
    return kFormatUndefined;
}

// The size the phone reports in its 32-bit fields and property lists.
u64 reported_size(const Object& o) {
    return o.folder || o.spec->report_zero ? 0 : o.spec->size;
}

// ---- a pending answer: the data phase (generated as it is read) then the response ----------

struct Answer {
    std::vector<u8> head;        // container header and small payloads
    std::string path;            // of the content on the phone
    FileSpec content;            // copied: the control file may change while the answer is read
    u64 offset = 0, length = 0;  // of the content, after `head`
    u64 cut = ~u64{0};           // content bytes really sent (a file cut while it is read)
    u64 sent = 0;                // of head + content
    std::vector<u8> response;
    bool data_done = true;
};

struct Port {
    Control control;
    Tree tree;
    unsigned tree_for = 0;
    bool open = false;
    bool session = false;
    bool unplugged = false;
    u64 data_bytes = 0;
    bool stop_pending = false;  // `stall_after` was reached: stop before the next answer
    bool stopped_once = false;
    bool announced_stall = false;
    u64 served = 0;                    // object information and property lists answered
    long long objects_stop_done = -1;  // the `stall_after_objects` this session stopped at
    long long objects_work_done = -1;  // the `work_after_objects` this session worked at
    std::vector<u8> out;               // a request being written
    Answer answer;
    int timeout_ms = 5000;

    const Phone& phone() {
        const Phone& p = control.current();
        if (tree_for != control.generation) {
            tree = build_tree(p);
            tree_for = control.generation;
        }
        return p;
    }
};

std::vector<u8> container(u16 type, u16 code, u32 tid, const std::vector<u32>& params,
                          u64 payload = 0) {
    Packer p;
    const u64 total = 12 + params.size() * 4 + payload;
    p.u32v(total > 0xffffffffull ? 0xffffffffu : static_cast<u32>(total));
    p.u16v(type);
    p.u16v(code);
    p.u32v(tid);
    for (auto x : params)
        p.u32v(x);
    return p.b;
}

void respond(Port& port, u16 code, u32 tid, std::vector<u32> params = {}) {
    port.answer.response = container(3, code, tid, params);
}

void data_then_ok(Port& port, u16 op, u32 tid, const std::vector<u8>& payload) {
    port.answer.head = container(2, op, tid, {}, payload.size());
    port.answer.head.insert(port.answer.head.end(), payload.begin(), payload.end());
    port.answer.data_done = false;
    respond(port, kRcOk, tid);
}

void stream_then_ok(Port& port, u16 op, u32 tid, const Object& o, u64 offset, u64 length,
                    std::vector<u32> resp_params = {}) {
    port.answer.head = container(2, op, tid, {}, length);
    port.answer.path = o.path;
    port.answer.content = *o.spec;
    port.answer.offset = offset;
    port.answer.length = length;
    port.answer.data_done = false;
    respond(port, kRcOk, tid, std::move(resp_params));
}

std::vector<u8> device_info(const Phone& p) {
    const Ids ids = ids_of(p);
    Packer d;
    d.u16v(100);
    d.u32v(is_android(p) ? 6 : 0);
    d.u16v(100);
    d.str(is_android(p) ? "microsoft.com: 1.0; android.com: 1.0;" : "");
    d.u16v(0);
    std::vector<u16> ops = {
        kOpGetDeviceInfo,    kOpOpenSession,   kOpCloseSession, kOpGetStorageIds, kOpGetStorageInfo,
        kOpGetObjectHandles, kOpGetObjectInfo, kOpGetObject,    kOpGetThumb,      kOpDeleteObject};
    if (p.partial)
        ops.push_back(kOpGetPartialObject);
    if (is_android(p)) {
        ops.push_back(kOpGetObjectPropsSupported);
        ops.push_back(kOpGetObjPropList);
        if (p.partial)
            ops.push_back(kOpGetPartialObject64);
    }
    d.u16s(ops);
    d.u16s({0x4004, 0x4005});  // StoreAdded, StoreRemoved
    d.u16s({});
    d.u16s({});
    d.u16s({kFormatAssociation, kFormatJpeg, kFormatMp4, kFormatUndefined});
    d.str(ids.manufacturer);
    d.str(ids.model);
    d.str("1.0");
    d.str(p.serial);
    return d.b;
}

std::vector<u8> storage_info(const Phone& p, u32 sid) {
    Packer d;
    d.u16v(sid >> 16 == 2 ? 4 : 3);  // removable or fixed RAM
    d.u16v(3);                       // generic hierarchical
    d.u16v(p.read_only ? 1 : 0);     // read-write, or read-only without deletion
    d.u64v(64ull << 30);
    d.u64v(20ull << 30);
    d.u32v(0xffffffff);
    if (!is_android(p))
        d.str("iPhone");
    else
        d.str(sid >> 16 == 2 ? "SD card" : "Internal shared storage");
    d.str("");
    return d.b;
}

std::vector<u8> object_info(const Object& o) {
    Packer d;
    d.u32v(o.storage);
    d.u16v(format_of(o));
    d.u16v(0);
    const u64 size = reported_size(o);
    d.u32v(size > 0xffffffffull ? 0xffffffffu : static_cast<u32>(size));
    const bool jpeg = format_of(o) == kFormatJpeg;
    d.u16v(jpeg ? kFormatJpeg : 0);
    d.u32v(jpeg ? static_cast<u32>(std::min<u64>(o.spec->size, 0xffffffffull)) : 0);
    for (int i = 0; i < 5; ++i)
        d.u32v(0);
    d.u32v(o.parent);
    d.u16v(o.folder ? 1 : 0);
    d.u32v(0);
    d.u32v(0);
    d.units(wire_units(o.name));
    d.str(date_of(o));
    d.str(date_of(o));
    d.str("");
    return d.b;
}

std::vector<u8> prop_list(const Object& o) {
    Packer d;
    d.u32v(6);
    auto head = [&](u16 prop, u16 type) {
        d.u32v(o.handle);
        d.u16v(prop);
        d.u16v(type);
    };
    head(0xDC01, 0x0006);
    d.u32v(o.storage);
    head(0xDC02, 0x0004);
    d.u16v(format_of(o));
    head(0xDC04, 0x0008);
    d.u64v(reported_size(o));
    head(0xDC07, 0xFFFF);
    d.units(wire_units(o.name));
    head(0xDC09, 0xFFFF);
    d.str(date_of(o));
    head(0xDC0B, 0x0006);
    d.u32v(o.parent);
    return d.b;
}

void count_served(Port& port, const Phone& p) {
    if (++port.served == static_cast<u64>(p.note_after))
        append_line(port.control.path, "noted=1");
}

// `stall_after_objects`: the phone answered that many objects, so it stops before answering the
// next request, whatever that is (the request is taken, its answer waits for stall=0).
void stop_after_objects(Port& port, const Phone& p) {
    const long long after = p.stall_after_objects;
    if (after < 0 || port.served < static_cast<u64>(after) || port.objects_stop_done == after)
        return;
    port.objects_stop_done = after;
    port.stop_pending = true;
    append_line(port.control.path, "stall=1");
}

// `work_after_objects`: the asking thread spends its processor time until work=0.
std::chrono::nanoseconds thread_cpu_time() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

void work_after_objects(Port& port) {
    const long long after = port.phone().work_after_objects;
    if (after < 0 || port.served < static_cast<u64>(after) || port.objects_work_done == after)
        return;
    port.objects_work_done = after;
    append_line(port.control.path, "work=1");
    constexpr auto kUnit = std::chrono::milliseconds(20);
    auto next = thread_cpu_time() + kUnit;
    volatile u64 sum = 0;
    while (true) {
        for (u64 i = 0; i < 10000; ++i)
            sum = sum + i * i;
        if (thread_cpu_time() < next)
            continue;
        append_line(port.control.path, "worked=1");
        next = thread_cpu_time() + kUnit;
        if (!port.phone().work)
            return;
    }
}

// A file cut on the phone while it is read: the answer keeps announcing the whole length.
void cut_short(const Phone& p, Answer& a) {
    const auto t = p.truncated.find(a.path);
    if (t != p.truncated.end())
        a.cut = t->second > a.offset ? t->second - a.offset : 0;
}

void run_command(Port& port, u16 op, u32 tid, const std::vector<u32>& a) {
    const Phone& p = port.phone();
    auto arg = [&](std::size_t i) { return i < a.size() ? a[i] : 0u; };
    auto object = [&](u32 h) -> const Object* {
        const Object* o = port.tree.find(h);
        if (!o || gone(p, *o) || !storage_open(p, o->storage))
            return nullptr;
        return o;
    };
    port.answer = Answer{};
    work_after_objects(port);
    stop_after_objects(port, p);
    if (const auto forced = p.answers.find(op); forced != p.answers.end())
        return respond(port, forced->second, tid);
    switch (op) {
        case kOpGetDeviceInfo:
            return data_then_ok(port, op, tid, device_info(p));
        case kOpOpenSession:
            if (port.session)
                return respond(port, kRcSessionAlreadyOpen, tid);
            port.session = true;
            return respond(port, kRcOk, tid);
        case kOpCloseSession:
            port.session = false;
            if (p.report_close)
                append_line(port.control.path, "closed=1");
            return respond(port, kRcOk, tid);
        case kOpGetStorageIds: {
            Packer d;
            d.u32s(storages_of(p));
            return data_then_ok(port, op, tid, d.b);
        }
        case kOpGetStorageInfo:
            if (!storage_open(p, arg(0)))
                return respond(
                    port, arg(0) == kUntrustedStorage ? kRcStoreNotAvailable : kRcInvalidStorageId,
                    tid);
            return data_then_ok(port, op, tid, storage_info(p, arg(0)));
        case kOpGetObjectHandles: {
            const u32 sid = arg(0), parent = arg(2);
            if (sid != 0xffffffff && !storage_open(p, sid))
                return respond(
                    port, sid == kUntrustedStorage ? kRcStoreNotAvailable : kRcInvalidStorageId,
                    tid);
            std::vector<u32> out;
            for (const auto& o : port.tree.objects) {
                if (gone(p, o) || !storage_open(p, o.storage))
                    continue;
                if (sid != 0xffffffff && o.storage != sid)
                    continue;
                if (parent == 0xffffffff ? o.parent != 0 : (parent != 0 && o.parent != parent))
                    continue;
                out.push_back(o.handle);
            }
            Packer d;
            d.u32s(out);
            return data_then_ok(port, op, tid, d.b);
        }
        case kOpGetObjectInfo: {
            const Object* o = object(arg(0));
            if (!o)
                return respond(port, kRcInvalidObjectHandle, tid);
            count_served(port, p);
            return data_then_ok(port, op, tid, object_info(*o));
        }
        case kOpGetObjPropList: {
            const Object* o = object(arg(0));
            if (!is_android(p))
                return respond(port, kRcOperationNotSupported, tid);
            if (!o)
                return respond(port, kRcInvalidObjectHandle, tid);
            count_served(port, p);
            return data_then_ok(port, op, tid, prop_list(*o));
        }
        case kOpGetObjectPropsSupported: {
            Packer d;
            d.u16s({0xDC01, 0xDC02, 0xDC04, 0xDC07, 0xDC09, 0xDC0B});
            return data_then_ok(port, op, tid, d.b);
        }
        case kOpGetObject:
        case kOpGetThumb: {
            const Object* o = object(arg(0));
            if (!o || o->folder)
                return respond(port, kRcInvalidObjectHandle, tid);
            const bool thumb = op == kOpGetThumb;
            if (thumb && format_of(*o) != kFormatJpeg)
                return respond(port, 0x2010, tid);  // NoThumbnailPresent
            stream_then_ok(port, op, tid, *o, 0, o->spec->size);
            if (!thumb)
                cut_short(p, port.answer);
            return;
        }
        case kOpGetPartialObject:
        case kOpGetPartialObject64: {
            const Object* o = object(arg(0));
            if (!o || o->folder || !p.partial)
                return respond(port, !p.partial ? kRcOperationNotSupported : kRcInvalidObjectHandle,
                               tid);
            const u64 offset = op == kOpGetPartialObject64
                                   ? (static_cast<u64>(arg(2)) << 32 | arg(1))
                                   : static_cast<u64>(arg(1));
            const u64 max = op == kOpGetPartialObject64 ? arg(3) : arg(2);
            const u64 size = o->spec->size;
            const u64 n = offset >= size ? 0 : std::min<u64>(max, size - offset);
            stream_then_ok(port, op, tid, *o, offset, n, {static_cast<u32>(n)});
            return cut_short(p, port.answer);
        }
        case kOpDeleteObject: {
            const Object* o = object(arg(0));
            if (!o)
                return respond(port, kRcInvalidObjectHandle, tid);
            if (p.refuse_delete || p.read_only)
                return respond(port, kRcAccessDenied, tid);
            if (!o->folder)
                append_line(port.control.path,
                            "deleted=" + std::to_string(o->storage >> 16) + "|" + o->path);
            return respond(port, kRcOk, tid);
        }
        default:
            return respond(port, kRcOperationNotSupported, tid);
    }
}

void fill_content(Port& port, u64 offset, u8* out, std::size_t n) {
    const FileSpec& f = port.answer.content;
    if (f.src.empty()) {
        qvx::vphone::content_bytes(qvx::vphone::content_seed(port.answer.path), offset, out, n);
        return;
    }
    std::memset(out, 0, n);
    const int fd = ::open(f.src.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    std::size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd, out + done, n - done, static_cast<off_t>(offset + done));
        if (r <= 0)
            break;
        done += static_cast<std::size_t>(r);
    }
    ::close(fd);
}

bool stalled(Port& port) {
    // A phone that stopped answering: nothing comes back until the port's time-out.
    if (!port.phone().stall) {
        port.announced_stall = false;
        return false;
    }
    // Once per stall, so that a test knows the driver waits on the phone now.
    if (!port.announced_stall) {
        port.announced_stall = true;
        append_line(port.control.path, "stalling=1");
    }
    // Waits on the control file itself: the phone answers again as soon as a test clears the
    // stall. It never gives up by itself, whatever the time: only a `port_timeout_ms` the test
    // chose ends the wait as the port's time-out (no shorter than the port's own).
    const long long cap = port.phone().port_timeout_ms;
    std::optional<std::chrono::steady_clock::time_point> until;
    if (cap >= 0)
        until = std::chrono::steady_clock::now() +
                std::chrono::milliseconds(std::min(cap, static_cast<long long>(port.timeout_ms)));
    const int watch = ::inotify_init1(IN_CLOEXEC);
    if (watch >= 0)
        (void)::inotify_add_watch(watch, port.control.path.c_str(), IN_MODIFY | IN_CLOSE_WRITE);
    bool stopped = true;
    for (;;) {
        if (!port.phone().stall) {
            stopped = false;
            break;
        }
        const auto left = until ? std::chrono::duration_cast<std::chrono::milliseconds>(
                                      *until - std::chrono::steady_clock::now())
                                : std::chrono::milliseconds(-1);
        if ((until && left.count() <= 0) || watch < 0)
            break;
        pollfd waiting{watch, POLLIN, 0};
        if (::poll(&waiting, 1, until ? static_cast<int>(left.count()) + 1 : -1) > 0) {
            char events[4096];
            (void)!::read(watch, events, sizeof events);
        }
    }
    if (watch >= 0)
        ::close(watch);
    if (!stopped)
        return false;
    if (port.announced_stall)
        append_line(port.control.path, "stall_timed_out=1");
    return true;
}

void unplug(Port& port) {
    if (!port.unplugged)
        append_line(port.control.path, "present=0");
    port.unplugged = true;
}

// ---- the port operations --------------------------------------------------------------------

Port* port_of(GPPort* p) {
    return reinterpret_cast<Port*>(p->pl);
}

int vp_init(GPPort* dev) {
    LoadingEntry entry;
    auto* port = new Port();
    port->control.path = control_at(dev);
    dev->pl = reinterpret_cast<GPPortPrivateLibrary*>(port);
    return GP_OK;
}

int vp_exit(GPPort* dev) {
    LoadingEntry entry;
    delete port_of(dev);
    dev->pl = nullptr;
    return GP_OK;
}

int vp_open(GPPort* dev) {
    LoadingEntry entry;
    Port& port = *port_of(dev);
    const Phone& p = port.phone();
    if (!p.present)
        return GP_ERROR_IO_USB_FIND;
    if (p.usb.refuse_claim)
        return GP_ERROR_IO_USB_CLAIM;
    port.open = true;
    port.session = false;
    return GP_OK;
}

int vp_close(GPPort* dev) {
    LoadingEntry entry;
    port_of(dev)->open = false;
    return GP_OK;
}

int vp_write(GPPort* dev, const char* bytes, int size) {
    Port& port = *port_of(dev);
    port.timeout_ms = dev->timeout > 0 ? dev->timeout : 5000;
    if (port.unplugged || !port.phone().present)
        return GP_ERROR_IO_WRITE;
    port.out.insert(port.out.end(), bytes, bytes + size);
    if (port.out.size() < 12)
        return size;
    const u32 len = port.out[0] | port.out[1] << 8 | port.out[2] << 16 | u32(port.out[3]) << 24;
    if (port.out.size() < len)
        return size;
    const u16 type = port.out[4] | port.out[5] << 8;
    const u16 code = port.out[6] | port.out[7] << 8;
    const u32 tid = port.out[8] | port.out[9] << 8 | port.out[10] << 16 | u32(port.out[11]) << 24;
    std::vector<u32> args;
    for (u32 at = 12; at + 4 <= len; at += 4)
        args.push_back(port.out[at] | port.out[at + 1] << 8 | port.out[at + 2] << 16 |
                       u32(port.out[at + 3]) << 24);
    port.out.clear();
    if (type == 1)
        run_command(port, code, tid, args);
    else
        respond(port, kRcGeneralError, tid);  // no operation here takes data from the host
    return size;
}

int vp_read(GPPort* dev, char* bytes, int size) {
    Port& port = *port_of(dev);
    Answer& a = port.answer;
    // The control file is looked at once per megabyte of a long answer: a file of unknown
    // length comes over in 512-byte packets.
    const bool look =
        a.data_done || a.sent / (1u << 20) != (a.sent + size) / (1u << 20) || a.sent == 0;
    if (port.unplugged || (look && !port.phone().present))
        return GP_ERROR_IO_READ;
    if ((look || port.stop_pending) && stalled(port))
        return GP_ERROR_TIMEOUT;
    port.stop_pending = false;
    if (!a.data_done) {
        const u64 total = a.head.size() + std::min(a.length, a.cut);
        const u64 n = std::min<u64>(static_cast<u64>(size), total - a.sent);
        u64 done = 0;
        if (a.sent < a.head.size()) {
            done = std::min<u64>(n, a.head.size() - a.sent);
            std::memcpy(bytes, a.head.data() + a.sent, done);
        }
        if (done < n) {
            const u64 at = a.offset + (a.sent + done - a.head.size());
            fill_content(port, at, reinterpret_cast<u8*>(bytes) + done, n - done);
            port.data_bytes += n - done;
            const long long after = port.control.phone.unplug_after;
            if (after >= 0 && port.data_bytes > static_cast<u64>(after)) {
                unplug(port);
                return GP_ERROR_IO_READ;
            }
            const long long stop = port.control.phone.stall_after;
            if (stop >= 0 && !port.stopped_once && port.data_bytes > static_cast<u64>(stop)) {
                port.stopped_once = port.stop_pending = true;
                append_line(port.control.path, "stall=1");
            }
        }
        a.sent += n;
        if (a.sent >= total)
            a.data_done = true;
        return static_cast<int>(n);
    }
    if (a.response.empty())
        return GP_ERROR_TIMEOUT;
    const int n = static_cast<int>(std::min<std::size_t>(size, a.response.size()));
    std::memcpy(bytes, a.response.data(), n);
    a.response.clear();
    return n;
}

int vp_check_int(GPPort*, char*, int, int) {
    return GP_ERROR_TIMEOUT;  // no events
}

int vp_ok(GPPort*) {
    return GP_OK;
}

int vp_clear_halt(GPPort*, int) {
    return GP_OK;
}

int vp_msg(GPPort*, int, int, int, char*, int) {
    return GP_OK;
}

int vp_find_device(GPPort* dev, int vendor, int product) {
    LoadingEntry entry;
    Port& port = *port_of(dev);
    const Phone& p = port.phone();
    const Ids ids = ids_of(p);
    if (!p.present || vendor != ids.vendor || product != ids.product)
        return GP_ERROR_IO_USB_FIND;
    dev->settings.usb.config = 1;
    dev->settings.usb.interface = 0;
    dev->settings.usb.altsetting = 0;
    dev->settings.usb.inep = 0x81;
    dev->settings.usb.outep = 0x02;
    dev->settings.usb.intep = 0x83;
    dev->settings.usb.maxpacketsize = 512;
    return GP_OK;
}

int vp_find_device_by_class(GPPort*, int, int, int) {
    LoadingEntry entry;
    return GP_ERROR_IO_USB_FIND;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) GPPortType gp_port_library_type() {
    LoadingEntry entry;
    return GP_PORT_USB;
}

// One port per present phone.
__attribute__((visibility("default"))) int gp_port_library_list(GPPortInfoList* list) {
    LoadingEntry entry;
    const auto phones = all_phones();
    note(phones, "list");
    for (const auto& c : phones) {
        if (!c.phone.present)
            continue;
        GPPortInfo info;
        if (gp_port_info_new(&info) < GP_OK)
            return GP_ERROR_NO_MEMORY;
        gp_port_info_set_type(info, GP_PORT_USB);
        gp_port_info_set_name(info, "Universal Serial Bus");
        const std::string path = "usb:" + c.phone.address;
        gp_port_info_set_path(info, path.c_str());
        if (gp_port_info_list_append(list, info) < GP_OK)
            return GP_ERROR;
    }
    return GP_OK;
}

__attribute__((visibility("default"))) GPPortOperations* gp_port_library_operations() {
    LoadingEntry entry;
    auto* ops = static_cast<GPPortOperations*>(std::calloc(1, sizeof(GPPortOperations)));
    if (!ops)
        return nullptr;
    ops->init = vp_init;
    ops->exit = vp_exit;
    ops->open = vp_open;
    ops->close = vp_close;
    ops->read = vp_read;
    ops->write = vp_write;
    ops->check_int = vp_check_int;
    ops->update = vp_ok;
    ops->reset = vp_ok;
    ops->clear_halt = vp_clear_halt;
    ops->msg_write = vp_msg;
    ops->msg_read = vp_msg;
    ops->msg_interface_write = vp_msg;
    ops->msg_interface_read = vp_msg;
    ops->msg_class_write = vp_msg;
    ops->msg_class_read = vp_msg;
    ops->find_device = vp_find_device;
    ops->find_device_by_class = vp_find_device_by_class;
    return ops;
}

}  // extern "C"
