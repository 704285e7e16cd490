/*
 * Builds a UEFI system table for host tests and fills its function slots. A slot finds the one
 * live fake_firmware, counts the call with enter and returns an injected status if one is due;
 * otherwise a modelled slot runs the member function for it, and an unmodelled one reports misuse.
 * Pool and page blocks stay in their lists after release, marked as not live, so that tests can
 * inspect them and a second free is noticed. Tests reach the same state directly through the
 * members, which bypasses the counting.
 */
#include "tests/fake_firmware/fake_firmware.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "efi/guid.h"

namespace quarn::fake {
namespace {

// This is 256 MiB. Freed blocks are not given back to the arena, so it has to hold everything
// allocated during the fake's life, not just what is live.
constexpr size_t arena_size = size_t{256} << 20;
constexpr size_t page_size = 4096;
// Not zero, so code that wrongly counts on cleared pool memory reads garbage. The fill for freed
// blocks differs, which tells the two cases apart in a dump.
constexpr uint8_t fresh_pool_fill = 0xa5;
constexpr uint8_t freed_pool_fill = 0xdd;
// Poisoned bytes after every pool block, so that AddressSanitizer sees a
// write past its end.
constexpr size_t pool_redzone = 32;

// The slots are plain function pointers without context, so they reach the object through this
// pointer.
fake_firmware* live_fake = nullptr;

// A slot the fake does not model yet: counts the call, returns an injected
// failure, and otherwise fails the test.
template <service S, typename R, typename... A>
void unmodelled(R (*&slot)(A...)) {
    // The lambda captures nothing, as it must to convert to a function pointer; the service is a
    // template argument instead. R and A are deduced from the slot, so one template fits every
    // signature.
    slot = [](A...) -> R {
        std::optional<EFI_STATUS> injected = fake_firmware::current().enter(S);
        if (!injected) misuse() << "fake firmware: " << service_name(S) << " is not modelled";
        // Only a slot that returns EFI_STATUS can pass on the injected value. For the others an
        // injection merely silences the misuse report, and they return a zero value or nothing.
        if constexpr (std::is_same_v<R, EFI_STATUS>) {
            return injected ? *injected : EFI_UNSUPPORTED;
        } else if constexpr (!std::is_void_v<R>) {
            return R{};
        }
    };
}

// A slot the fake models: counts the call, returns an injected failure or
// calls the fake's member of the same arguments.
template <service S, auto Member, typename... A>
void modelled(EFI_STATUS (*&slot)(A...)) {
    // Member takes the slot's arguments unchanged, a protocol's self pointer included, so a
    // signature that does not fit fails to compile.
    slot = [](A... args) -> EFI_STATUS {
        auto& fw = fake_firmware::current();
        if (auto injected = fw.enter(S)) return *injected;
        return (fw.*Member)(args...);
    };
}

void fill_boot_services(EFI_BOOT_SERVICES& bs) {
    bs.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
    bs.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
    unmodelled<service::RaiseTPL>(bs.RaiseTPL);
    unmodelled<service::RestoreTPL>(bs.RestoreTPL);
    modelled<service::AllocatePages, &fake_firmware::allocate_pages>(bs.AllocatePages);
    modelled<service::FreePages, &fake_firmware::free_pages>(bs.FreePages);
    unmodelled<service::GetMemoryMap>(bs.GetMemoryMap);
    modelled<service::AllocatePool, &fake_firmware::allocate_pool>(bs.AllocatePool);
    modelled<service::FreePool, &fake_firmware::free_pool>(bs.FreePool);
    unmodelled<service::CreateEvent>(bs.CreateEvent);
    unmodelled<service::SetTimer>(bs.SetTimer);
    unmodelled<service::WaitForEvent>(bs.WaitForEvent);
    unmodelled<service::SignalEvent>(bs.SignalEvent);
    unmodelled<service::CloseEvent>(bs.CloseEvent);
    unmodelled<service::CheckEvent>(bs.CheckEvent);
    modelled<service::HandleProtocol, &fake_firmware::handle_protocol>(bs.HandleProtocol);
    modelled<service::LocateHandle, &fake_firmware::locate_handle>(bs.LocateHandle);
    // fake_device_paths replaces this entry while it exists and puts it back when destroyed.
    // ExitBootServices and SetVirtualAddressMap are taken over in the same way by fake_boot_exit.
    unmodelled<service::LocateDevicePath>(bs.LocateDevicePath);
    modelled<service::InstallConfigurationTable, &fake_firmware::install_configuration_table>(
        bs.InstallConfigurationTable);
    unmodelled<service::ExitBootServices>(bs.ExitBootServices);
    unmodelled<service::Stall>(bs.Stall);
    unmodelled<service::DisconnectController>(bs.DisconnectController);
    modelled<service::LocateProtocol, &fake_firmware::locate_protocol>(bs.LocateProtocol);
}

void fill_runtime_services(EFI_RUNTIME_SERVICES& rt) {
    rt.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
    rt.Hdr.HeaderSize = sizeof(EFI_RUNTIME_SERVICES);
    unmodelled<service::SetVirtualAddressMap>(rt.SetVirtualAddressMap);
    unmodelled<service::GetVariable>(rt.GetVariable);
    unmodelled<service::SetVariable>(rt.SetVariable);
    unmodelled<service::ResetSystem>(rt.ResetSystem);
}

// The first address reported is 0x100000000. After the report the truncated value is still
// returned.
uint32_t low32(const void* p) {
    auto a = reinterpret_cast<uintptr_t>(p);
    if (a >= uintptr_t{1} << 32) misuse() << "fake firmware: an address above 4 GiB";
    return static_cast<uint32_t>(a);
}

}  // namespace

// The text streamed into the report comes out when the temporary dies at the end of its statement.
// Inside a running test this records a failure and execution continues, so code after misuse()
// must still return something sensible or abort. Outside a test it ends the process.
misuse_report::~misuse_report() {
    if (::testing::UnitTest::GetInstance()->current_test_info() != nullptr) {
        ADD_FAILURE() << text_.str();
        return;
    }
    std::fprintf(stderr, "%s\n", text_.str().c_str());
    std::abort();
}

const char* service_name(service s) {
    // Indexed by the value of the service enumerator, so the order must match the enum. The
    // assertion below catches a wrong count but not two swapped names.
    static constexpr const char* names[] = {
        "RaiseTPL",        "RestoreTPL",       "AllocatePages",
        "FreePages",       "GetMemoryMap",     "AllocatePool",
        "FreePool",        "CreateEvent",      "SetTimer",
        "WaitForEvent",    "SignalEvent",      "CloseEvent",
        "CheckEvent",      "HandleProtocol",   "LocateHandle",
        "LocateDevicePath", "InstallConfigurationTable", "ExitBootServices",
        "Stall",           "DisconnectController", "LocateProtocol",
        "SetVirtualAddressMap", "GetVariable", "SetVariable",
        "ResetSystem",     "OutputString",     "ConIn.Reset",
        "ConIn.ReadKeyStroke", "TCG2.HashLogExtendEvent",
        "GOP.QueryMode",   "GOP.SetMode",      "PciIo.GetLocation",
        "PciIo.Pci.Read",  "PciIo.Pci.Write",
    };
    static_assert(std::size(names) == static_cast<size_t>(service::count));
    return names[static_cast<unsigned>(s)];
}

fake_firmware::fake_firmware() : arena_(arena_size) {
    if (live_fake != nullptr) {
        misuse() << "fake firmware: only one may exist at a time";
        std::abort();
    }
    live_fake = this;

    system_table_ = low_new<EFI_SYSTEM_TABLE>();
    boot_services_ = low_new<EFI_BOOT_SERVICES>();
    runtime_services_ = low_new<EFI_RUNTIME_SERVICES>();
    con_out_ = low_new<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL>();
    con_in_ = low_new<EFI_SIMPLE_TEXT_INPUT_PROTOCOL>();
    fill_boot_services(*boot_services_);
    fill_runtime_services(*runtime_services_);
    modelled<service::OutputString, &fake_firmware::output_string>(con_out_->OutputString);
    unmodelled<service::ConInReset>(con_in_->Reset);
    unmodelled<service::ReadKeyStroke>(con_in_->ReadKeyStroke);

    static const char16_t vendor[] = u"Quarn fake firmware";
    system_table_->Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
    // The major version is in the upper 16 bits and the minor version times ten in the lower: 2
    // and 70 stand for UEFI 2.7.
    system_table_->Hdr.Revision = (2u << 16) | 70;
    system_table_->Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
    system_table_->FirmwareVendor = static_cast<CHAR16*>(low_copy(vendor, sizeof(vendor)));
    system_table_->ConsoleInHandle = create_handle();
    system_table_->ConIn = con_in_;
    system_table_->ConsoleOutHandle = create_handle();
    system_table_->ConOut = con_out_;
    // Standard error shares the handle and protocol of the console, so writes to either end up in
    // console_writes_ in call order.
    system_table_->StandardErrorHandle = system_table_->ConsoleOutHandle;
    system_table_->StdErr = con_out_;
    system_table_->RuntimeServices = runtime_services_;
    system_table_->BootServices = boot_services_;
    // Allocated once at full capacity, because install_configuration_table adds entries in place
    // and never moves the array.
    system_table_->ConfigurationTable = static_cast<EFI_CONFIGURATION_TABLE*>(low_alloc(
        configuration_table_capacity * sizeof(EFI_CONFIGURATION_TABLE), alignof(EFI_CONFIGURATION_TABLE)));

    image_handle_ = create_handle();
    loaded_image_ = low_new<EFI_LOADED_IMAGE_PROTOCOL>();
    loaded_image_->Revision = 0x1000;
    loaded_image_->SystemTable = system_table_;
    loaded_image_->ImageDataType = EfiLoaderData;
    loaded_image_->ImageCodeType = EfiLoaderCode;
    install_protocol(image_handle_, EFI_LOADED_IMAGE_PROTOCOL_GUID, loaded_image_);

    // Set last, once the table is complete.
    uefi_system_table = system_table_;
}

fake_firmware::~fake_firmware() { live_fake = nullptr; }

fake_firmware& fake_firmware::current() {
    if (live_fake == nullptr) {
        misuse() << "fake firmware: a service was called with no fake firmware alive";
        // Inside a test misuse() only records a failure, and there is no object to return a
        // reference to.
        std::abort();
    }
    return *live_fake;
}

// Size 0 still gets a block of one byte, so the result is an address of its own, and bytes may
// then be null because nothing is copied.
void* fake_firmware::low_copy(const void* bytes, size_t size) {
    void* p = low_alloc(size == 0 ? 1 : size);
    if (size != 0) std::memcpy(p, bytes, size);
    return p;
}

// nth counts from the creation of the fake, not from this call: after two calls of s, 3 means the
// next one.
void fake_firmware::fail_call(service s, unsigned nth, EFI_STATUS status) {
    state_[static_cast<unsigned>(s)].failures.emplace_back(nth, status);
}

void fake_firmware::fail_every_call(service s, EFI_STATUS status) {
    state_[static_cast<unsigned>(s)].every_call = status;
}

// The call count is kept, so a later fail_call must still allow for the calls already made.
void fake_firmware::stop_failing(service s) {
    state_[static_cast<unsigned>(s)].failures.clear();
    state_[static_cast<unsigned>(s)].every_call.reset();
}

// A failure set for this very call wins over the status for every call. With nth 2 set to one
// status and every_call to another, call 1 gets the general status, call 2 its own, and call 3 the
// general one again.
std::optional<EFI_STATUS> fake_firmware::enter(service s) {
    service_state& state = state_[static_cast<unsigned>(s)];
    ++state.calls;
    for (auto& [nth, status] : state.failures) {
        if (nth == state.calls) return status;
    }
    return state.every_call;
}

std::vector<pool_block> fake_firmware::live_pool() const {
    std::vector<pool_block> live;
    std::copy_if(pool_.begin(), pool_.end(), std::back_inserter(live),
                 [](const pool_block& b) { return b.live; });
    return live;
}

// Matches the start of a block only, and finds freed blocks as well; an address in the middle of
// one gives null.
const pool_block* fake_firmware::find_pool_block(const void* address) const {
    // The latest block wins: addresses are never reused, but be exact anyway.
    for (auto it = pool_.rbegin(); it != pool_.rend(); ++it) {
        if (it->address == address) return &*it;
    }
    return nullptr;
}

bool fake_firmware::inside_live_pool(const void* address, size_t size) const {
    auto a = reinterpret_cast<uintptr_t>(address);
    for (const pool_block& b : pool_) {
        auto start = reinterpret_cast<uintptr_t>(b.address);
        // Subtracts instead of adding, so a huge size cannot wrap around. For a block of 16 bytes
        // and an address 8 bytes in, size 8 fits and 9 does not.
        if (b.live && a >= start && a - start <= b.size && size <= b.size - (a - start)) return true;
    }
    return false;
}

EFI_STATUS fake_firmware::allocate_pool(EFI_MEMORY_TYPE type, UINTN size, void** buffer) {
    // Both checks come before any change, so *buffer keeps its value on failure.
    if (buffer == nullptr || type >= EfiMaxMemoryType) return EFI_INVALID_PARAMETER;
    void* p = arena_.allocate(size + pool_redzone, 8);
    std::memset(p, fresh_pool_fill, size);
    low_arena::poison(static_cast<uint8_t*>(p) + size, pool_redzone);
    // Called only for its check that the address lies below 4 GiB.
    low32(p);
    pool_.push_back({p, size, type, true, false});
    *buffer = p;
    return EFI_SUCCESS;
}

EFI_STATUS fake_firmware::free_pool(void* buffer) {
    for (pool_block& b : pool_) {
        if (b.address != buffer) continue;
        // Freed blocks are still in the list, which separates a double free from an address that
        // was never handed out.
        if (!b.live) {
            misuse() << "fake firmware: FreePool of a block already freed";
            return EFI_INVALID_PARAMETER;
        }
        auto* bytes = static_cast<uint8_t*>(b.address);
        for (const auto& secret : secrets_) {
            // Must run before the fill below, which would wipe the evidence. An empty secret is
            // skipped because std::search finds an empty pattern at once, so any block with bytes
            // in it would be reported. The block is freed even after a report.
            if (!secret.empty() && std::search(bytes, bytes + b.size, secret.begin(), secret.end()) != bytes + b.size) {
                misuse() << "fake firmware: FreePool of a block that still holds secret bytes";
            }
        }
        // Also has to look before the fill. A block of size 0 counts as zeroed.
        b.zeroed_at_free = std::all_of(bytes, bytes + b.size, [](uint8_t v) { return v == 0; });
        std::memset(bytes, freed_pool_fill, b.size);
        // Poisoned after the fill, since under AddressSanitizer the memset would otherwise trip
        // over the poison itself. The redzone behind the block is poisoned already.
        low_arena::poison(bytes, b.size);
        b.live = false;
        return EFI_SUCCESS;
    }
    misuse() << "fake firmware: FreePool of an address it never handed out";
    return EFI_INVALID_PARAMETER;
}

std::vector<page_block> fake_firmware::live_pages() const {
    std::vector<page_block> live;
    std::copy_if(pages_.begin(), pages_.end(), std::back_inserter(live),
                 [](const page_block& b) { return b.live; });
    return live;
}

EFI_STATUS fake_firmware::allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type,
                                         UINTN pages, EFI_PHYSICAL_ADDRESS* memory) {
    if (memory == nullptr || memory_type >= EfiMaxMemoryType) return EFI_INVALID_PARAMETER;
    if (type == AllocateAddress) {
        misuse() << "fake firmware: AllocatePages at a given address is not modelled";
        return EFI_NOT_FOUND;
    }
    // Leaves one page spare, which aligning to a page boundary may use up; for 256 MiB the limit
    // is 65535 pages. Dividing here also keeps pages * page_size below from overflowing.
    if (pages > (arena_.size() - page_size) / page_size) return EFI_OUT_OF_RESOURCES;
    void* p = arena_.allocate(pages * page_size, page_size);
    EFI_PHYSICAL_ADDRESS address = low32(p);
    // The limit applies to the last byte, not to the end: one page at 0x200000 ends at 0x200fff,
    // so a limit of 0x200fff is just enough. A refused block is not recorded in pages_.
    if (type == AllocateMaxAddress && address + pages * page_size - 1 > *memory) {
        return EFI_NOT_FOUND;
    }
    pages_.push_back({address, pages, memory_type, true});
    *memory = address;
    return EFI_SUCCESS;
}

