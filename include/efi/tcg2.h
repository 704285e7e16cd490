// The TCG2 protocol and the event record that HashLogExtendEvent takes.
// The record is packed: its 32-bit fields sit at offsets 10, 14, 18 and 22.
#pragma once

#include "efi/status.h"
#include "efi/types.h"

inline constexpr UINT32 EV_EVENT_TAG = 6;
inline constexpr UINT16 EFI_TCG2_EVENT_HEADER_VERSION = 1;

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
    void* GetEventLog;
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
static_assert(offsetof(EFI_TCG2_PROTOCOL, HashLogExtendEvent) == 8);
#endif
