// What every provider guarantees to the application, run against each: the portable-device
// provider over the simulated backend and over libgphoto2 (its directory driver presenting a
// folder as a camera), and the mock provider over a folder.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "platform/portable_devices/gphoto/gphoto_backend.hpp"
#include "platform/testing/temp_dir.hpp"
#include "qvx-device/folder_order.hpp"
#include "qvx-device/mock/mock_provider.hpp"
#include "qvx-device/testing/sim_device.hpp"
#include "qvx-device/testing/test_sinks.hpp"

namespace qvx::device {
namespace {

using K = DeviceErrorKind;
using testing::RecordingSink;

// Keys are relative paths with '/', the same form items() rebuilds, so listings can be looked up
// here directly. root.png has no folder, and IMG_2.jpg, at 70000 bytes, is larger than the
// 65536-byte chunk size set for the mock.
const std::map<std::string, std::string> kFiles = {
    {"root.png", "hello"},
    {"DCIM/Camera/IMG_1.jpg", std::string(5000, '1')},
    {"DCIM/Camera/IMG_2.jpg", std::string(70000, '2')},
    {"Download/clip.mp4", "mp4"},
};

void write_files(const std::filesystem::path& root) {
    for (const auto& [path, data] : kFiles) {
        const auto p = root / path;
        std::filesystem::create_directories(p.parent_path());
        // Binary mode keeps the sizes exact on systems that translate line ends. The temporary
        // stream closes at the end of the statement, so each file is complete before a provider
        // looks at it.
        std::ofstream(p, std::ios::binary) << data;
    }
}

// A provider serving one phone that holds `kFiles`.
struct ContractBackend {
    // Needed because the backends are destroyed through a unique_ptr to this base.
    virtual ~ContractBackend() = default;
    virtual std::shared_ptr<DeviceProvider> provider() = 0;
    virtual DeviceKind kind() const { return DeviceKind::android; }
};

struct SimBackend final : ContractBackend {
    testing::SimProvider sim;
    std::shared_ptr<DeviceProvider> provider() override {
        pd::sim::DeviceFixture fx;
        fx.id = testing::kSimAndroidId;
        fx.friendly_name = "Pixel";
        fx.storage("s1", "Internal");
        testing::add_tree(fx, "s1", kFiles);
        sim.backend->add_device(fx);
        sim.start();
        return sim.provider;
    }
};

// A folder presented as a camera has no USB ids, so no phone family.
struct GphotoBackend final : ContractBackend {
    // A member, not a local of provider(), because the folder must outlive that call for as long
    // as the tests read from it.
    testing_support::TempDir tmp;
    std::shared_ptr<DeviceProvider> provider() override {
        write_files(tmp.path());
        WpdOptions o;
        o.backend = pd::gphoto::libgphoto2_backend({tmp.path().string()}, false);
        // Supplies no USB ids, which matches the unknown kind expected below.
        o.usb_instance_ids = [] { return std::vector<std::string>{}; };
        return *start_wpd_provider(std::move(o));
    }
    DeviceKind kind() const override { return DeviceKind::unknown; }
};

struct MockBackend final : ContractBackend {
    testing_support::TempDir tmp;
    std::shared_ptr<DeviceProvider> provider() override {
        write_files(tmp.path());
        MockConfig config;
        config.root = tmp.path();
        config.chunk_size = 65536;
        return make_mock_provider(config);
    }
};

using Factory = std::unique_ptr<ContractBackend> (*)();

// Each test gets a fixture of its own, and with it a new backend and new files, so deleting an
// item in one test can't disturb another.
struct ProviderContract : ::testing::TestWithParam<Factory> {
    // Must stay declared before `provider`, whose initialiser uses it. Members are destroyed in
    // reverse order, so the fixture also lets go of its provider before the backend's temporary
    // folder goes away.
    std::unique_ptr<ContractBackend> backend = GetParam()();
    std::shared_ptr<DeviceProvider> provider = backend->provider();