EFI_STATUS fake_firmware::free_pages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
    for (page_block& b : pages_) {
        // Skips freed blocks, so a second free falls through to the report at the end. Only a
        // whole allocation can be freed, from its first page and with its full count.
        if (!b.live || b.address != memory) continue;
        if (b.pages != pages) {
            misuse() << "fake firmware: FreePages of " << pages << " pages, " << b.pages
                          << " were allocated";
            return EFI_INVALID_PARAMETER;
        }
        b.live = false;
        return EFI_SUCCESS;
    }
    misuse() << "fake firmware: FreePages of pages it did not hand out";
    return EFI_NOT_FOUND;
}

// A handle is used for its identity alone, so the address of a fresh block will do.
EFI_HANDLE fake_firmware::create_handle() { return low_alloc(8, 8); }

// Entries keep the order of installation, and lookups take the first match: a second interface for
// the same handle and GUID stays hidden behind the first.
void fake_firmware::install_protocol(EFI_HANDLE handle, const EFI_GUID& guid, void* interface) {
    protocols_.push_back({handle, guid, interface});
}

// The entry itself stays, so HandleProtocol still succeeds but hands back null.
void fake_firmware::drop_loaded_image_interface() {
    for (protocol_entry& e : protocols_) {
        if (e.handle == image_handle_ && efi_guid_equal(e.guid, EFI_LOADED_IMAGE_PROTOCOL_GUID)) e.interface = nullptr;
    }
}

