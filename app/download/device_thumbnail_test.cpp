/*
 * Runs the qvx_device_thumbnail command through the download fixture and checks both its answers
 * and what lands in the thumbnail cache. One test walks a single fixture through a sequence in
 * which later answers depend on what earlier ones cached; the other covers refusals. Steps change
 * shared state directly (catalogue status and generation, cache entries, the session) and then
 * invoke the command again, so their order matters.
 */
#include "app/download/device_thumbnail.hpp"

#include <gtest/gtest.h>

#include "app/download/testing/download_fixture.hpp"
#include "app/download/testing/fake_session.hpp"
#include "app/shell/thumb_cache.hpp"

namespace qvx::download {
namespace {

using testing_support::DownloadFixture;
using testing_support::Json;
using testing_support::PhoneFiles;

TEST(DeviceThumbnail, ReadOncePerCatalogueReadAndCached) {
    // The eight bytes here become the twelve base64 characters, one of them padding, that the
    // exact comparison below expects; changing this text means changing that string too.
    const std::string jpeg = "\xFF\xD8\xFF\xE0jpeg";
    const std::string png = "\x89PNG\r\n\x1A\n";
    DownloadFixture f(PhoneFiles{{"DCIM/a.jpg", jpeg},
                                 {"DCIM/b.png", png},
                                 {"DCIM/c.mp4", "movie"},
                                 {"DCIM/d.jpg", "no picture at all"}});
    f.open();
    const std::string a = f.id("a.jpg");
    const Json first = f.invoke("qvx_device_thumbnail", {{"id", a}}).value;
    EXPECT_EQ(first, "data:image/jpeg;base64,/9j/4GpwZWc=");
    EXPECT_TRUE(f.invoke("qvx_device_thumbnail", {{"id", f.id("b.png")}})
                    .value.get<std::string>()
                    .starts_with("data:image/png;base64,"));
    EXPECT_EQ(f.invoke("qvx_device_thumbnail", {{"id", f.id("c.mp4")}}).value, nullptr);
    // Bytes the page could not show as a picture are no thumbnail: the kind's icon stands in.
    EXPECT_EQ(f.invoke("qvx_device_thumbnail", {{"id", f.id("d.jpg")}}).value, nullptr);

    // Cached answers need neither the device nor an idle device; misses are refused meanwhile.
    f.state().catalog.with(
        [](shell::CatalogState& c) { c.status = shell::CatalogStatus::reading; });
    // With the file gone and the catalogue marked as reading, an unchanged answer can come only
    // from the cache.
    std::filesystem::remove(f.phone() / "DCIM/a.jpg");
    EXPECT_EQ(f.invoke("qvx_device_thumbnail", {{"id", a}}).value, first);
    // Null here rather than "busy" shows that "no thumbnail" was itself cached by the earlier
    // request.
    EXPECT_EQ(f.invoke("qvx_device_thumbnail", {{"id", f.id("c.mp4")}}).value, nullptr);
    // The 1 in the key is the catalogue generation after a single open. Dropping this entry turns
    // the next request for the same id into a miss.
    f.state().thumbnails.with(
        [&](shell::ThumbCache& c) { c.remove(shell::device_thumbnail_key(1, a)); });
    const Json busy = f.invoke("qvx_device_thumbnail", {{"id", a}}).value;
    EXPECT_EQ(busy["code"], "busy");
    EXPECT_EQ(busy["message"], "The device is still being read. Try again in a moment.");
    f.state().catalog.with(
        [](shell::CatalogState& c) { c.status = shell::CatalogStatus::complete; });

    // The phone has no picture for it any more: null, and that is cached too.
    EXPECT_EQ(f.invoke("qvx_device_thumbnail", {{"id", a}}).value, nullptr);
    // An engaged optional holding an empty value means "asked, no picture"; a disengaged one would
    // mean "never cached". Comparing with the wrapped empty value tells them apart.
    EXPECT_EQ(f.state().thumbnails.with(
                  [&](shell::ThumbCache& c) { return c.get(shell::device_thumbnail_key(1, a)); }),
              std::optional<shell::ThumbCache::Value>(shell::ThumbCache::Value{}));

    // A new generation reads the device again under its own key.
    f.state().catalog.with([](shell::CatalogState& c) { ++c.generation; });
    // The picture was cached under generation 1, so the entry found under key 2 must come from
    // this request.
    EXPECT_TRUE(f.invoke("qvx_device_thumbnail", {{"id", f.id("b.png")}}).ok);
    EXPECT_TRUE(f.state().thumbnails.with([&](shell::ThumbCache& c) {
        return c.get(shell::device_thumbnail_key(2, f.id("b.png")));
    }));
}

TEST(DeviceThumbnail, Refusals) {
    DownloadFixture f(PhoneFiles{{"DCIM/a.jpg", "x"}});
    f.open();
    EXPECT_EQ(f.invoke("qvx_device_thumbnail", {{"id", "zz"}}).value["message"], "Not found: zz");

    // A device error answers by its kind and is not cached.
    const std::string a = f.id("a.jpg");
    auto fake = std::make_unique<testing_support::FakeSession>();
    fake->files[a].thumbnail_error = device::DeviceError::of(device::DeviceErrorKind::Timeout);
    {
        // The block releases the mutex before the command is invoked, so the swap is complete and
        // the lock is free by then.
        std::lock_guard lock(f.state().session.mutex);
        f.state().session.session = std::move(fake);
    }
    const Json timeout = f.invoke("qvx_device_thumbnail", {{"id", a}}).value;
    EXPECT_EQ(timeout["code"], "deviceError");
    EXPECT_EQ(timeout["message"], "The device did not respond in time.");
    // Unlike the null answer for a missing picture, a timeout leaves no entry at all, so a later
    // request can try the device again.
    EXPECT_FALSE(f.state().thumbnails.with(
        [&](shell::ThumbCache& c) { return c.get(shell::device_thumbnail_key(1, a)); }));
    {
        std::lock_guard lock(f.state().session.mutex);
        // The uncached timeout matters here: with an entry for this id, the request could be
        // answered without a session.
        f.state().session.session.reset();
    }
    const Json closed = f.invoke("qvx_device_thumbnail", {{"id", f.id("a.jpg")}}).value;
    EXPECT_EQ(closed["code"], "noSession");
    EXPECT_EQ(closed["message"], "No device is open.");
    EXPECT_TRUE(f.invoke("qvx_device_thumbnail", Json::object()).value.is_string());
}

}  // namespace
}  // namespace qvx::download