    std::unique_ptr<DeviceSession> open() {
        auto list = provider->list_devices();
        // EXPECT is used because ASSERT macros need a function that returns void.
        EXPECT_TRUE(list && list->size() == 1);
        auto s = provider->open_device(list->at(0).id);
        EXPECT_TRUE(s);
        return std::move(*s);
    }
    // display path "/" name -> item
    static std::map<std::string, DeviceItem> items(DeviceSession& s) {
        // Lists the whole device and checks the rules of a listing on the way: a folder is
        // announced before its files, and no item comes twice. The callback returns false
        // throughout to keep the listing going; returning true would stop it.
        std::map<std::string, DeviceItem> out;
        std::set<std::string> folders_seen;
        auto r = s.list_items(make_cancel_flag(), [&](ListEvent e) {
            if (auto* f = std::get_if<FolderEvent>(&e)) {
                folders_seen.insert(f->path);
                return false;
            }
            auto& item = std::get<DeviceItem>(e);
            // Items at the storage's root have an empty folder and need no earlier folder event.
            if (!item.folder.empty()) {
                EXPECT_TRUE(folders_seen.contains(item.folder)) << "folder event after its file";
            }
            const std::string key = join_path(item.folder, item.name);
            // Checked before the assignment, which would silently overwrite a duplicate.
            EXPECT_FALSE(out.contains(key)) << "delivered twice: " << key;
            out[key] = item;
            return false;
        });
        EXPECT_TRUE(r);
        if (r) {
            // The provider's own count must cover files only, since folder events never reach
            // `out`.
            EXPECT_EQ(r->items, out.size());
            EXPECT_FALSE(r->stopped);
        }
        return out;
    }
};

TEST_P(ProviderContract, ListsAndOpensTheDevice) {
    auto list = provider->list_devices();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->at(0).kind, backend->kind());
    // The added "?" makes an id that isn't in the list.
    EXPECT_EQ(provider->open_device(list->at(0).id + "?").error().kind, K::NotFound);
    auto s = open();
    EXPECT_EQ(s->device_info(), list->at(0));
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(s->capabilities(), (Capabilities{true, false}));
    auto storages = s->storages();
    ASSERT_TRUE(storages);
    EXPECT_GE(storages->size(), 1u);
    EXPECT_TRUE(provider->list_charge_only().value().empty());
}

TEST_P(ProviderContract, ListsEveryFileOnceWithItsFolder) {
    auto s = open();
    auto listed = items(*s);
    // Equal sizes plus every expected path present means that nothing extra was listed.
    ASSERT_EQ(listed.size(), kFiles.size());
    for (const auto& [path, data] : kFiles) {
        ASSERT_TRUE(listed.contains(path)) << path;
        EXPECT_EQ(listed[path].size, data.size()) << path;
    }
}

TEST_P(ProviderContract, ReadsEveryFileWithProgress) {
    auto s = open();
    for (const auto& [path, item] : items(*s)) {
        RecordingSink sink;
        std::vector<std::uint64_t> progress;
        auto n = s->read_file(item.id, sink, make_cancel_flag(),
                              [&](std::uint64_t d) { progress.push_back(d); });
        ASSERT_TRUE(n) << path;
        EXPECT_EQ(*n, kFiles.at(path).size());
        EXPECT_EQ(std::string(sink.data.begin(), sink.data.end()), kFiles.at(path));
        // Has to be an ASSERT, because back() on an empty vector is undefined.
        ASSERT_FALSE(progress.empty());
        // Progress is a running total, not the size of each piece: 65536 then 70000 passes for
        // IMG_2.jpg, while 65536 then 4464 fails both this check and the next. Repeated equal
        // values are allowed.
        EXPECT_EQ(progress.back(), *n);
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    }
}

TEST_P(ProviderContract, CancelSinkFailureAndStop) {
    auto s = open();
    const auto listed = items(*s);
    const std::string id = listed.at("DCIM/Camera/IMG_2.jpg").id;
    auto cancel = make_cancel_flag();
    // The flag is raised before the read starts, so not a single byte may reach the sink. The same
    // raised flag serves the listing at the end of the test.
    cancel->store(true);
    RecordingSink sink;
    EXPECT_EQ(s->read_file(id, sink, cancel, {}).error(), DeviceError::of(K::Cancelled));
    EXPECT_TRUE(sink.data.empty());
    // With a fresh flag, the error can only come from the sink and must be told apart from a
    // cancellation.
    RecordingSink failing(1);
    EXPECT_EQ(s->read_file(id, failing, make_cancel_flag(), {}).error().kind, K::Io);

    int calls = 0;
    // True from the first event on, so exactly one call is expected. Stopping this way is a
    // success with `stopped` set, whereas a raised cancel flag makes the listing an error.
    auto stopped = s->list_items(make_cancel_flag(), [&](ListEvent) { return ++calls > 0; });
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stopped->stopped);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(s->list_items(cancel, [](ListEvent) { return false; }).error(),
              DeviceError::of(K::Cancelled));
}

TEST_P(ProviderContract, DeletedFileIsGone) {
    auto s = open();
    // The id is taken before the deletion and reused afterwards in the same session, so a stale id
    // must give NotFound.
    const std::string id = items(*s).at("Download/clip.mp4").id;
    ASSERT_TRUE(s->delete_item(id));
    EXPECT_FALSE(items(*s).contains("Download/clip.mp4"));
    RecordingSink sink;
    EXPECT_EQ(s->read_file(id, sink, make_cancel_flag(), {}).error().kind, K::NotFound);
    // The remaining items must stay usable after the deletion, with ids from a new listing.
    EXPECT_TRUE(s->thumbnail(items(*s).at("DCIM/Camera/IMG_1.jpg").id));
}

// The order must match the factories below, and a new backend needs a name here too, or the index
// runs past the array. GoogleTest accepts only letters, digits and underscores in these names.
std::string backend_name(std::size_t index) {
    static const char* const names[] = {"PortableDevices", "Mock", "Libgphoto2Directory"};
    return names[index];
}

// The unary plus turns each lambda into a plain function pointer, so all three have the type
// Factory. Five tests over three backends make 15 runs.
INSTANTIATE_TEST_SUITE_P(
    Backends, ProviderContract,
    ::testing::Values(
        +[]() -> std::unique_ptr<ContractBackend> { return std::make_unique<SimBackend>(); },
        +[]() -> std::unique_ptr<ContractBackend> { return std::make_unique<MockBackend>(); },
        +[]() -> std::unique_ptr<ContractBackend> { return std::make_unique<GphotoBackend>(); }),
    [](const ::testing::TestParamInfo<Factory>& param) { return backend_name(param.index); });

}  // namespace
}  // namespace qvx::device
