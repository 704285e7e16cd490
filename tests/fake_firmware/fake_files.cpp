/*
 * Serves the firmware's file and device path calls from tables in memory. File calls get from the
 * protocol pointer to the object that owns it, while the device path calls reach the one live
 * fake_device_paths; file calls and LocateDevicePath count themselves before they do any work. A
 * converted text starts with a node that holds an index into a device list. LocateDevicePath turns
 * that index back into a handle and moves the caller's pointer on to the remaining nodes, whose
 * name the caller can then give to Open.
 */
#include "tests/fake_firmware/fake_files.h"

#include <algorithm>
#include <cstring>

#include "efi/guid.h"

namespace quarn::fake {
namespace {

// Type 1 with subtype 4 is the vendor-defined hardware node of the UEFI device path format. locate
// accepts a path only if it begins with this pair.
constexpr UINT8 hardware_device_path = 1;
constexpr UINT8 hardware_vendor_dp = 4;
// The vendor node that names a device: header, GUID, index.
constexpr size_t device_node_length = 4 + 16 + 4;
// Marks a vendor node as one that convert made; locate answers EFI_NOT_FOUND for any other GUID.
constexpr EFI_GUID fake_device_vendor = {
    0x51f0e6b9, 0x2f0c, 0x4a55, {0x9d, 0x16, 0x3c, 0x0b, 0x7a, 0x55, 0x21, 0x90}};

// The service signatures carry no pointer to this object, so the entry functions find it here.
fake_device_paths* live_paths = nullptr;

// The length field counts the 4-byte header too and is stored low byte first: 20 data bytes give
// 24, stored as 0x18 0x00. It has 16 bits, so size must not exceed 65531.
void append_node(std::vector<uint8_t>& path, uint8_t type, uint8_t subtype, const void* data, size_t size) {
    size_t length = 4 + size;
    path.push_back(type);
    path.push_back(subtype);
    path.push_back(static_cast<uint8_t>(length));
    path.push_back(static_cast<uint8_t>(length >> 8));
    const auto* bytes = static_cast<const uint8_t*>(data);
    path.insert(path.end(), bytes, bytes + size);
}

// The result includes the terminator, which c_str() guarantees: u"ab" gives 6 bytes.
std::vector<uint8_t> utf16_with_nul(const std::u16string& text) {
    std::vector<uint8_t> bytes((text.size() + 1) * 2);
    std::memcpy(bytes.data(), text.c_str(), bytes.size());
    return bytes;
}

EFI_DEVICE_PATH_PROTOCOL* convert_entry(const CHAR16* text) { return fake_device_paths::current().convert(text); }

EFI_STATUS locate_device_path_entry(const EFI_GUID* protocol, EFI_DEVICE_PATH_PROTOCOL** path,
                                    EFI_HANDLE* device) {
    if (auto injected = fake_firmware::current().enter(service::LocateDevicePath)) return *injected;
    return fake_device_paths::current().locate(protocol, path, device);
}

}  // namespace

// The protocol struct lies next to a pointer to this object, which is how open_volume finds its
// way back. Nothing uninstalls the protocol, so this object must live as long as anything may
// still call through it.
fake_file_system::fake_file_system(fake_firmware& firmware)
    : firmware_(firmware), fs_(firmware.low_new<fs_instance>()), handle_(firmware.create_handle()) {
    fs_->protocol.Revision = 0x10000;
    fs_->protocol.OpenVolume = open_volume;
    fs_->owner = this;
    firmware.install_protocol(handle_, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &fs_->protocol);
}

void fake_file_system::add_file(const std::u16string& name, std::vector<uint8_t> bytes) {
    files_[name] = std::move(bytes);
}

// The records share one table with file contents, so open and read treat both alike; only get_info
// consults directories_.
void fake_file_system::add_directory(const std::u16string& name, std::vector<uint8_t> records) {
    files_[name] = std::move(records);
    directories_.insert(name);
}

// Counts first and compares afterwards, so nth 1 means the very first call. An empty result tells
// the caller to carry on.
std::optional<EFI_STATUS> fake_file_system::enter(file_op op) {
    unsigned n = ++calls_[static_cast<unsigned>(op)];
    for (auto [nth, status] : failures_[op]) {
        if (nth == n) return status;
    }
    return std::nullopt;
}

// Whether the call of op just counted is one to answer with a null handle.
bool fake_file_system::hands_back_null(file_op op) const {
    auto it = null_handles_.find(op);
    return it != null_handles_.end() && it->second.count(calls(op)) != 0;
}

// name is borrowed from a key of files_, which std::map keeps in place when more files are added.
// Closing does not release the instance; it only clears the open flag, which lets instance_of
// recognise a late call.
fake_file_system::file_instance* fake_file_system::new_handle(const std::u16string* name) {
    auto* f = firmware_.low_new<file_instance>();
    f->protocol.Revision = 0x10000;
    f->protocol.Open = open;
    f->protocol.Close = close;
    f->protocol.Read = read;
    f->protocol.GetInfo = get_info;
    f->owner = this;
    f->name = name;
    f->position = 0;
    f->open = true;
    ++open_handles_;
    return f;
}

// The cast relies on protocol being the first member of file_instance. A closed handle is reported
// but still returned, so the calling operation goes on.
fake_file_system::file_instance* fake_file_system::instance_of(EFI_FILE_PROTOCOL* self) {
    auto* f = reinterpret_cast<file_instance*>(self);
    if (!f->open) misuse() << "fake file system: a call on a handle already closed";
    return f;
}

// The root is a file_instance with a null name. That null is what open expects of its directory,
// and what read and get_info refuse.
EFI_STATUS fake_file_system::open_volume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* self, EFI_FILE_PROTOCOL** root) {
    fake_file_system& fs = *reinterpret_cast<fs_instance*>(self)->owner;
    if (auto injected = fs.enter(file_op::OpenVolume)) return *injected;
    if (root == nullptr) return EFI_INVALID_PARAMETER;
    *root = fs.hands_back_null(file_op::OpenVolume) ? nullptr : &fs.new_handle(nullptr)->protocol;
    return EFI_SUCCESS;
}

