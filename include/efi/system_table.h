// The EFI system table, the boot-services and runtime-services tables and the
// configuration-table entry, in the order of their slots. Services the stub
// calls carry their full prototypes; the others are kept as untyped slots so
// that every later slot stays at its offset.
#pragma once

#include "efi/console.h"
#include "efi/status.h"
#include "efi/types.h"

// Maps the tables through which an image reaches the firmware. EFI_SYSTEM_TABLE is the root: it
// points to the consoles, to both service tables and to an array of configuration tables found by
// GUID. Boot services work until ExitBootServices succeeds, which needs the key of the current
// memory map; runtime services are the ones meant to outlive it. The signature constants are the
// values expected in the Hdr.Signature of the three tables.
inline constexpr UINT64 EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249ull;
inline constexpr UINT64 EFI_BOOT_SERVICES_SIGNATURE = 0x56524553544f4f42ull;
inline constexpr UINT64 EFI_RUNTIME_SERVICES_SIGNATURE = 0x56524553544e5552ull;

// Selects which LocateHandle arguments matter: ByProtocol matches on the GUID and ignores
// search_key, while AllHandles ignores both.
enum EFI_LOCATE_SEARCH_TYPE : UINT32 {
    AllHandles = 0,
    ByRegisterNotify = 1,
    ByProtocol = 2,
};

enum EFI_TIMER_DELAY : UINT32 {
    TimerCancel = 0,
    TimerPeriodic = 1,
    TimerRelative = 2,
};

// Event type of a timer without a notify function.
inline constexpr UINT32 EVT_TIMER = 0x80000000u;

enum EFI_RESET_TYPE : UINT32 {
    EfiResetCold = 0,
    EfiResetWarm = 1,
    EfiResetShutdown = 2,
    EfiResetPlatformSpecific = 3,
};

using EFI_EVENT_NOTIFY = void (*)(EFI_EVENT event, void* context);

struct EFI_BOOT_SERVICES {
    EFI_TABLE_HEADER Hdr;
    EFI_TPL (*RaiseTPL)(EFI_TPL new_tpl);
    void (*RestoreTPL)(EFI_TPL old_tpl);

    // Pages are 4 KiB each. *memory is input as well as output: an upper limit for
    // AllocateMaxAddress, the exact start for AllocateAddress, and ignored on entry for
    // AllocateAnyPages.
    EFI_STATUS (*AllocatePages)(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                                EFI_PHYSICAL_ADDRESS* memory);
    EFI_STATUS (*FreePages)(EFI_PHYSICAL_ADDRESS memory, UINTN pages);
    // When map is too small, this returns EFI_BUFFER_TOO_SMALL and the needed size in *map_size.
    // Allocating the buffer can itself add descriptors, so leave some spare room. Step through the
    // result by *descriptor_size, which may be larger than sizeof(EFI_MEMORY_DESCRIPTOR).
    EFI_STATUS (*GetMemoryMap)(UINTN* map_size, EFI_MEMORY_DESCRIPTOR* map, UINTN* map_key,
                               UINTN* descriptor_size, UINT32* descriptor_version);
    EFI_STATUS (*AllocatePool)(EFI_MEMORY_TYPE pool_type, UINTN size, void** buffer);
    EFI_STATUS (*FreePool)(void* buffer);

    EFI_STATUS (*CreateEvent)(UINT32 type, EFI_TPL notify_tpl, EFI_EVENT_NOTIFY notify_function,
                              void* notify_context, EFI_EVENT* event);
    // The time is in units of 100 ns, so a 10 ms delay is 100000.
    EFI_STATUS (*SetTimer)(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 trigger_time);
    // Blocks until one of the events is signalled and stores its position in the array in *index.
    EFI_STATUS (*WaitForEvent)(UINTN number_of_events, EFI_EVENT* event, UINTN* index);
    EFI_STATUS (*SignalEvent)(EFI_EVENT event);
    EFI_STATUS (*CloseEvent)(EFI_EVENT event);
    EFI_STATUS (*CheckEvent)(EFI_EVENT event);

    void* InstallProtocolInterface;
    void* ReinstallProtocolInterface;
    void* UninstallProtocolInterface;
    EFI_STATUS (*HandleProtocol)(EFI_HANDLE handle, const EFI_GUID* protocol, void** interface);
    void* Reserved;
    void* RegisterProtocolNotify;
    // The size is in bytes, not handles: three handles need 12 bytes in the 32-bit layout. A short
    // buffer yields EFI_BUFFER_TOO_SMALL and the needed size.
    EFI_STATUS (*LocateHandle)(EFI_LOCATE_SEARCH_TYPE search_type, const EFI_GUID* protocol,
                               void* search_key, UINTN* buffer_size, EFI_HANDLE* buffer);
    // Finds the handle whose path matches the longest leading part of *device_path, then moves
    // *device_path on to the first unmatched node. Pass a copy of the pointer if the start is
    // still needed.
    EFI_STATUS (*LocateDevicePath)(const EFI_GUID* protocol, EFI_DEVICE_PATH_PROTOCOL** device_path,
                                   EFI_HANDLE* device);
    // Adds or replaces the entry for this GUID; a null table removes it. The table pointer is
    // stored as given, so its memory must stay valid.
    EFI_STATUS (*InstallConfigurationTable)(const EFI_GUID* guid, void* table);

    void* LoadImage;
    void* StartImage;
    void* Exit;
    void* UnloadImage;
    // The key must come from the latest GetMemoryMap. If the map has changed since, this fails
    // with EFI_INVALID_PARAMETER, and the map has to be fetched again before another try.
    EFI_STATUS (*ExitBootServices)(EFI_HANDLE image_handle, UINTN map_key);

