// The firmware memory map for host tests: a list of descriptors that a test
// lays out and may change between calls, served by GetMemoryMap (size probe,
// descriptor stride, map key), and AllocatePages at a given address and
// FreePages of such pages, which carve loader data out of conventional
// memory and give it back, as firmware does. Knobs make it answer as broken
// or sparing firmware might (strides and map sizes that are not whole
// descriptors, size probes that report nothing but the size).
//
// While it exists it takes over the GetMemoryMap, AllocatePages, FreePages,
// AllocatePool and FreePool slots of the fake firmware's boot services (the
// calls are still counted and can still be made to fail there). Pages at a
// given address are bookkeeping only: nothing is mapped behind them, so the
// code under test must not touch them. Pages at any address or below a
// maximum still come from the fake firmware's own memory. Every successful
// allocation or release changes the map key, as does every change a test
// makes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "efi/types.h"
#include "tests/fake_firmware/fake_firmware.h"

namespace quarn::fake {

inline constexpr UINT64 EFI_MEMORY_RUNTIME = UINT64{1} << 63;
inline constexpr UINT64 EFI_MEMORY_HOT_PLUGGABLE = 0x100000;
inline constexpr UINT64 EFI_MEMORY_WB = 0x8;

// One descriptor as a test writes it.
struct memory_region {
    UINT32 type;
    UINT64 start;
    UINT64 pages;
    UINT64 attribute = EFI_MEMORY_WB;
    UINT64 virtual_start = 0;
};

// One AllocatePages call as the code under test made it: the address is
// *memory at the call (the address wanted, or the highest one allowed).
struct page_request {
    EFI_ALLOCATE_TYPE type;
    EFI_MEMORY_TYPE memory_type;
    UINT64 pages;
    UINT64 address;
    bool operator==(const page_request&) const = default;
};

// A live run of pages handed out at an address.
struct page_range {
    UINT64 address;
    UINT64 pages;
    bool operator==(const page_range&) const = default;
};

class fake_memory_map {
public:
    explicit fake_memory_map(fake_firmware& firmware, std::vector<memory_region> regions = {});
    ~fake_memory_map();
    fake_memory_map(const fake_memory_map&) = delete;
    fake_memory_map& operator=(const fake_memory_map&) = delete;

    static fake_memory_map& current();

    // The map as GetMemoryMap reports it, in order.
    const std::vector<memory_region>& regions() const { return regions_; }
    void set_regions(std::vector<memory_region> regions);
    void add_region(const memory_region& region);

    // The stride and version reported (48 and 1 by default: descriptors
    // carry 8 bytes of padding, as on common firmware).
    void set_descriptor_size(UINTN size) { descriptor_size_ = size; }
    void set_descriptor_version(UINT32 version) { descriptor_version_ = version; }
    UINTN descriptor_size() const { return descriptor_size_; }
    // Reports another descriptor size than the stride used, as broken
    // firmware might.
    void report_descriptor_size(UINTN size) { reported_descriptor_size_ = size; }
    UINT32 descriptor_version() const { return descriptor_version_; }
    // Whether a size probe (an answer of EFI_BUFFER_TOO_SMALL) writes the
    // descriptor size and version as well, as it does by default; UEFI
    // promises only the size there, and without this both stay unwritten.
    void describe_size_probes(bool describe) { describe_size_probes_ = describe; }
    // Bytes reported after the last descriptor (padding fill), as broken
    // firmware might: the map size is then not whole descriptors.
    void set_trailing_bytes(UINTN bytes) { trailing_bytes_ = bytes; }
    // The map size every answer reports in place of the true one, as broken
    // firmware might; only the true map is written. std::nullopt ends it.
    void report_map_size(std::optional<UINTN> size) { reported_map_size_ = size; }

    // The key that the latest successful GetMemoryMap would report now.
    UINTN map_key() const { return map_key_; }

    // Runs before every GetMemoryMap call, with the call's number from 1:
    // the place for a test to change the map between two reads.
    void before_each_read(std::function<void(unsigned call)> hook) { before_read_ = std::move(hook); }

    // Pages handed out at an address and not given back.
    const std::vector<page_range>& live_ranges() const { return live_; }
    // Every AllocatePages call made while this map existed, granted or not.
    const std::vector<page_request>& page_requests() const { return requests_; }
    // Every FreePages call made while this map existed.
    const std::vector<page_range>& frees() const { return frees_; }

    EFI_STATUS get_memory_map(UINTN* map_size, EFI_MEMORY_DESCRIPTOR* map, UINTN* map_key,
                              UINTN* descriptor_size, UINT32* descriptor_version);
    EFI_STATUS allocate_at(EFI_MEMORY_TYPE memory_type, UINTN pages, EFI_PHYSICAL_ADDRESS address);
    EFI_STATUS free_at(EFI_PHYSICAL_ADDRESS address, UINTN pages);
    void changed() { ++map_key_; }
    void record_page_request(const page_request& r) { requests_.push_back(r); }
    void record_free(const page_range& r) { frees_.push_back(r); }

private:
    // Gives [start, start + pages) the type, splitting descriptors around it.
    void retype(UINT64 start, UINT64 pages, UINT32 type);

    fake_firmware& firmware_;
    EFI_BOOT_SERVICES saved_;
    std::vector<memory_region> regions_;
    UINTN descriptor_size_ = 48;
    std::optional<UINTN> reported_descriptor_size_;
    UINT32 descriptor_version_ = 1;
    bool describe_size_probes_ = true;
    UINTN trailing_bytes_ = 0;
    std::optional<UINTN> reported_map_size_;
    UINTN map_key_ = 1;
    unsigned reads_ = 0;
    std::function<void(unsigned)> before_read_;
    std::vector<page_range> live_;
    std::vector<page_request> requests_;
    std::vector<page_range> frees_;
};

}  // namespace quarn::fake
