// A fake UEFI firmware for host tests of the EFI stub.
//
// fake_firmware owns a real EFI_SYSTEM_TABLE, boot-services and
// runtime-services table and console output protocol, laid out in memory
// below 4 GiB (the stub keeps 32-bit physical addresses). Every slot holds a
// static trampoline into the one live fake. While it exists,
// quarn::uefi_system_table points at its table and the stub's globals are
// restored to their earlier values when it goes.
//
// What it models: pool (every block tracked, filled with 0xa5 when handed
// out so that a missing initialisation shows, checked for zeroes and for
// bytes a test marked secret, and filled with 0xdd when freed), whole pages (any address or below a
// maximum), the protocol database (HandleProtocol, LocateProtocol,
// LocateHandle by protocol), configuration tables, and the console output,
// which records every string it receives. Any service can be made to fail
// on its Nth call. A service it does not model yet fails the test when
// called, unless a failure was injected for it.
//
// To model another service: add a member that takes the service's own
// arguments, and in fake_firmware.cpp replace its `unmodelled<...>` line by
// `modelled<service::Name, &fake_firmware::member>(slot)`. A protocol is a
// record in low memory installed with install_protocol (see fake_tcg2). A
// fake of its own that takes over slots while it lives wires them with
// model_slot (tests/fake_firmware/trampoline.h; see fake_key_wait).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "efi/console.h"
#include "efi/loaded_image.h"
#include "efi/status.h"
#include "efi/system_table.h"
#include "tests/fake_firmware/low_arena.h"
#include "tests/fake_firmware/stub_globals.h"

namespace quarn::fake {

// A misuse of the fake by the code under test (a double free, a service it
// does not model): a test failure under GoogleTest, an abort elsewhere, so
// that a fuzz target stops on it.
class misuse_report {
public:
    misuse_report() = default;
    ~misuse_report();
    template <typename T>
    misuse_report& operator<<(const T& value) {
        text_ << value;
        return *this;
    }

private:
    std::ostringstream text_;
};
inline misuse_report misuse() { return {}; }

// Services whose calls are counted and can be made to fail.
enum class service : unsigned {
    RaiseTPL,
    RestoreTPL,
    AllocatePages,
    FreePages,
    GetMemoryMap,
    AllocatePool,
    FreePool,
    CreateEvent,
    SetTimer,
    WaitForEvent,
    SignalEvent,
    CloseEvent,
    CheckEvent,
    HandleProtocol,
    LocateHandle,
    LocateDevicePath,
    InstallConfigurationTable,
    ExitBootServices,
    Stall,
    DisconnectController,
    LocateProtocol,
    SetVirtualAddressMap,
    GetVariable,
    SetVariable,
    ResetSystem,
    OutputString,
    ConInReset,
    ReadKeyStroke,
    Tcg2HashLogExtendEvent,
    GopQueryMode,
    GopSetMode,
    PciIoGetLocation,
    PciIoConfigRead,
    PciIoConfigWrite,
    count,
};

const char* service_name(service s);

struct pool_block {
    void* address;
    size_t size;
    EFI_MEMORY_TYPE type;
    bool live;
    bool zeroed_at_free;  // meaningful once freed
};

struct page_block {
    EFI_PHYSICAL_ADDRESS address;
    UINTN pages;
    EFI_MEMORY_TYPE type;
    bool live;
};

struct protocol_entry {
    EFI_HANDLE handle;
    EFI_GUID guid;
    void* interface;
};

class fake_firmware {
public:
    fake_firmware();
    ~fake_firmware();
    fake_firmware(const fake_firmware&) = delete;
    fake_firmware& operator=(const fake_firmware&) = delete;

    // The live fake, for trampolines; there is at most one at a time.
    static fake_firmware& current();

    EFI_SYSTEM_TABLE* system_table() { return system_table_; }
    EFI_BOOT_SERVICES* boot_services() { return boot_services_; }
    EFI_RUNTIME_SERVICES* runtime_services() { return runtime_services_; }

    // Memory below 4 GiB for a test's own fixtures; not pool, not tracked.
    void* low_alloc(size_t size, size_t alignment = 16) { return arena_.allocate(size, alignment); }
    template <typename T>
    T* low_new() {
        return new (low_alloc(sizeof(T), alignof(T))) T{};
    }
    // A copy of bytes in low memory.
    void* low_copy(const void* bytes, size_t size);