    void* GetNextMonotonicCount;
    EFI_STATUS (*Stall)(UINTN microseconds);
    void* SetWatchdogTimer;

    void* ConnectController;
    // A null driver_image disconnects every driver managing the controller; a null child covers
    // all its children.
    EFI_STATUS (*DisconnectController)(EFI_HANDLE controller, EFI_HANDLE driver_image,
                                       EFI_HANDLE child);

    void* OpenProtocol;
    void* CloseProtocol;
    void* OpenProtocolInformation;

    void* ProtocolsPerHandle;
    void* LocateHandleBuffer;
    // Returns the first instance found, without telling which handle carries it.
    EFI_STATUS (*LocateProtocol)(const EFI_GUID* protocol, void* registration, void** interface);
    void* InstallMultipleProtocolInterfaces;
    void* UninstallMultipleProtocolInterfaces;

    void* CalculateCrc32;

    void* CopyMem;
    void* SetMem;
    void* CreateEventEx;
};

struct EFI_RUNTIME_SERVICES {
    EFI_TABLE_HEADER Hdr;
    void* GetTime;
    void* SetTime;
    void* GetWakeupTime;
    void* SetWakeupTime;
    // Callable only after ExitBootServices, and only once; the VirtualStart fields of the passed
    // map supply the new addresses.
    EFI_STATUS (*SetVirtualAddressMap)(UINTN memory_map_size, UINTN descriptor_size,
                                       UINT32 descriptor_version,
                                       EFI_MEMORY_DESCRIPTOR* virtual_map);
    void* ConvertPointer;
    EFI_STATUS (*GetVariable)(const CHAR16* variable_name, const EFI_GUID* vendor_guid,
                              UINT32* attributes, UINTN* data_size, void* data);
    void* GetNextVariableName;
    // The size is in bytes. Zero, without the append attribute, deletes the variable.
    EFI_STATUS (*SetVariable)(const CHAR16* variable_name, const EFI_GUID* vendor_guid,
                              UINT32 attributes, UINTN data_size, void* data);
    void* GetNextHighMonotonicCount;
    // Does not return, hence no status.
    void (*ResetSystem)(EFI_RESET_TYPE reset_type, EFI_STATUS reset_status, UINTN data_size,
                        void* reset_data);
    void* UpdateCapsule;
    void* QueryCapsuleCapabilities;
    void* QueryVariableInfo;
};

struct EFI_CONFIGURATION_TABLE {
    EFI_GUID VendorGuid;
    void* VendorTable;
};

struct EFI_SYSTEM_TABLE {
    EFI_TABLE_HEADER Hdr;
    CHAR16* FirmwareVendor;
    UINT32 FirmwareRevision;
    EFI_HANDLE ConsoleInHandle;
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL* ConIn;
    EFI_HANDLE ConsoleOutHandle;
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* ConOut;
    EFI_HANDLE StandardErrorHandle;
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* StdErr;
    EFI_RUNTIME_SERVICES* RuntimeServices;
    EFI_BOOT_SERVICES* BootServices;
    // The length of the ConfigurationTable array, which has no end marker.
    UINTN NumberOfTableEntries;
    EFI_CONFIGURATION_TABLE* ConfigurationTable;
};

#if QUARN_EFI_LAYOUT_32
// The 24-byte header and 44 four-byte slots: 0x18 + 0xb0 = 0xc8. Dropping or adding a slot changes
// this sum.
static_assert(sizeof(EFI_BOOT_SERVICES) == 0xc8);
static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePages) == 0x20);
static_assert(offsetof(EFI_BOOT_SERVICES, FreePages) == 0x24);
static_assert(offsetof(EFI_BOOT_SERVICES, GetMemoryMap) == 0x28);
static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePool) == 0x2c);
static_assert(offsetof(EFI_BOOT_SERVICES, FreePool) == 0x30);
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEvent) == 0x34);
static_assert(offsetof(EFI_BOOT_SERVICES, SetTimer) == 0x38);
static_assert(offsetof(EFI_BOOT_SERVICES, WaitForEvent) == 0x3c);
static_assert(offsetof(EFI_BOOT_SERVICES, CloseEvent) == 0x44);
static_assert(offsetof(EFI_BOOT_SERVICES, HandleProtocol) == 0x58);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateHandle) == 0x64);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateDevicePath) == 0x68);
static_assert(offsetof(EFI_BOOT_SERVICES, InstallConfigurationTable) == 0x6c);
static_assert(offsetof(EFI_BOOT_SERVICES, ExitBootServices) == 0x80);
static_assert(offsetof(EFI_BOOT_SERVICES, Stall) == 0x88);
static_assert(offsetof(EFI_BOOT_SERVICES, DisconnectController) == 0x94);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 0xac);
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEventEx) == 0xc4);

// The header and fourteen services: 0x18 + 14 * 4 = 0x50.
static_assert(sizeof(EFI_RUNTIME_SERVICES) == 0x50);
static_assert(offsetof(EFI_RUNTIME_SERVICES, SetVirtualAddressMap) == 0x28);
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetVariable) == 0x30);
static_assert(offsetof(EFI_RUNTIME_SERVICES, SetVariable) == 0x38);
static_assert(offsetof(EFI_RUNTIME_SERVICES, ResetSystem) == 0x40);

static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 20);
static_assert(offsetof(EFI_CONFIGURATION_TABLE, VendorTable) == 16);

static_assert(sizeof(EFI_SYSTEM_TABLE) == 0x48);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConIn) == 0x24);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConOut) == 0x2c);
static_assert(offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 0x38);
static_assert(offsetof(EFI_SYSTEM_TABLE, BootServices) == 0x3c);
static_assert(offsetof(EFI_SYSTEM_TABLE, NumberOfTableEntries) == 0x40);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 0x44);
#endif