// When nothing matches, *interface is left as it was, whereas locate_protocol sets it to null.
EFI_STATUS fake_firmware::handle_protocol(EFI_HANDLE handle, const EFI_GUID* guid, void** interface) {
    if (guid == nullptr || interface == nullptr) return EFI_INVALID_PARAMETER;
    for (const protocol_entry& e : protocols_) {
        if (e.handle == handle && efi_guid_equal(e.guid, *guid)) {
            *interface = e.interface;
            return EFI_SUCCESS;
        }
    }
    return EFI_UNSUPPORTED;
}

EFI_STATUS fake_firmware::locate_protocol(const EFI_GUID* guid, void* /*registration*/, void** interface) {
    if (guid == nullptr || interface == nullptr) return EFI_INVALID_PARAMETER;
    for (const protocol_entry& e : protocols_) {
        if (efi_guid_equal(e.guid, *guid)) {
            *interface = e.interface;
            return EFI_SUCCESS;
        }
    }
    *interface = nullptr;
    return EFI_NOT_FOUND;
}

EFI_STATUS fake_firmware::locate_handle(EFI_LOCATE_SEARCH_TYPE search_type, const EFI_GUID* guid,
                                        void* /*search_key*/, UINTN* buffer_size, EFI_HANDLE* buffer) {
    if (buffer_size == nullptr) return EFI_INVALID_PARAMETER;
    std::vector<EFI_HANDLE> found;
    for (const protocol_entry& e : protocols_) {
        bool wanted = search_type == AllHandles ||
                      (search_type == ByProtocol && guid != nullptr && efi_guid_equal(e.guid, *guid));
        // A handle with several protocols has several entries but must be listed once.
        if (wanted && std::find(found.begin(), found.end(), e.handle) == found.end()) {
            found.push_back(e.handle);
        }
    }
    if (search_type == ByRegisterNotify) {
        misuse() << "fake firmware: LocateHandle by notification is not modelled";
        return EFI_UNSUPPORTED;
    }
    if (found.empty()) return EFI_NOT_FOUND;
    UINTN needed = found.size() * sizeof(EFI_HANDLE);
    // Supports the usual two calls: with three handles of 8 bytes, a first call with size 0 learns
    // that 24 is needed.
    if (*buffer_size < needed) {
        *buffer_size = needed;
        return EFI_BUFFER_TOO_SMALL;
    }
    if (buffer == nullptr) return EFI_INVALID_PARAMETER;
    // Only the real handles are copied. A nonzero handle_list_excess_ then makes the reported size
    // larger than what was written.
    std::copy(found.begin(), found.end(), buffer);
    *buffer_size = needed + handle_list_excess_;
    return EFI_SUCCESS;
}