EFI_STATUS fake_file_system::open(EFI_FILE_PROTOCOL* self, EFI_FILE_PROTOCOL** new_handle, const CHAR16* name,
                                  UINT64 mode, UINT64 attributes) {
    file_instance* dir = instance_of(self);
    fake_file_system& fs = *dir->owner;
    if (auto injected = fs.enter(file_op::Open)) return *injected;
    if (dir->name != nullptr) misuse() << "fake file system: Open relative to a file, not the volume";
    if (new_handle == nullptr || name == nullptr) return EFI_INVALID_PARAMETER;
    // Recorded before the mode check and the lookup, so refused and missing names are listed too,
    // but a call ended by an injected status is not.
    fs.opened_.emplace_back(name);
    if (mode != EFI_FILE_MODE_READ || attributes != 0) return EFI_WRITE_PROTECTED;
    // Comes before the lookup, so the name need not exist; no instance is made and open_handles_
    // stays as it was.
    if (fs.hands_back_null(file_op::Open)) {
        *new_handle = nullptr;
        return EFI_SUCCESS;
    }
    auto it = fs.files_.find(name);
    if (it == fs.files_.end()) return EFI_NOT_FOUND;
    *new_handle = &fs.new_handle(&it->first)->protocol;
    return EFI_SUCCESS;
}

EFI_STATUS fake_file_system::close(EFI_FILE_PROTOCOL* self) {
    file_instance* f = instance_of(self);
    fake_file_system& fs = *f->owner;
    fs.enter(file_op::Close);
    // instance_of has already reported a second close. This check keeps it from lowering
    // open_handles_ again, which would wrap the unsigned count below zero.
    if (f->open) {
        f->open = false;
        --fs.open_handles_;
    }
    return EFI_SUCCESS;
}

