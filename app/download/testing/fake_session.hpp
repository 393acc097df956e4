// For tests of the download: a device session over files held in memory, with faults to
// inject per file (an error after some bytes, fewer or more bytes than announced elsewhere, a
// refused deletion), a hook after every chunk (to cancel mid-file) and a record of the calls
// (in `order`, every read, deletion and read-ahead hint as it came).
// Not thread-safe: one test thread drives it (the download loop runs on the caller's thread).
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qvx-device/provider.hpp"

namespace qvx::download::testing_support {

struct FakeFile {
    std::string data;
    std::optional<device::DeviceError> fail_after;  // after `fail_at` bytes were sent
    std::uint64_t fail_at = 0;
    std::optional<device::DeviceError> delete_error;
    bool name_still_listed = false;  // what its deletion says of its folder
    std::optional<std::vector<std::uint8_t>> thumbnail;
    std::optional<device::DeviceError> thumbnail_error;
};

class FakeSession final : public device::DeviceSession {
  public:
    std::map<std::string, FakeFile> files;
    device::Capabilities caps{true, false};
    std::size_t chunk = 4;
    // Called after each chunk with the file id and the bytes sent so far.
    std::function<void(const std::string&, std::uint64_t)> after_chunk;
    std::vector<std::string> reads;
    std::vector<std::string> deletes;
    std::vector<std::string> thumbnails;
    std::vector<std::string> order;  // "read <id>", "delete <id>", "ahead <id>,<id>..."
    device::DeviceInfo info{
        "dev-1", "Fake Phone", "Maker", "SER1", 0x18d1, 0x4ee1, device::DeviceKind::android};

    const device::DeviceInfo& device_info() const override { return info; }
    device::Capabilities capabilities() const override { return caps; }
    device::DeviceResult<device::ListSummary> list_items(device::CancelFlag,
                                                         device::ListCallback) override {
        return device::ListSummary{};
    }

    device::DeviceResult<std::uint64_t> read_file(const std::string& id, device::ByteSink& sink,
                                                  device::CancelFlag cancel,
                                                  device::ProgressCallback progress) override {
        reads.push_back(id);
        order.push_back("read " + id);
        auto it = files.find(id);
        if (it == files.end())
            return device::device_error(device::DeviceErrorKind::NotFound);
        const FakeFile& file = it->second;
        std::uint64_t sent = 0;
        while (sent < file.data.size()) {
            if (cancel && cancel->load())
                return device::device_error(device::DeviceErrorKind::Cancelled);
            if (file.fail_after && sent >= file.fail_at)
                return device::device_error(*file.fail_after);
            const std::size_t n = std::min<std::size_t>(chunk, file.data.size() - sent);
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.data.data() + sent);
            if (auto e = sink.write_all({bytes, n}))
                return device::device_error(device::DeviceError::io(e));
            sent += n;
            if (progress)
                progress(sent);
            if (after_chunk)
                after_chunk(id, sent);
        }
        if (file.fail_after && sent >= file.fail_at)
            return device::device_error(*file.fail_after);
        return sent;
    }

    void read_ahead(std::span<const std::string> ids, device::CancelFlag) override {
        std::string line = "ahead ";
        for (const auto& id : ids)
            line += (&id == ids.data() ? "" : ",") + id;
        order.push_back(line);
    }

    device::DeviceResult<device::Deletion> delete_item(
        const std::string& id, device::CancelFlag cancel = nullptr) override {
        if (cancel && cancel->load())
            return device::device_error(device::DeviceErrorKind::Cancelled);
        deletes.push_back(id);
        order.push_back("delete " + id);
        auto it = files.find(id);
        if (it == files.end())
            return device::device_error(device::DeviceErrorKind::NotFound);
        if (it->second.delete_error)
            return device::device_error(*it->second.delete_error);
        const device::Deletion deletion{it->second.name_still_listed};
        files.erase(it);
        return deletion;
    }

    device::DeviceResult<std::optional<std::vector<std::uint8_t>>> thumbnail(
        const std::string& id, device::CancelFlag = nullptr) override {
        thumbnails.push_back(id);
        auto it = files.find(id);
        if (it == files.end())
            return device::device_error(device::DeviceErrorKind::NotFound);
        if (it->second.thumbnail_error)
            return device::device_error(*it->second.thumbnail_error);
        return it->second.thumbnail;
    }

    device::DeviceResult<std::vector<device::StorageInfo>> storages() override {
        return std::vector<device::StorageInfo>{};
    }
};

}  // namespace qvx::download::testing_support
