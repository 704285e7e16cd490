// A LoadFile2 provider for host tests, on a vendor media device path (the
// initrd's): once offered, a handle of its own carries the protocol, and
// LocateDevicePath leads from that path to it. A path that starts with
// another node goes to whatever served LocateDevicePath before.
//
// LoadFile answers the size probe with EFI_BUFFER_TOO_SMALL and the size,
// then copies the bytes; it checks that it is given the rest of the path
// that LocateDevicePath left (the end node) and no boot policy. Its
// answers can be changed to model a faulty provider.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "efi/load_file2.h"
#include "tests/fake_firmware/fake_firmware.h"

namespace quarn::fake {

class fake_load_file2 {
public:
    fake_load_file2(fake_firmware& firmware, const EFI_GUID& vendor);
    ~fake_load_file2();
    fake_load_file2(const fake_load_file2&) = delete;
    fake_load_file2& operator=(const fake_load_file2&) = delete;

    static fake_load_file2& current();

    // Installs the provider with these bytes.
    void offer(std::vector<uint8_t> bytes);
    // Installs the protocol on the path with a null interface, which
    // UEFI allows: HandleProtocol then succeeds and hands back null.
    void offer_without_interface();
    EFI_HANDLE handle() const { return handle_; }

    // The size probe answers this instead of EFI_BUFFER_TOO_SMALL.
    void answer_probe(EFI_STATUS status) { probe_answer_ = status; }
    // The load answers this, after copying nothing.
    void fail_load(EFI_STATUS status) { load_failure_ = status; }
    // The load reports this many bytes instead of the file's size.
    void report_loaded_size(UINTN size) { reported_size_ = size; }

    unsigned load_calls() const { return load_calls_; }

    EFI_STATUS locate(const EFI_GUID* protocol, EFI_DEVICE_PATH_PROTOCOL** path, EFI_HANDLE* device);

private:
    struct instance {
        EFI_LOAD_FILE2_PROTOCOL protocol;
        fake_load_file2* owner;
    };

    static EFI_STATUS load_file(EFI_LOAD_FILE2_PROTOCOL* self, EFI_DEVICE_PATH_PROTOCOL* file_path,
                                BOOLEAN boot_policy, UINTN* buffer_size, void* buffer);

    fake_firmware& firmware_;
    EFI_GUID vendor_;
    instance* instance_;
    EFI_HANDLE handle_ = nullptr;
    decltype(EFI_BOOT_SERVICES::LocateDevicePath) saved_locate_;
    std::vector<uint8_t> bytes_;
    const EFI_DEVICE_PATH_PROTOCOL* rest_ = nullptr;  // what LocateDevicePath left
    std::optional<EFI_STATUS> probe_answer_;
    std::optional<EFI_STATUS> load_failure_;
    std::optional<UINTN> reported_size_;
    unsigned load_calls_ = 0;
};

}  // namespace quarn::fake