EFI_STATUS fake_file_system::read(EFI_FILE_PROTOCOL* self, UINTN* size, void* buffer) {
    file_instance* f = instance_of(self);
    fake_file_system& fs = *f->owner;
    if (auto injected = fs.enter(file_op::Read)) return *injected;
    if (size == nullptr || f->name == nullptr) return EFI_INVALID_PARAMETER;
    const std::vector<uint8_t>& bytes = fs.files_.at(*f->name);
    // With 10 bytes and position 8, a request for 4 yields 2, and the next one yields 0 with
    // success, which is how the end of the file shows. The subtraction needs position to stay
    // within the contents, so do not swap in shorter bytes while a handle is open.
    size_t n = std::min<size_t>(*size, bytes.size() - f->position);
    if (fs.read_chunk_ != 0) n = std::min(n, fs.read_chunk_);
    if (fs.read_nothing_from_ != 0 && fs.calls(file_op::Read) >= fs.read_nothing_from_) n = 0;
    // A null buffer is an error only when there are bytes to copy.
    if (n != 0) {
        if (buffer == nullptr) return EFI_INVALID_PARAMETER;
        std::memcpy(buffer, bytes.data() + f->position, n);
    }
    f->position += n;
    *size = n;
    return EFI_SUCCESS;
}

EFI_STATUS fake_file_system::get_info(EFI_FILE_PROTOCOL* self, const EFI_GUID* type, UINTN* size, void* buffer) {
    file_instance* f = instance_of(self);
    fake_file_system& fs = *f->owner;
    if (auto injected = fs.enter(file_op::GetInfo)) return *injected;
    if (type == nullptr || size == nullptr || !efi_guid_equal(*type, EFI_FILE_INFO_ID)) return EFI_UNSUPPORTED;
    if (f->name == nullptr) return EFI_UNSUPPORTED;
    // The name and its NUL follow the fixed part: u"ab" adds 6 bytes.
    UINTN needed = sizeof(EFI_FILE_INFO) + (f->name->size() + 1) * sizeof(CHAR16);
    // A caller that first asks for the size and then fetches the data makes two counted GetInfo
    // calls, which matters when choosing nth for fail.
    if (*size < needed) {
        *size = needed;
        return EFI_BUFFER_TOO_SMALL;
    }
    EFI_FILE_INFO info = {};
    info.Size = needed;
    auto reported = fs.reported_sizes_.find(*f->name);
    info.FileSize = reported != fs.reported_sizes_.end() ? reported->second : fs.files_.at(*f->name).size();
    // Rounds up to a multiple of 512: 513 becomes 1024, and 512 and 0 stay as they are.
    info.PhysicalSize = (info.FileSize + 511) & ~UINT64{511};
    if (fs.directories_.count(*f->name) != 0) info.Attribute = EFI_FILE_DIRECTORY;
    std::memcpy(buffer, &info, sizeof(info));
    std::memcpy(static_cast<uint8_t*>(buffer) + sizeof(info), f->name->c_str(), needed - sizeof(info));
    *size = needed;
    return EFI_SUCCESS;
}

// saved_locate_ is read in the initializer list, before the body replaces the slot, so it holds
// the previous entry.
fake_device_paths::fake_device_paths(fake_firmware& firmware)
    : firmware_(firmware),
      protocol_(firmware.low_new<EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL>()),
      saved_locate_(firmware.boot_services()->LocateDevicePath) {
    if (live_paths != nullptr) misuse() << "fake device paths: only one may exist at a time";
    live_paths = this;
    protocol_->ConvertTextToDevicePath = convert_entry;
    firmware.install_protocol(firmware.create_handle(), EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID, protocol_);
    firmware.boot_services()->LocateDevicePath = locate_device_path_entry;
}

// Writes through firmware_, so this object must be destroyed before the firmware. The text
// protocol stays installed, and converting through it afterwards ends in the abort in current().
fake_device_paths::~fake_device_paths() {
    firmware_.boot_services()->LocateDevicePath = saved_locate_;
    live_paths = nullptr;
}

fake_device_paths& fake_device_paths::current() {
    if (live_paths == nullptr) {
        misuse() << "fake device paths: called with none alive";
        std::abort();
    }
    return *live_paths;
}

