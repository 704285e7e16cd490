/*
 * Five boot-service slots point at plain functions here, which find the live map through a
 * file-level pointer, let the fake firmware inject a failure, and then pass the call on. Pages
 * wanted at a given address are carved out of the region list; other pages and pool come from the
 * fake firmware and leave that list alone. Either way success advances the map key, so a key read
 * earlier no longer matches. The firmware must outlive the map, whose destructor writes the saved
 * slots back.
 */
#include "tests/fake_firmware/fake_memory.h"

#include <algorithm>
#include <cstring>

namespace quarn::fake {
namespace {

constexpr UINT64 page_size = 4096;
constexpr uint8_t descriptor_padding_fill = 0xee;

fake_memory_map* live_map = nullptr;

EFI_STATUS get_memory_map_entry(UINTN* map_size, EFI_MEMORY_DESCRIPTOR* map, UINTN* map_key,
                                UINTN* descriptor_size, UINT32* descriptor_version) {
    if (auto injected = fake_firmware::current().enter(service::GetMemoryMap)) return *injected;
    return fake_memory_map::current().get_memory_map(map_size, map, map_key, descriptor_size,
                                                     descriptor_version);
}

EFI_STATUS allocate_pages_entry(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                                EFI_PHYSICAL_ADDRESS* memory) {
    fake_firmware& fw = fake_firmware::current();
    fake_memory_map& map = fake_memory_map::current();
    // Recorded before a failure can be injected or an argument refused, so a test sees failed
    // requests too; a null memory pointer is recorded as address 0.
    map.record_page_request({type, memory_type, pages, memory == nullptr ? 0 : *memory});
    if (auto injected = fw.enter(service::AllocatePages)) return *injected;
    EFI_STATUS status;
    if (type == AllocateAddress) {
        status = memory == nullptr ? EFI_INVALID_PARAMETER : map.allocate_at(memory_type, pages, *memory);
    } else {
        status = fw.allocate_pages(type, memory_type, pages, memory);
    }
    if (status == EFI_SUCCESS) map.changed();
    return status;
}

EFI_STATUS free_pages_entry(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
    fake_firmware& fw = fake_firmware::current();
    fake_memory_map& map = fake_memory_map::current();
    map.record_free({memory, pages});
    if (auto injected = fw.enter(service::FreePages)) return *injected;
    // The start address alone picks the owner. With a live run of 4 pages at 0x40000000, a free at
    // 0x40003000 goes to free_at, which also checks the end, while one at 0x40004000 goes to the
    // fake firmware.
    bool ours = std::any_of(map.live_ranges().begin(), map.live_ranges().end(),
                            [&](const page_range& r) {
                                return memory >= r.address && memory < r.address + r.pages * page_size;
                            });
    EFI_STATUS status = ours ? map.free_at(memory, pages) : fw.free_pages(memory, pages);
    if (status == EFI_SUCCESS) map.changed();
    return status;
}

EFI_STATUS allocate_pool_entry(EFI_MEMORY_TYPE type, UINTN size, void** buffer) {
    fake_firmware& fw = fake_firmware::current();
    if (auto injected = fw.enter(service::AllocatePool)) return *injected;
    EFI_STATUS status = fw.allocate_pool(type, size, buffer);
    if (status == EFI_SUCCESS) fake_memory_map::current().changed();
    return status;
}

EFI_STATUS free_pool_entry(void* buffer) {
    fake_firmware& fw = fake_firmware::current();
    if (auto injected = fw.enter(service::FreePool)) return *injected;
    EFI_STATUS status = fw.free_pool(buffer);
    if (status == EFI_SUCCESS) fake_memory_map::current().changed();
    return status;
}

}  // namespace

// The whole table is copied into saved_ before the body overwrites any slot; the destructor
// depends on that copy.
fake_memory_map::fake_memory_map(fake_firmware& firmware, std::vector<memory_region> regions)
    : firmware_(firmware), saved_(*firmware.boot_services()), regions_(std::move(regions)) {
    if (live_map != nullptr) misuse() << "fake memory map: only one may exist at a time";
    live_map = this;
    EFI_BOOT_SERVICES* bs = firmware.boot_services();
    bs->GetMemoryMap = get_memory_map_entry;
    bs->AllocatePages = allocate_pages_entry;
    bs->FreePages = free_pages_entry;
    bs->AllocatePool = allocate_pool_entry;
    bs->FreePool = free_pool_entry;
}

// Puts back just the five slots taken over, so a slot that another fake replaced in the meantime
// keeps its value.
fake_memory_map::~fake_memory_map() {
    EFI_BOOT_SERVICES* bs = firmware_.boot_services();
    bs->GetMemoryMap = saved_.GetMemoryMap;
    bs->AllocatePages = saved_.AllocatePages;
    bs->FreePages = saved_.FreePages;
    bs->AllocatePool = saved_.AllocatePool;
    bs->FreePool = saved_.FreePool;
    live_map = nullptr;
}

fake_memory_map& fake_memory_map::current() {
    if (live_map == nullptr) {
        misuse() << "fake memory map: a service was called with no map alive";
        std::abort();
    }
    return *live_map;
}

// Replaces the descriptors but not live_, so runs handed out earlier can still be freed
// afterwards.
void fake_memory_map::set_regions(std::vector<memory_region> regions) {
    regions_ = std::move(regions);
    changed();
}

void fake_memory_map::add_region(const memory_region& region) {
    regions_.push_back(region);
    changed();
}

EFI_STATUS fake_memory_map::get_memory_map(UINTN* map_size, EFI_MEMORY_DESCRIPTOR* map,
                                           UINTN* map_key, UINTN* descriptor_size,
                                           UINT32* descriptor_version) {
    // The hook runs before the size is computed, so a change it makes shows in this very answer.
    // Calls with an injected failure never get here and are not numbered.
    if (before_read_) before_read_(++reads_);
    if (map_size == nullptr) return EFI_INVALID_PARAMETER;
    // Three regions at the default stride of 48 need 144 bytes; a caller offering 143 gets
    // EFI_BUFFER_TOO_SMALL.
    UINTN needed = regions_.size() * descriptor_size_ + trailing_bytes_;
    bool enough = *map_size >= needed;
    if (enough || describe_size_probes_) {
        if (descriptor_size != nullptr) *descriptor_size = reported_descriptor_size_.value_or(descriptor_size_);
        if (descriptor_version != nullptr) *descriptor_version = descriptor_version_;
    }
    if (!enough) {
        *map_size = reported_map_size_.value_or(needed);
        return EFI_BUFFER_TOO_SMALL;
    }
    // Checked only once the size suffices, so a size probe may pass null for both. An empty map
    // without trailing bytes needs 0 bytes, so there even a probe with size 0 reaches this check.
    if (map == nullptr || map_key == nullptr) return EFI_INVALID_PARAMETER;
    if (needed != 0 && !firmware_.inside_live_pool(map, needed)) {
        misuse() << "fake memory map: GetMemoryMap into a buffer that is not live pool";
        return EFI_INVALID_PARAMETER;
    }
    auto* out = reinterpret_cast<uint8_t*>(map);
    for (const memory_region& r : regions_) {
        std::memset(out, descriptor_padding_fill, descriptor_size_);
        EFI_MEMORY_DESCRIPTOR d{r.type, r.start, r.virtual_start, r.pages, r.attribute};
        // The fill above covers the full stride, so bytes past the structure read as 0xee. The
        // minimum keeps a stride smaller than the structure from spilling into the next entry.
        std::memcpy(out, &d, std::min<UINTN>(sizeof(d), descriptor_size_));
        out += descriptor_size_;
    }
    std::memset(out, descriptor_padding_fill, trailing_bytes_);
    *map_size = reported_map_size_.value_or(needed);
    *map_key = map_key_;
    return EFI_SUCCESS;
}

EFI_STATUS fake_memory_map::allocate_at(EFI_MEMORY_TYPE memory_type, UINTN pages,
                                        EFI_PHYSICAL_ADDRESS address) {
    if (pages == 0 || address % page_size != 0 || memory_type >= EfiMaxMemoryType) {
        return EFI_INVALID_PARAMETER;
    }
    UINT64 end = address + pages * page_size;
    // The run must fit inside a single conventional descriptor; adjacent ones are not joined. In
    // 16 pages at 0x40000000, 4 pages at 0x4000c000 end exactly at the limit and are granted,
    // while 5 give EFI_NOT_FOUND.
    bool free = std::any_of(regions_.begin(), regions_.end(), [&](const memory_region& r) {
        return r.type == EfiConventionalMemory && address >= r.start &&
               end <= r.start + r.pages * page_size;
    });
    if (!free) return EFI_NOT_FOUND;
    retype(address, pages, memory_type);
    live_.push_back({address, pages});
    return EFI_SUCCESS;
}

// Frees all or part of one live run and keeps what is left as up to two shorter runs. Freeing 2
// pages at 0x40002000 from 8 at 0x40000000 leaves 2 pages at 0x40000000 and 4 at 0x40004000.
EFI_STATUS fake_memory_map::free_at(EFI_PHYSICAL_ADDRESS address, UINTN pages) {
    UINT64 end = address + pages * page_size;
    for (auto it = live_.begin(); it != live_.end(); ++it) {
        // A copy, because erase and push_back below invalidate the iterator; the loop returns
        // without using it again.
        page_range r = *it;
        UINT64 r_end = r.address + r.pages * page_size;
        if (address < r.address || end > r_end || pages == 0) continue;
        live_.erase(it);
        if (address > r.address) live_.push_back({r.address, (address - r.address) / page_size});
        if (end < r_end) live_.push_back({end, (r_end - end) / page_size});
        retype(address, pages, EfiConventionalMemory);
        return EFI_SUCCESS;
    }
    misuse() << "fake memory map: FreePages of 0x" << std::hex << address << ", " << std::dec
             << pages << " pages, which were not allocated as one run";
    return EFI_NOT_FOUND;
}

// Builds a new list in the same order, cutting each overlapped descriptor into at most three
// pieces that keep its attribute: 3 pages retyped at 0x40002000 within 10 at 0x40000000 give
// pieces of 2, 3 and 5. Neighbours of equal type are not merged, so freeing does not undo the
// split.
void fake_memory_map::retype(UINT64 start, UINT64 pages, UINT32 type) {
    UINT64 end = start + pages * page_size;
    std::vector<memory_region> result;
    for (const memory_region& r : regions_) {
        UINT64 r_end = r.start + r.pages * page_size;
        if (end <= r.start || start >= r_end) {
            result.push_back(r);
            continue;
        }
        UINT64 cut_start = std::max(start, r.start);
        UINT64 cut_end = std::min(end, r_end);
        if (cut_start > r.start) result.push_back({r.type, r.start, (cut_start - r.start) / page_size, r.attribute});
        result.push_back({type, cut_start, (cut_end - cut_start) / page_size, r.attribute});
        if (cut_end < r_end) result.push_back({r.type, cut_end, (r_end - cut_end) / page_size, r.attribute});
    }
    regions_ = std::move(result);
}

}  // namespace quarn::fake
