// Fake file access for host tests: a simple file system on a handle of its
// own with files by name, and a device-path-from-text protocol with
// LocateDevicePath, whose paths lead to such handles.
//
// The file system records every name opened and every handle still open,
// serves Read in chunks of a chosen size, and can fail any of its
// operations on their Nth call, or have OpenVolume or Open succeed with a
// null handle. The device paths it makes are pool memory
// of the fake firmware, so a path the stub does not free shows as a leak.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "efi/device_path.h"
#include "efi/file.h"
#include "tests/fake_firmware/fake_firmware.h"

namespace quarn::fake {

enum class file_op : unsigned { OpenVolume, Open, GetInfo, Read, Close, count };

class fake_file_system {
public:
    explicit fake_file_system(fake_firmware& firmware);
    fake_file_system(const fake_file_system&) = delete;
    fake_file_system& operator=(const fake_file_system&) = delete;

    EFI_HANDLE handle() const { return handle_; }
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* protocol() { return &fs_->protocol; }

    // A file under the exact name that Open must be given.
    void add_file(const std::u16string& name, std::vector<uint8_t> bytes);
    // A directory: GetInfo reports the directory attribute and these bytes'
    // size, and Read hands back these bytes, as a firmware hands back its
    // directory records.
    void add_directory(const std::u16string& name, std::vector<uint8_t> records);

    // Most bytes one Read delivers (0: all that were asked for).
    void set_read_chunk(size_t bytes) { read_chunk_ = bytes; }
    // Read succeeds and reports 0 bytes from its Nth call on.
    void read_nothing_from(unsigned nth) { read_nothing_from_ = nth; }
    // GetInfo reports this FileSize for the file instead of its bytes'
    // count (a file larger than a test can hold); Read still hands back
    // the bytes it has.
    void report_file_size(const std::u16string& name, UINT64 size) { reported_sizes_[name] = size; }

    // The Nth call of op (counted from 1) answers status.
    void fail(file_op op, unsigned nth, EFI_STATUS status) { failures_[op].emplace_back(nth, status); }
    // The Nth call of OpenVolume or Open succeeds and hands back a null
    // handle, as faulty firmware may.
    void hand_back_null(file_op op, unsigned nth) { null_handles_[op].insert(nth); }
    unsigned calls(file_op op) const { return calls_[static_cast<unsigned>(op)]; }

    // Every name given to Open, in order.
    const std::vector<std::u16string>& opened() const { return opened_; }
    // Volumes and files opened and not closed yet.
    unsigned open_handles() const { return open_handles_; }

private:
    struct fs_instance {
        EFI_SIMPLE_FILE_SYSTEM_PROTOCOL protocol;
        fake_file_system* owner;
    };
    struct file_instance {
        EFI_FILE_PROTOCOL protocol;
        fake_file_system* owner;
        const std::u16string* name;  // null for a volume
        size_t position;
        bool open;
    };

    std::optional<EFI_STATUS> enter(file_op op);
    bool hands_back_null(file_op op) const;
    file_instance* new_handle(const std::u16string* name);
    static file_instance* instance_of(EFI_FILE_PROTOCOL* self);

    static EFI_STATUS open_volume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* self, EFI_FILE_PROTOCOL** root);
    static EFI_STATUS open(EFI_FILE_PROTOCOL* self, EFI_FILE_PROTOCOL** new_handle, const CHAR16* name,
                           UINT64 mode, UINT64 attributes);
    static EFI_STATUS close(EFI_FILE_PROTOCOL* self);
    static EFI_STATUS read(EFI_FILE_PROTOCOL* self, UINTN* size, void* buffer);
    static EFI_STATUS get_info(EFI_FILE_PROTOCOL* self, const EFI_GUID* type, UINTN* size, void* buffer);

    fake_firmware& firmware_;
    fs_instance* fs_;
    EFI_HANDLE handle_;
    std::map<std::u16string, std::vector<uint8_t>> files_;
    std::set<std::u16string> directories_;
    size_t read_chunk_ = 0;
    unsigned read_nothing_from_ = 0;
    std::map<std::u16string, UINT64> reported_sizes_;
    std::map<file_op, std::vector<std::pair<unsigned, EFI_STATUS>>> failures_;
    std::map<file_op, std::set<unsigned>> null_handles_;
    unsigned calls_[static_cast<unsigned>(file_op::count)] = {};
    std::vector<std::u16string> opened_;
    unsigned open_handles_ = 0;
};

// The device-path-from-text protocol, installed on a handle of its own,
// and LocateDevicePath for the paths it makes. A path is a vendor node that
// names a device handle, the nodes of the rest, and the end node; a text
// it was not told about becomes a lone File Path node, which leads to no
// device.
class fake_device_paths {
public:
    explicit fake_device_paths(fake_firmware& firmware);
    ~fake_device_paths();
    fake_device_paths(const fake_device_paths&) = delete;
    fake_device_paths& operator=(const fake_device_paths&) = delete;

    // text converts to a path on device ending in a File Path node whose
    // path name is these bytes (normally a UTF-16 name and its NUL).
    void add_file_path(const std::u16string& text, EFI_HANDLE device, std::vector<uint8_t> path_name);
    void add_file_path(const std::u16string& text, EFI_HANDLE device, const std::u16string& path_name);
    // text converts to a path on device whose rest is one node of this kind.
    void add_node(const std::u16string& text, EFI_HANDLE device, uint8_t type, uint8_t subtype);

    // Every text converted, in order.
    const std::vector<std::u16string>& converted() const { return converted_; }

    static fake_device_paths& current();
    EFI_DEVICE_PATH_PROTOCOL* convert(const CHAR16* text);
    EFI_STATUS locate(const EFI_GUID* protocol, EFI_DEVICE_PATH_PROTOCOL** path, EFI_HANDLE* device);

private:
    struct known_text {
        EFI_HANDLE device;
        std::vector<uint8_t> rest;  // the nodes after the device node
    };

    fake_firmware& firmware_;
    EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL* protocol_;
    decltype(EFI_BOOT_SERVICES::LocateDevicePath) saved_locate_;
    std::map<std::u16string, known_text> texts_;
    std::vector<EFI_HANDLE> devices_;  // a device node's index into this
    std::vector<std::u16string> converted_;
};

}  // namespace quarn::fake