void fake_device_paths::add_file_path(const std::u16string& text, EFI_HANDLE device,
                                      std::vector<uint8_t> path_name) {
    std::vector<uint8_t> rest;
    append_node(rest, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, path_name.data(), path_name.size());
    texts_[text] = {device, std::move(rest)};
}

void fake_device_paths::add_file_path(const std::u16string& text, EFI_HANDLE device,
                                      const std::u16string& path_name) {
    add_file_path(text, device, utf16_with_nul(path_name));
}

// The node is a bare header of length 4 without data.
void fake_device_paths::add_node(const std::u16string& text, EFI_HANDLE device, uint8_t type, uint8_t subtype) {
    std::vector<uint8_t> rest;
    append_node(rest, type, subtype, nullptr, 0);
    texts_[text] = {device, std::move(rest)};
}

EFI_DEVICE_PATH_PROTOCOL* fake_device_paths::convert(const CHAR16* text) {
    if (text == nullptr) return nullptr;
    // Recorded before the lookup, so unknown texts appear as well.
    converted_.emplace_back(text);
    std::vector<uint8_t> path;
    auto it = texts_.find(text);
    if (it != texts_.end()) {
        // A device gets its index the first time a text on it is converted: device A gets 0, B
        // gets 1, and A again finds 0.
        auto index = std::find(devices_.begin(), devices_.end(), it->second.device) - devices_.begin();
        if (static_cast<size_t>(index) == devices_.size()) devices_.push_back(it->second.device);
        uint8_t data[device_node_length - 4];
        auto index32 = static_cast<uint32_t>(index);
        std::memcpy(data, &fake_device_vendor, sizeof(fake_device_vendor));
        std::memcpy(data + sizeof(fake_device_vendor), &index32, sizeof(index32));
        append_node(path, hardware_device_path, hardware_vendor_dp, data, sizeof(data));
        path.insert(path.end(), it->second.rest.begin(), it->second.rest.end());
    } else {
        std::vector<uint8_t> name = utf16_with_nul(text);
        append_node(path, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, name.data(), name.size());
    }
    append_node(path, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, nullptr, 0);
    void* copy = nullptr;
    // Calls the member directly and not through the boot services slot, so this allocation is
    // neither counted as AllocatePool nor hit by its injected failures. The caller owns the block.
    if (firmware_.allocate_pool(EfiBootServicesData, path.size(), &copy) != EFI_SUCCESS) return nullptr;
    std::memcpy(copy, path.data(), path.size());
    return static_cast<EFI_DEVICE_PATH_PROTOCOL*>(copy);
}

EFI_STATUS fake_device_paths::locate(const EFI_GUID* protocol, EFI_DEVICE_PATH_PROTOCOL** path,
                                     EFI_HANDLE* device) {
    if (protocol == nullptr || path == nullptr || *path == nullptr || device == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    const auto* node = reinterpret_cast<const uint8_t*>(*path);
    // The length is checked here so that the GUID and index read below lie within the node.
    if (node[0] != hardware_device_path || node[1] != hardware_vendor_dp ||
        device_path_node_length(**path) != device_node_length) {
        return EFI_NOT_FOUND;
    }
    EFI_GUID vendor;
    std::memcpy(&vendor, node + 4, sizeof(vendor));
    if (!efi_guid_equal(vendor, fake_device_vendor)) return EFI_NOT_FOUND;
    uint32_t index;
    std::memcpy(&index, node + 4 + sizeof(vendor), sizeof(index));
    EFI_HANDLE handle = devices_.at(index);
    // Naming a device is not enough: its handle must also carry the requested protocol. Until that
    // is settled, *path and *device are left untouched.
    bool carries = std::any_of(firmware_.protocols().begin(), firmware_.protocols().end(),
                               [&](const protocol_entry& e) {
                                   return e.handle == handle && efi_guid_equal(e.guid, *protocol);
                               });
    if (!carries) return EFI_NOT_FOUND;
    *device = handle;
    *path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(const_cast<uint8_t*>(node) + device_node_length);
    return EFI_SUCCESS;
}

}  // namespace quarn::fake