EFI_STATUS fake_firmware::install_configuration_table(const EFI_GUID* guid, void* table) {
    if (guid == nullptr) return EFI_INVALID_PARAMETER;
    EFI_CONFIGURATION_TABLE* entries = system_table_->ConfigurationTable;
    // A reference into the system table, so code that reads NumberOfTableEntries there sees each
    // change at once.
    UINTN& count = system_table_->NumberOfTableEntries;
    for (UINTN i = 0; i < count; ++i) {
        if (!efi_guid_equal(entries[i].VendorGuid, *guid)) continue;
        if (table != nullptr) {
            entries[i].VendorTable = table;
        } else {
            // Closes the gap and keeps the order: removing entry 1 of 3 moves entry 2 to its place
            // and leaves a count of 2. std::copy allows this overlap because the destination
            // starts before the source.
            std::copy(entries + i + 1, entries + count, entries + i);
            --count;
        }
        return EFI_SUCCESS;
    }
    if (table == nullptr) return EFI_NOT_FOUND;
    if (count == configuration_table_capacity) return EFI_OUT_OF_RESOURCES;
    entries[count++] = {*guid, table};
    return EFI_SUCCESS;
}

void fake_firmware::set_load_options(const void* bytes, uint32_t size) {
    loaded_image_->LoadOptions = low_copy(bytes, size);
    loaded_image_->LoadOptionsSize = size;
}