    // Fault injection. Calls are counted from 1 since construction.
    void fail_call(service s, unsigned nth, EFI_STATUS status);
    void fail_every_call(service s, EFI_STATUS status);
    void stop_failing(service s);
    unsigned calls(service s) const { return state_[static_cast<unsigned>(s)].calls; }
    // Counts a call of s; returns the status to fail it with, if any.
    std::optional<EFI_STATUS> enter(service s);

    // Pool.
    const std::vector<pool_block>& pool_history() const { return pool_; }
    std::vector<pool_block> live_pool() const;
    // The block that starts at address, live or freed, or null.
    const pool_block* find_pool_block(const void* address) const;
    // True when [address, address + size) lies inside one live block.
    bool inside_live_pool(const void* address, size_t size) const;
    // Bytes that must never reach FreePool: a block freed while it still
    // holds them (seed material not zeroed) fails the test.
    void watch_secret(std::vector<uint8_t> bytes) { secrets_.push_back(std::move(bytes)); }

    // Pages.
    const std::vector<page_block>& page_history() const { return pages_; }
    std::vector<page_block> live_pages() const;

    // Protocols and handles.
    EFI_HANDLE create_handle();
    void install_protocol(EFI_HANDLE handle, const EFI_GUID& guid, void* interface);
    const std::vector<protocol_entry>& protocols() const { return protocols_; }
    // LocateHandle that fills a buffer reports this many bytes more than
    // it wrote there, as firmware whose list grew after the size probe may.
    void overstate_handle_lists(UINTN bytes) { handle_list_excess_ = bytes; }

    // The image handle and its loaded-image protocol, installed at start.
    EFI_HANDLE image_handle() const { return image_handle_; }
    EFI_LOADED_IMAGE_PROTOCOL* loaded_image() { return loaded_image_; }
    // Leaves the image handle's loaded-image protocol without an interface,
    // which UEFI allows: HandleProtocol then succeeds and hands back null.
    void drop_loaded_image_interface();
    // Copies size bytes into low memory as the image's load options.
    void set_load_options(const void* bytes, uint32_t size);
    void set_load_options(std::u16string_view text);

    // Console output.
    const std::vector<std::u16string>& console_writes() const { return console_writes_; }
    std::u16string console_utf16() const;
    // The console's text as UTF-8, for readable expectations.
    std::string console_text() const;
    void clear_console() { console_writes_.clear(); }

    // Service implementations, reached through the trampolines; each takes
    // the arguments of its service.
    EFI_STATUS allocate_pool(EFI_MEMORY_TYPE type, UINTN size, void** buffer);
    EFI_STATUS free_pool(void* buffer);
    EFI_STATUS allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                              EFI_PHYSICAL_ADDRESS* memory);
    EFI_STATUS free_pages(EFI_PHYSICAL_ADDRESS memory, UINTN pages);
    EFI_STATUS handle_protocol(EFI_HANDLE handle, const EFI_GUID* guid, void** interface);
    EFI_STATUS locate_protocol(const EFI_GUID* guid, void* registration, void** interface);
    EFI_STATUS locate_handle(EFI_LOCATE_SEARCH_TYPE search_type, const EFI_GUID* guid,
                             void* search_key, UINTN* buffer_size, EFI_HANDLE* buffer);
    EFI_STATUS install_configuration_table(const EFI_GUID* guid, void* table);
    EFI_STATUS output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, const CHAR16* text);

private:
    struct service_state {
        unsigned calls = 0;
        std::vector<std::pair<unsigned, EFI_STATUS>> failures;
        std::optional<EFI_STATUS> every_call;
    };

    static constexpr size_t configuration_table_capacity = 64;

    low_arena arena_;
    stub_globals_snapshot saved_globals_;
    EFI_SYSTEM_TABLE* system_table_;
    EFI_BOOT_SERVICES* boot_services_;
    EFI_RUNTIME_SERVICES* runtime_services_;
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* con_out_;
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL* con_in_;
    EFI_HANDLE image_handle_;
    EFI_LOADED_IMAGE_PROTOCOL* loaded_image_;
    service_state state_[static_cast<unsigned>(service::count)];
    std::vector<pool_block> pool_;
    std::vector<page_block> pages_;
    std::vector<protocol_entry> protocols_;
    UINTN handle_list_excess_ = 0;
    std::vector<std::u16string> console_writes_;
    std::vector<std::vector<uint8_t>> secrets_;
};

// Converts UTF-16 to UTF-8 for messages; a lone surrogate is encoded as if
// it were a character.
std::string utf16_to_utf8(std::u16string_view text);

}  // namespace quarn::fake
