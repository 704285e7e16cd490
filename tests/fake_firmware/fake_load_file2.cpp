/*
 * Answers LocateDevicePath for one vendor media path and serves a byte buffer through LoadFile. A
 * load runs in steps: locate matches the vendor node and moves the caller's path past it,
 * load_file insists on that same remaining path, a probe learns the size, and a second call copies
 * the bytes. Until something is offered there is no handle, so locate finds nothing for the
 * vendor.
 */
#include "tests/fake_firmware/fake_load_file2.h"

#include <cstdlib>
#include <cstring>

#include "efi/device_path.h"
#include "efi/guid.h"

namespace quarn::fake {
namespace {

constexpr UINT8 media_vendor_subtype = 3;
// Four bytes of node header and a 16-byte GUID make 20.
constexpr size_t vendor_node_length = 4 + sizeof(EFI_GUID);

fake_load_file2* live_provider = nullptr;

// This slot is wired by hand, so it counts the call and applies injected failures itself.
EFI_STATUS locate_device_path_entry(const EFI_GUID* protocol, EFI_DEVICE_PATH_PROTOCOL** path,
                                    EFI_HANDLE* device) {
    if (auto injected = fake_firmware::current().enter(service::LocateDevicePath)) return *injected;
    return fake_load_file2::current().locate(protocol, path, device);
}

}  // namespace

fake_load_file2::fake_load_file2(fake_firmware& firmware, const EFI_GUID& vendor)
    : firmware_(firmware),
      vendor_(vendor),
      instance_(firmware.low_new<instance>()),
      saved_locate_(firmware.boot_services()->LocateDevicePath) {
    if (live_provider != nullptr) misuse() << "fake LoadFile2: only one may exist at a time";
    live_provider = this;
    instance_->protocol.LoadFile = load_file;
    instance_->owner = this;
    firmware.boot_services()->LocateDevicePath = locate_device_path_entry;
}

fake_load_file2::~fake_load_file2() {
    firmware_.boot_services()->LocateDevicePath = saved_locate_;
    live_provider = nullptr;
}

fake_load_file2& fake_load_file2::current() {
    if (live_provider == nullptr) {
        misuse() << "fake LoadFile2: called with none alive";
        std::abort();
    }
    return *live_provider;
}

void fake_load_file2::offer(std::vector<uint8_t> bytes) {
    bytes_ = std::move(bytes);
    // The handle is created once; a later offer only swaps the bytes served from it.
    if (handle_ == nullptr) {
        handle_ = firmware_.create_handle();
        firmware_.install_protocol(handle_, EFI_LOAD_FILE2_PROTOCOL_GUID, &instance_->protocol);
    }
}

void fake_load_file2::offer_without_interface() {
    if (handle_ != nullptr) misuse() << "fake LoadFile2: already offered";
    // With a handle set, locate succeeds although the protocol has no interface, which lets a test
    // reach the null pointer that follows.
    handle_ = firmware_.create_handle();
    firmware_.install_protocol(handle_, EFI_LOAD_FILE2_PROTOCOL_GUID, nullptr);
}

EFI_STATUS fake_load_file2::locate(const EFI_GUID* protocol, EFI_DEVICE_PATH_PROTOCOL** path,
                                   EFI_HANDLE* device) {
    if (protocol == nullptr || path == nullptr || *path == nullptr || device == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    const auto* node = reinterpret_cast<const uint8_t*>(*path);
    if (node[0] != MEDIA_DEVICE_PATH || node[1] != media_vendor_subtype) {
        // Not a vendor media path: someone else's to answer.
        if (saved_locate_ == nullptr) return EFI_NOT_FOUND;
        return saved_locate_(protocol, path, device);
    }
    EFI_GUID vendor;
    // Copied out because a GUID inside a packed path need not be aligned.
    std::memcpy(&vendor, node + 4, sizeof(vendor));
    if (device_path_node_length(**path) != vendor_node_length || !efi_guid_equal(vendor, vendor_) ||
        handle_ == nullptr || !efi_guid_equal(*protocol, EFI_LOAD_FILE2_PROTOCOL_GUID)) {
        return EFI_NOT_FOUND;
    }
    *device = handle_;
    *path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(const_cast<uint8_t*>(node) + vendor_node_length);
    // Remembered so that load_file can check that its caller passes on the advanced path and not
    // the original one.
    rest_ = *path;
    return EFI_SUCCESS;
}

EFI_STATUS fake_load_file2::load_file(EFI_LOAD_FILE2_PROTOCOL* self, EFI_DEVICE_PATH_PROTOCOL* file_path,
                                      BOOLEAN boot_policy, UINTN* buffer_size, void* buffer) {
    fake_load_file2& p = *reinterpret_cast<instance*>(self)->owner;
    ++p.load_calls_;
    // Compares the pointer itself, so an equal path elsewhere is refused, and what remains must be
    // an end node.
    if (file_path == nullptr || file_path != p.rest_ || file_path->Type != END_DEVICE_PATH_TYPE) {
        misuse() << "fake LoadFile2: not given the rest of the path that LocateDevicePath left";
        return EFI_INVALID_PARAMETER;
    }
    if (boot_policy != 0) {
        misuse() << "fake LoadFile2: LoadFile with a boot policy";
        return EFI_UNSUPPORTED;
    }
    if (buffer_size == nullptr) return EFI_INVALID_PARAMETER;
    // A null buffer or a short one counts as a size probe. With 100 bytes offered, a size of 64 is
    // answered with 100 and EFI_BUFFER_TOO_SMALL. A chosen probe answer is returned instead and
    // leaves the caller's size alone.
    if (buffer == nullptr || *buffer_size < p.bytes_.size()) {
        if (p.probe_answer_) return *p.probe_answer_;
        *buffer_size = p.bytes_.size();
        return EFI_BUFFER_TOO_SMALL;
    }
    // Reached only with a large enough buffer, so a test can let the probe succeed and fail the
    // load itself.
    if (p.load_failure_) return *p.load_failure_;
    // All bytes are copied even when a different size is reported; the override changes only the
    // count.
    std::memcpy(buffer, p.bytes_.data(), p.bytes_.size());
    *buffer_size = p.reported_size_ ? *p.reported_size_ : p.bytes_.size();
    return EFI_SUCCESS;
}

}  // namespace quarn::fake
