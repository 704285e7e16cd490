#include "efi_stub/load_files.h"

#include "efi/file.h"
#include "efi_stub/console.h"
#include "efi_stub/efi_entry.h"
#include "efi_stub/firmware.h"
#include "efi_stub/globals.h"
#include "efi_stub/memory.h"
#include "efi_stub/physical_address.h"
#include "runtime/string.h"

namespace quarn {

QUARN_STUB_DATA EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL* device_path_from_text_cache = nullptr;

namespace {

constexpr uint32_t page_size = 4096;
constexpr uint32_t name_max_units = file_name_units - 1;
constexpr uint32_t file_path_name_max_bytes = 512;
// Larger totals could not be rounded up to whole pages in 32 bits.
constexpr uint32_t largest_total = 0xffffffffu - (page_size - 1);

constexpr uint64_t page_rounded(uint32_t size) { return (uint64_t{size} + page_size - 1) & ~uint64_t{page_size - 1}; }

// OpenVolume of a file system. A volume that opens to no root handle
// cannot be read: it fails like one that does not open.
EFI_STATUS open_volume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* fs_proto, EFI_FILE_PROTOCOL** volume) {
    *volume = nullptr;
    EFI_STATUS status = fs_proto->OpenVolume(fs_proto, volume);
    if (status == EFI_SUCCESS && *volume == nullptr) status = EFI_DEVICE_ERROR;
    if (status != EFI_SUCCESS) console_printf(error_line("ERROR: Failed to open volume\n"));
    return status;
}

// Where the search for the next name goes on: the units not looked at yet.
struct option_scan {
    const CHAR16* next;
    uint32_t remaining;
};

void consume(option_scan& scan, uint32_t units) {
    scan.next += units;
    scan.remaining -= units;
}

// Finds the prefix (followed by at least one unit), takes the name after it
// into name and moves the scan past what it consumed. False when no
// position matches.
bool take_next_name(option_scan& scan, const CHAR16* prefix, uint32_t prefix_bytes,
                    CHAR16 (&name)[file_name_units]) {
    uint32_t prefix_units = prefix_bytes / 2;
    uint32_t i = 0;
    for (;; ++i) {
        if (i + prefix_units >= scan.remaining) return false;
        if (memcmp(scan.next + i, prefix, prefix_bytes) == 0) break;
    }
    consume(scan, i + prefix_units);
    while (scan.remaining > 0 && (scan.next[0] == u'\\' || scan.next[0] == u'/')) consume(scan, 1);
    uint32_t length = 0;
    while (length < name_max_units && length < scan.remaining) {
        CHAR16 unit = scan.next[length];
        if (unit == 0 || unit == u' ' || unit == u'\n') {
            consume(scan, 1);  // the terminator
            break;
        }
        name[length++] = unit;
    }
    consume(scan, length);
    name[length] = 0;
    return true;
}

// The device-path route: a volume from the name as a device-path text, with
// the File Path node's name put into name. EFI_NOT_FOUND and EFI_UNSUPPORTED
// mean "try the image's own volume".
EFI_STATUS open_volume_by_device_path(CHAR16 (&name)[file_name_units], EFI_FILE_PROTOCOL** volume) {
    EFI_GUID fs_guid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
    if (device_path_from_text_cache == nullptr) {
        EFI_GUID guid = EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID;
        void* found = nullptr;
        EFI_STATUS status = boot_services()->LocateProtocol(&guid, nullptr, &found);
        if (status != EFI_SUCCESS || found == nullptr) return EFI_UNSUPPORTED;
        device_path_from_text_cache = static_cast<EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL*>(found);
    }

    EFI_DEVICE_PATH_PROTOCOL* path = device_path_from_text_cache->ConvertTextToDevicePath(name);
    EFI_DEVICE_PATH_PROTOCOL* rest = path;
    EFI_HANDLE handle = nullptr;
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* fs_proto = nullptr;
    // A text that converts to nothing leads to no handle; the firmware is
    // not asked to search for a null path. A file system installed with a
    // null interface is no file system.
    EFI_STATUS status = EFI_NOT_FOUND;
    if (path != nullptr && boot_services()->LocateDevicePath(&fs_guid, &rest, &handle) == EFI_SUCCESS &&
        boot_services()->HandleProtocol(handle, &fs_guid, reinterpret_cast<void**>(&fs_proto)) ==
            EFI_SUCCESS &&
        fs_proto != nullptr) {
        if (rest->Type != MEDIA_DEVICE_PATH || rest->SubType != MEDIA_FILEPATH_DP) {
            console_printf(warning_line("WARNING: Unexpected device path node type: (%x, %x)\n"),
                           rest->Type, rest->SubType);
            status = EFI_LOAD_ERROR;
        } else {
            uint32_t length = device_path_node_length(*rest);
            uint32_t bytes = length > sizeof(FILEPATH_DEVICE_PATH) ? length - sizeof(FILEPATH_DEVICE_PATH) : 0;
            if (bytes > file_path_name_max_bytes) bytes = file_path_name_max_bytes;
            memcpy(name, reinterpret_cast<const uint8_t*>(rest) + sizeof(FILEPATH_DEVICE_PATH), bytes);
            // A name that fills the buffer without a NUL is cut to 255 units.
            uint32_t units = bytes / 2;
            name[units < name_max_units ? units : name_max_units] = 0;
            status = EFI_SUCCESS;
        }
    }
    if (path != nullptr) boot_services()->FreePool(path);
    if (status != EFI_SUCCESS) return status;
    return open_volume(fs_proto, volume);
}

EFI_STATUS open_image_volume(EFI_LOADED_IMAGE_PROTOCOL* image, EFI_FILE_PROTOCOL** volume) {
    EFI_GUID fs_guid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* fs_proto = nullptr;
    EFI_STATUS status =
        boot_services()->HandleProtocol(image->DeviceHandle, &fs_guid, reinterpret_cast<void**>(&fs_proto));
    // Installed with a null interface: no file system either.
    if (status == EFI_SUCCESS && fs_proto == nullptr) status = EFI_UNSUPPORTED;
    if (status != EFI_SUCCESS) {
        console_printf(error_line("ERROR: Failed to handle fs_proto\n"));
        return status;
    }
    return open_volume(fs_proto, volume);
}

// A run of pages for total bytes: below the soft limit when it can be had,
// else below the hard limit.
EFI_STATUS allocate_run(uint32_t total, uint32_t soft_limit, uint32_t hard_limit, uint32_t* address) {
    if (total > largest_total) return EFI_OUT_OF_RESOURCES;
    if (soft_limit < hard_limit) {
        EFI_STATUS status = allocate_pages_below(total, address, soft_limit);
        if (status != EFI_OUT_OF_RESOURCES) return status;
    }
    return allocate_pages_below(total, address, hard_limit);
}

// The pages that hold what has been loaded so far.
struct page_run {
    uint32_t address;
    uint32_t total;
};

// Appends the bytes of one open file to the run. On failure the run is
// freed (its new size included) and the status returned.
EFI_STATUS append_file(EFI_FILE_PROTOCOL* file, page_run& run, uint32_t soft_limit, uint32_t hard_limit) {
    union {
        EFI_FILE_INFO fields;
        uint8_t bytes[file_info_buffer_size];
    } info;
    EFI_GUID info_guid = EFI_FILE_INFO_ID;
    UINTN info_size = sizeof(info);
    EFI_STATUS status = file->GetInfo(file, &info_guid, &info_size, &info);
    if (status != EFI_SUCCESS) {
        console_printf(error_line("ERROR: Failed to get file info\n"));
        free_pages_range(run.total, run.address);
        return status;
    }
    // Read on a directory hands back its entries, not a file's bytes: it
    // cannot be loaded.
    if ((info.fields.Attribute & EFI_FILE_DIRECTORY) != 0) {
        console_printf(error_line("ERROR: Failed to read file\n"));
        free_pages_range(run.total, run.address);
        return EFI_LOAD_ERROR;
    }
    // A file of 4 GiB or more counts as all ones, so that it is refused
    // with the totals past 4 GiB rather than cut to its low 32 bits.
    uint32_t size = info.fields.FileSize > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(info.fields.FileSize);
    // A sum past 4 GiB is refused like any allocation that cannot be had.
    uint32_t new_total = size <= largest_total - run.total ? run.total + size : 0xffffffffu;

    if (page_rounded(new_total) > page_rounded(run.total)) {
        uint32_t address = 0;
        status = allocate_run(new_total, soft_limit, hard_limit, &address);
        if (status != EFI_SUCCESS) {
            console_printf(error_line("ERROR: Failed to allocate memory for files\n"));
            free_pages_range(run.total, run.address);
            return status;
        }
        if (run.address != 0) {
            memcpy(at_address<uint8_t>(address), at_address<uint8_t>(run.address), run.total);
            free_pages_range(run.total, run.address);
        }
        run.address = address;
    }

    uint8_t* destination = at_address<uint8_t>(run.address) + run.total;
    uint32_t remaining = size;
    while (remaining > 0) {
        UINTN got = remaining;
        status = file->Read(file, &got, destination);
        // A read that brings nothing while bytes remain would never end.
        if (status == EFI_SUCCESS && got == 0) status = EFI_LOAD_ERROR;
        if (status != EFI_SUCCESS) {
            console_printf(error_line("ERROR: Failed to read file\n"));
            free_pages_range(new_total, run.address);
            return status;
        }
        if (got > remaining) got = remaining;
        destination += got;
        remaining -= static_cast<uint32_t>(got);
    }
    run.total = new_total;
    return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS load_option_files(EFI_LOADED_IMAGE_PROTOCOL* image, const CHAR16* prefix, int32_t prefix_bytes,
                             uint32_t soft_limit, uint32_t hard_limit, uint32_t* out_address,
                             uint32_t* out_size) {
    if (out_address == nullptr || out_size == nullptr || prefix_bytes < 0) return EFI_INVALID_PARAMETER;

    // Options without a buffer name nothing, whatever size they claim.
    const auto* options = static_cast<const CHAR16*>(image->LoadOptions);
    option_scan scan = {options, options == nullptr ? 0 : image->LoadOptionsSize / 2};
    page_run run = {0, 0};
    CHAR16 name[file_name_units];
    while (take_next_name(scan, prefix, static_cast<uint32_t>(prefix_bytes), name)) {
        EFI_FILE_PROTOCOL* volume = nullptr;
        EFI_STATUS status = open_volume_by_device_path(name, &volume);
        if (status == EFI_NOT_FOUND || status == EFI_UNSUPPORTED) status = open_image_volume(image, &volume);
        if (status != EFI_SUCCESS) {
            free_pages_range(run.total, run.address);
            return status;
        }

        for (CHAR16* unit = name; *unit != 0; ++unit) {
            if (*unit == u'/') *unit = u'\\';
        }
        EFI_FILE_PROTOCOL* file = nullptr;
        status = volume->Open(volume, &file, name, EFI_FILE_MODE_READ, 0);
        // An open that hands back no file has opened nothing to read.
        if (status == EFI_SUCCESS && file == nullptr) status = EFI_DEVICE_ERROR;
        if (status != EFI_SUCCESS) {
            console_printf(error_line("ERROR: Failed to open file: %ls\n"), name);
            volume->Close(volume);
            free_pages_range(run.total, run.address);
            return status;
        }
        status = append_file(file, run, soft_limit, hard_limit);
        file->Close(file);
        volume->Close(volume);
        if (status != EFI_SUCCESS) return status;
    }

    *out_address = run.address;
    *out_size = run.total;
    return run.total == 0 ? EFI_NOT_READY : EFI_SUCCESS;
}

}  // namespace quarn