// The size is in bytes and no NUL is added: u"ab" sets LoadOptionsSize to 4.
void fake_firmware::set_load_options(std::u16string_view text) {
    set_load_options(text.data(), static_cast<uint32_t>(text.size() * sizeof(char16_t)));
}

EFI_STATUS fake_firmware::output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, const CHAR16* text) {
    if (self != con_out_ || text == nullptr) {
        misuse() << "fake firmware: OutputString without its protocol or a string";
        return EFI_INVALID_PARAMETER;
    }
    // One entry per call, so the number of writes can be told as well as their text.
    console_writes_.emplace_back(text);
    return EFI_SUCCESS;
}

std::u16string fake_firmware::console_utf16() const {
    std::u16string all;
    for (const auto& w : console_writes_) all += w;
    return all;
}

// Joins before converting, so a surrogate pair split over two OutputString calls still becomes one
// character.
std::string fake_firmware::console_text() const { return utf16_to_utf8(console_utf16()); }

std::string utf16_to_utf8(std::u16string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        // The bounds check comes before text[i + 1] is read. A surrogate without its partner is
        // not combined and takes the three-byte form below.
        if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.size() && text[i + 1] >= 0xdc00 &&
            text[i + 1] <= 0xdfff) {
            // Each half supplies 10 bits: 0xd83d 0xde00 gives 0x10000 + 0xf400 + 0x200 = 0x1f600.
            // The increment consumes the second half, so the loop does not see it again.
            c = 0x10000 + ((c - 0xd800) << 10) + (text[++i] - 0xdc00u);
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // The lead byte takes the top bits and each following byte six more: 0xe9 becomes c3
            // a9.
            out += static_cast<char>(0xc0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else if (c < 0x10000) {
            // Three bytes carry 4, 6 and 6 bits: 0x20ac becomes e2 82 ac.
            out += static_cast<char>(0xe0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else {
            // Reached only by combined pairs, as a single unit stays below 0x10000: 0x1f600
            // becomes f0 9f 98 80.
            out += static_cast<char>(0xf0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return out;
}

}  // namespace quarn::fake
