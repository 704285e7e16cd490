// The TCG2 protocol, the event record that HashLogExtendEvent takes and the
// formats of the event log that GetEventLog reports. The record is packed:
// its 32-bit fields sit at offsets 10, 14, 18 and 22.
#pragma once

#include "efi/status.h"
#include "efi/types.h"

inline constexpr UINT32 EV_EVENT_TAG = 6;
inline constexpr UINT16 EFI_TCG2_EVENT_HEADER_VERSION = 1;

// Event-log formats: TCG 1.2 (SHA-1 events) and crypto-agile.
using EFI_TCG2_EVENT_LOG_FORMAT = UINT32;
inline constexpr EFI_TCG2_EVENT_LOG_FORMAT EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 = 1;
inline constexpr EFI_TCG2_EVENT_LOG_FORMAT EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 = 2;

struct [[gnu::packed]] EFI_TCG2_EVENT_HEADER {
    UINT32 HeaderSize;
    UINT16 HeaderVersion;
    UINT32 PCRIndex;
    UINT32 EventType;
};
static_assert(sizeof(EFI_TCG2_EVENT_HEADER) == 14);

struct [[gnu::packed]] EFI_TCG2_EVENT {
    UINT32 Size;  // the whole record, event data included
    EFI_TCG2_EVENT_HEADER Header;
    // UINT8 Event[]: Size - 18 bytes of event data follow.
};
static_assert(sizeof(EFI_TCG2_EVENT) == 18);
static_assert(offsetof(EFI_TCG2_EVENT, Header) == 4);

// An EFI_TCG2_EVENT whose event data is a tagged event
// (TCG_PCClientTaggedEvent); the tagged event's own data follows the record.
struct [[gnu::packed]] EFI_TCG2_TAGGED_EVENT {
    EFI_TCG2_EVENT Event;
    UINT32 TaggedEventID;
    UINT32 TaggedEventDataSize;
};
static_assert(sizeof(EFI_TCG2_TAGGED_EVENT) == 26);
static_assert(offsetof(EFI_TCG2_TAGGED_EVENT, Event) + offsetof(EFI_TCG2_EVENT, Header) +
                  offsetof(EFI_TCG2_EVENT_HEADER, HeaderVersion) == 8);
static_assert(offsetof(EFI_TCG2_TAGGED_EVENT, Event) + offsetof(EFI_TCG2_EVENT, Header) +
                  offsetof(EFI_TCG2_EVENT_HEADER, PCRIndex) == 10);
static_assert(offsetof(EFI_TCG2_TAGGED_EVENT, Event) + offsetof(EFI_TCG2_EVENT, Header) +
                  offsetof(EFI_TCG2_EVENT_HEADER, EventType) == 14);
static_assert(offsetof(EFI_TCG2_TAGGED_EVENT, TaggedEventID) == 18);
static_assert(offsetof(EFI_TCG2_TAGGED_EVENT, TaggedEventDataSize) == 22);

struct EFI_TCG2_PROTOCOL {
    void* GetCapability;
    EFI_STATUS (*GetEventLog)(EFI_TCG2_PROTOCOL* self, EFI_TCG2_EVENT_LOG_FORMAT format,
                              EFI_PHYSICAL_ADDRESS* location, EFI_PHYSICAL_ADDRESS* last_entry,
                              BOOLEAN* truncated);
    EFI_STATUS (*HashLogExtendEvent)(EFI_TCG2_PROTOCOL* self, UINT64 flags,
                                     EFI_PHYSICAL_ADDRESS data_to_hash, UINT64 data_to_hash_len,
                                     EFI_TCG2_EVENT* event);
    void* SubmitCommand;
    void* GetActivePcrBanks;
    void* SetActivePcrBanks;
    void* GetResultOfSetActivePcrBanks;
};

#if QUARN_EFI_LAYOUT_32
static_assert(sizeof(EFI_TCG2_PROTOCOL) == 28);
static_assert(offsetof(EFI_TCG2_PROTOCOL, GetEventLog) == 4);
static_assert(offsetof(EFI_TCG2_PROTOCOL, HashLogExtendEvent) == 8);
#endif

// The events logged since GetEventLog was first called, in the crypto-agile
// format from byte 16 on: version u64 at 0, NumberOfEvents u64 at 8.
constexpr EFI_GUID EFI_TCG2_FINAL_EVENTS_TABLE_GUID = {
    0x1e2ed096, 0x30e2, 0x4254, {0xbd, 0x89, 0x86, 0x3b, 0xbe, 0xf8, 0x23, 0x25}};
